/*
 * Writes a ShareIndex to a snapshot file and loads one back by mapping it read-only and checking
 * it before any of its arrays are used. Loading opens and stats the file, maps all of it, then
 * runs SnapshotCheck. The check reads the header and places each section, compares the identity
 * and history with an optional expectation, then verifies checksums on a second thread while it
 * points IndexParts spans into the mapping and validates every record and list. Only when every
 * check passes does the mapping become the index's storage, so the spans stay valid for as long as
 * the index lives. The three load functions differ only in the expectation they pass.
 */
#include "index/index_snapshot.h"

#include "index/checksum.h"
#include "index/file_descriptor.h"
#include "index/mapped_file.h"
#include "index/snapshot_format.h"
#include "index/snapshot_writer.h"
#include "text/text_folding.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cumulo::server {

using namespace snapshot_format;

namespace {

// Reads errno when it builds the text, so it belongs right after the failing call, before anything
// else can change errno.
std::string system_error(const std::string& what, const std::string& path)
{
    return what + ' ' + path + ": " + std::strerror(errno);
}

// Checks a mapped snapshot in the order that reads least before a mismatch is known: the
// header, where every section lies, the key, then the checksums and every record and list.
class SnapshotCheck {
public:
    // `expected` null: the snapshot is checked on its own, against no catalogue.
    SnapshotCheck(const MappedFile& file, const SnapshotExpectation* expected) : file_(file), expected_(expected) {}

    // The change the snapshot holds the catalogue at (once run has read the header).
    std::uint64_t position() const { return header_.position; }
    // Like position, meaningful only once run has read the header.
    std::uint64_t stamp() const { return header_.stamp; }
    // The catalogue the snapshot was made from (once run has checked the identity).
    std::string catalogue_identity() const { return std::string(section_text(identity)); }

    // Why the snapshot cannot be used, or an empty text with `parts` filled.
    std::string run(IndexParts& parts)
    {
        // Checked here as well as by the loader, so that run never copies a header from past the
        // end of the mapping.
        if (file_.size() < sizeof(FileHeader))
            return "the file is shorter than its header (truncated)";
        // Copied out once, so every later check reads the header's fields from this object instead
        // of through the mapped bytes.
        std::memcpy(&header_, file_.bytes(), sizeof header_);
        if (header_.magic != snapshot_format::magic)
            return "the file is not an index snapshot";
        // A header of another size would shift every field after it, so its size is checked along
        // with the version.
        if (header_.version != snapshot_format::version || header_.header_bytes != sizeof(FileHeader))
            return "the snapshot is of another format (" + std::to_string(header_.version) + ")";
        // The checksum is verified before any other field is trusted, since a damaged header could
        // place sections anywhere.
        if (header_.header_checksum != header_checksum_of(header_))
            return "the snapshot's header is damaged (checksum)";
        // Stored folded names are compared with keys folded now, so a snapshot folded by another
        // table would give wrong matches.
        if (header_.folding != folding_fingerprint())
            return "the snapshot's names were folded by another table (the character tables were updated)";
        // Every section is placed inside the file before any checksum reads it, so
        // checksum_problem never reads past the mapping.
        for (std::size_t section = 0; section < section_count; ++section)
            if (std::string problem = section_problem(static_cast<Section>(section)); !problem.empty())
                return problem;
        // Only the identity is needed for the comparison with the catalogue, so a snapshot of
        // another catalogue is turned away without reading the large sections.
        if (std::string problem = checksum_problem(identity); !problem.empty())
            return problem;
        if (expected_ && section_text(identity) != expected_->catalogue_identity)
            return "the snapshot was made from another catalogue";
        // The identity is the catalogue's; its history may still have gone another way since.
        if (expected_) {
            // The expectation's text completes "the snapshot ...", so it is prefixed here.
            if (std::string problem = expected_->history_problem(header_.position, header_.stamp); !problem.empty())
                return "the snapshot " + problem;
        }
        // The counts must agree with the section sizes before fill, because records_problem
        // indexes lengths by the size of numbers and lists_problem reads share_type_count refs for
        // each gram.
        if (std::string problem = size_problem(); !problem.empty())
            return problem;
        // The checksums and the structure are checked at once, on two threads, as they read
        // every byte of a large file; damage is reported before what it may have malformed.
        std::string damage;
        // The thread writes damage and the main thread reads it only after join; the loop stops at
        // the first damaged section.
        std::thread checksums([this, &damage] {
            for (std::size_t section = identity + 1; section < section_count && damage.empty(); ++section)
                damage = checksum_problem(static_cast<Section>(section));
        });
        // The spans point into the mapping while checksums may still be running; if damage is
        // found, whatever the structure checks concluded is discarded.
        fill(parts);
        std::string malformed = records_problem(parts);
        if (malformed.empty())
            malformed = lists_problem(parts);
        checksums.join();
        // Damage is reported first, since it may be the cause of the malformed structure.
        return damage.empty() ? malformed : damage;
    }

private:
    std::string section_problem(Section section) const
    {
        const SectionEntry& entry = header_.sections[section];
        std::uint64_t size = file_.size();
        // The offset is checked against the size before size - offset is taken, so the subtraction
        // cannot wrap; for example, with a 4096-byte file, an offset of 4000 and 200 bytes fail,
        // because 200 > 96.
        if (entry.offset < sizeof(FileHeader) || entry.offset % section_alignment != 0 || entry.offset > size
            || entry.bytes > size - entry.offset)
            return std::string("the snapshot's ") + section_names[section] + " lie outside the file (truncated or damaged)";
        return "";
    }
    std::string checksum_problem(Section section) const
    {
        const SectionEntry& entry = header_.sections[section];
        if (checksum_of(file_.bytes() + entry.offset, entry.bytes) != entry.checksum)
            return std::string("the snapshot's ") + section_names[section] + " are damaged (checksum)";
        return "";
    }
    std::string size_problem() const
    {
        const auto& s = header_.sections;
        // The checks divide and take remainders instead of multiplying: for example, 10 shares
        // need numbers of exactly 320 bytes and lengths of exactly 60, and each gram needs
        // share_type_count list refs.
        std::uint64_t shares = header_.share_count, grams_count = header_.gram_count;
        // Ranks must be able to number every share with room to spare, so the count stays below
        // Rank's largest value.
        if (shares >= std::numeric_limits<Rank>::max())
            return "the snapshot counts more shares than an index can number";
        // Each count is bounded by the file's size before it is multiplied.
        if (s[numbers].bytes / sizeof(ShareNumbers) != shares || s[numbers].bytes % sizeof(ShareNumbers) != 0
            || s[lengths].bytes / sizeof(ShareLengths) != shares || s[lengths].bytes % sizeof(ShareLengths) != 0
            || s[grams].bytes / sizeof(std::uint64_t) != grams_count || s[grams].bytes % sizeof(std::uint64_t) != 0
            || s[list_refs].bytes / (sizeof(ListRef) * share_type_count) != grams_count
            || s[list_refs].bytes % (sizeof(ListRef) * share_type_count) != 0)
            return "the snapshot's sections disagree with its counts";
        return "";
    }
    std::string_view section_text(Section section) const
    {
        // The view has exactly the section's bytes, with no terminator.
        std::span<const char> text = section_items<char>(section);
        return {text.data(), text.size()};
    }
    template <typename T>
    std::span<const T> section_items(Section section) const
    {
        // Only valid after section_problem has placed the section inside the file.
        return snapshot_format::section_items<T>(file_.bytes(), header_.sections[section]);
    }

    // Lists are left for lists_problem, which builds them while it checks them; nothing should
    // read through these spans until records_problem has passed.
    void fill(IndexParts& parts) const
    {
        parts.numbers = section_items<ShareNumbers>(numbers);
        parts.lengths = section_items<ShareLengths>(lengths);
        parts.texts = section_text(texts);
        parts.grams = section_items<std::uint64_t>(grams);
    }

    std::string records_problem(const IndexParts& parts) const
    {
        std::uint64_t texts_size = parts.texts.size();
        for (std::size_t rank = 0; rank < parts.numbers.size(); ++rank) {
            const ShareNumbers& record = parts.numbers[rank];
            const ShareLengths& lengths = parts.lengths[rank];
            // Summed in 64 bits so the 16-, 8- and 16-bit lengths cannot wrap.
            std::uint64_t text_bytes = std::uint64_t{lengths.name_bytes} + lengths.code_bytes + lengths.folded_bytes;
            // texts_start is checked first so the subtraction cannot wrap; for example, with 100
            // bytes of texts, a start of 90, an 8-byte name and a 4-byte code fail, because 12 >
            // 10. A name of zero bytes is rejected, while a folded length of zero means the folded
            // name is the name itself.
            if (lengths.name_bytes == 0 || lengths.name_bytes > max_name_bytes || lengths.code_bytes > max_code_bytes
                || lengths.type >= share_type_count || record.texts_start > texts_size
                || text_bytes > texts_size - record.texts_start)
                return "the snapshot's record " + std::to_string(rank) + " is malformed";
            // Sizes may repeat but never fall, which is the rank order.
            if (rank > 0 && record.size < parts.numbers[rank - 1].size)
                return "the snapshot's records are out of size order";
        }
        // Equal neighbours are rejected as well as falling ones: the grams must be strictly
        // rising.
        for (std::size_t place = 1; place < parts.grams.size(); ++place)
            if (parts.grams[place] <= parts.grams[place - 1])
                return "the snapshot's grams are out of order";
        return "";
    }

    std::string lists_problem(IndexParts& parts) const
    {
        // The refs are laid out by gram, then by type, and size_problem has already matched their
        // count to the grams.
        std::span<const ListRef> refs = section_items<ListRef>(list_refs);
        const std::uint8_t* bytes = file_.bytes() + header_.sections[list_bytes].offset;
        std::uint64_t bytes_size = header_.sections[list_bytes].bytes;
        // On failure the lists stay partly filled, but the caller discards the parts.
        parts.lists.resize(parts.grams.size());
        for (std::size_t place = 0; place < parts.grams.size(); ++place) {
            for (std::size_t type = 0; type < share_type_count; ++type) {
                const ListRef& ref = refs[place * share_type_count + type];
                if (ref.offset > bytes_size || ref.bytes > bytes_size - ref.offset)
                    return "a list of the snapshot lies outside its lists";
                CompactList list{bytes + ref.offset, ref.count, ref.bytes};
                // Each list is checked against the share count, as its entries are ranks.
                if (std::string problem = compact_list_problem(list, parts.numbers.size()); !problem.empty())
                    return "the snapshot is malformed: " + problem;
                parts.lists[place][type] = list;
            }
        }
        return "";
    }

    const MappedFile& file_;
    const SnapshotExpectation* expected_;
    FileHeader header_;
};

}  // namespace

// Gives the writer the counts, then the shares, then each gram's lists in the grams' rising order,
// then commits.
void write_snapshot(const ShareIndex& index, const SnapshotKey& key, const std::string& path)
{
    const IndexParts& parts = index.parts();
    SnapshotWriter writer(path, key);
    writer.begin(parts.numbers.size(), parts.texts.size(), 0);
    writer.add_shares_of(parts);
    for (std::size_t place = 0; place < parts.grams.size(); ++place)
        writer.add_gram(parts.grams[place], parts.lists[place]);
    writer.commit();
}

bool remove_partial_snapshot(const std::string& path)
{
    // unlink returns 0 only when a file was removed; any failure, including there being no such
    // file, gives false.
    return ::unlink((path + ".new").c_str()) == 0;
}

namespace {

LoadedSnapshot load_checked_snapshot(const std::string& path, const SnapshotExpectation* expected)
{
    // O_CLOEXEC keeps the descriptor from passing into an exec'd child; the mapping outlives the
    // descriptor once it is closed.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return {nullptr, errno == ENOENT ? "there is no snapshot" : system_error("cannot open", path)};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return {nullptr, system_error("cannot read", path)};
    // Rejects directories, devices and pipes, whose size or mapping would mean nothing here.
    if (!S_ISREG(status.st_mode))
        return {nullptr, "the snapshot is not a plain file"};
    // This also rejects an empty file before mmap is given a length it cannot map.
    if (static_cast<std::uint64_t>(status.st_size) < sizeof(FileHeader))
        return {nullptr, "the file is shorter than its header (truncated)"};
    auto size = static_cast<std::size_t>(status.st_size);
    // Every page is read by the checks before use: mapping them all at once saves a fault each.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
    if (data == MAP_FAILED)
        return {nullptr, system_error("cannot map", path)};
    // Shared, so the loaded index can keep the mapping alive through its storage.
    auto file = std::make_shared<MappedFile>(data, size);

    IndexParts parts;
    SnapshotCheck check(*file, expected);
    if (std::string problem = check.run(parts); !problem.empty())
        return {nullptr, problem};
    // Storage is set only after the checks pass; on failure, the mapping's last holder is dropped
    // on return.
    parts.storage = file;
    return {std::make_shared<const ShareIndex>(std::move(parts)), "", check.position(), check.catalogue_identity(),
            check.stamp()};
}

}  // namespace

LoadedSnapshot load_snapshot(const std::string& path, const SnapshotExpectation& expected)
{
    return load_checked_snapshot(path, &expected);
}

LoadedSnapshot load_snapshot(const std::string& path, const SnapshotKey& expected)
{
    // The lambda captures `expected` by reference, which is safe because it is used only within
    // the call below. Its text completes "the snapshot ...".
    SnapshotExpectation exactly{expected.catalogue_identity, [&](std::uint64_t position, std::uint64_t stamp) {
                                    return position == expected.position && stamp == expected.stamp
                                               ? std::string()
                                               : "is not the one just written";
                                }};
    return load_checked_snapshot(path, &exactly);
}

LoadedSnapshot load_snapshot_unconfirmed(const std::string& path)
{
    // A null expectation makes run skip the identity comparison and the history check.
    return load_checked_snapshot(path, nullptr);
}

}  // namespace cumulo::server
