/*
 * Writes a search index to path + ".new" and, on commit(), renames it over path, so the path only
 * ever names a whole snapshot; the destructor deletes the temporary file if commit() never
 * finished. The calls go: constructor, begin() with the share count and text size, the shares in
 * rank order through add_share() or add_shares_of(), add_gram() for each gram, commit(), then
 * map() to serve the new file. begin() fixes where the identity, records, lengths, texts and lists
 * sections start, so each section streams into its own place with its own buffer, byte count and
 * checksum. The grams and list references are held in memory and written after the lists in
 * commit(); the header goes last.
 */
#include "index/snapshot_writer.h"

#include "index/mapped_file.h"
#include "text/text_folding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cumulo::server {

using namespace snapshot_format;

namespace {

// Each section's bytes are gathered and written in blocks of this many at offsets of a multiple
// of it, which the page cache keeps as huge pages that a mapping maps whole: a search then
// misses the processor's address cache far less often than over pages of 4 KiB (written a
// megabyte at a time at any offset, a merged base of 15M shares was mapped 5% in huge pages,
// against 75% for one written whole).
constexpr std::size_t write_block = 2 << 20;

// It reads errno, so it must be built right after the call that failed, before anything else can
// change errno.
std::string system_error(const std::string& what, const std::string& path)
{
    return what + ' ' + path + ": " + std::strerror(errno);
}

}  // namespace

SnapshotWriter::SnapshotWriter(std::string path, SnapshotKey key, bool collect_latin_words)
    : path_(std::move(path)), temporary_(path_ + ".new"), key_(std::move(key)),
      fd_(::open(temporary_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
{
    if (fd_.get() < 0)
        throw std::runtime_error(system_error("cannot create", temporary_));
    header_.position = key_.position;
    header_.stamp = key_.stamp;
    // The header records the folding used for the names, as snapshot_format.h describes.
    header_.folding = folding_fingerprint();
    // Latin words are gathered from the folded names as the shares pass through, so that map() can
    // hand them to the index without reading the names again.
    if (collect_latin_words)
        latin_words_.emplace();
}

SnapshotWriter::~SnapshotWriter()
{
    // A snapshot that was not written whole (a full disk, a failed merge) leaves no part behind.
    if (!committed_)
        ::unlink(temporary_.c_str());
}

// The counts fix the sizes of every section but the lists, so those four are placed one after
// another, each at a multiple of 64 (an end at 100 puts the next start at 128), and the lists go
// last because their size is known only at the end.
void SnapshotWriter::begin(std::size_t shares, std::size_t text_bytes, std::size_t /*list_bytes_about*/)
{
    header_.share_count = shares;
    text_bytes_ = text_bytes;
    std::uint64_t at = aligned(sizeof(FileHeader));
    start(identity, at);
    add(identity, key_.catalogue_identity.data(), key_.catalogue_identity.size());
    end(identity);
    at = aligned(at + key_.catalogue_identity.size());
    start(numbers, at);
    at = aligned(at + shares * sizeof(ShareNumbers));
    start(lengths, at);
    at = aligned(at + shares * sizeof(ShareLengths));
    start(texts, at);
    start(list_bytes, aligned(at + text_bytes));
}

// One share, in rank order; texts is its name, code and folded name as lengths describe them.
void SnapshotWriter::add_share(const ShareNumbers& numbers, const ShareLengths& lengths, std::string_view texts)
{
    add(snapshot_format::numbers, &numbers, sizeof numbers);
    add(snapshot_format::lengths, &lengths, sizeof lengths);
    add(snapshot_format::texts, texts.data(), texts.size());
    if (latin_words_)
        latin_words_->add(folded_of(texts, lengths));
}

void SnapshotWriter::add_shares_of(const IndexParts& parts)
{
    add(numbers, parts.numbers.data(), parts.numbers.size_bytes());
    add(lengths, parts.lengths.data(), parts.lengths.size_bytes());
    add(texts, parts.texts.data(), parts.texts.size());
    if (latin_words_)
        for (std::size_t rank = 0; rank < parts.numbers.size(); ++rank)
            latin_words_->add(folded_of(parts.texts.substr(parts.numbers[rank].texts_start), parts.lengths[rank]));
}

// Each type's list is referenced by its offset within the lists section, taken before its bytes
// are added, so refs_ holds share_type_count references per gram in the order the grams came.
void SnapshotWriter::add_gram(std::uint64_t gram, const ListsByType& lists)
{
    grams_.push_back(gram);
    for (const CompactList& list : lists) {
        refs_.push_back({sections_[list_bytes].written, list.count, list.bytes});
        add(list_bytes, list.data, list.bytes);
    }
}

void SnapshotWriter::commit()
{
    for (Section section : {numbers, lengths, texts, list_bytes})
        end(section);
    // A writer fed fewer or more shares than begin() was told would leave sections overlapping or
    // gaps between them.
    if (header_.sections[numbers].bytes != header_.share_count * sizeof(ShareNumbers)
        || header_.sections[lengths].bytes != header_.share_count * sizeof(ShareLengths)
        || header_.sections[texts].bytes != text_bytes_)
        throw std::logic_error("the index written to " + temporary_ + " disagrees with the counts it began with");
    header_.gram_count = grams_.size();
    const SectionEntry& lists = header_.sections[list_bytes];
    // The grams and references could not be placed earlier, since they start past the lists, whose
    // size was unknown until now.
    start(grams, aligned(lists.offset + lists.bytes));
    add(grams, grams_.data(), grams_.size() * sizeof(std::uint64_t));
    end(grams);
    start(list_refs, aligned(header_.sections[grams].offset + header_.sections[grams].bytes));
    add(list_refs, refs_.data(), refs_.size() * sizeof(ListRef));
    end(list_refs);
    // The file ends where its last section does, even when that one is empty.
    if (::ftruncate(fd_.get(), static_cast<off_t>(header_.sections[list_refs].offset + header_.sections[list_refs].bytes)) != 0)
        throw std::runtime_error(system_error("cannot write", temporary_));
    // The header goes last, after every section's entry is known; its checksum covers every header
    // byte before the checksum field.
    header_.header_checksum = header_checksum_of(header_);
    write_at(0, &header_, sizeof header_);
    // The data reaches the disk before the rename, so a crash after the rename cannot leave the
    // path naming a file whose bytes were never written.
    if (::fsync(fd_.get()) != 0)
        throw std::runtime_error(system_error("cannot sync", temporary_));
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw std::runtime_error(system_error("cannot rename to", path_));
    // After the rename the temporary name no longer exists, and the destructor must not unlink it.
    committed_ = true;
    // The rename itself is made durable by syncing the folder that holds it.
    std::string folder = path_.find('/') == std::string::npos ? "." : path_.substr(0, path_.rfind('/') + 1);
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0)
        throw std::runtime_error(system_error("cannot sync the folder of", path_));
}

std::shared_ptr<const ShareIndex> SnapshotWriter::map()
{
    if (!committed_)
        throw std::logic_error("a snapshot is mapped before it is written");
    const SectionEntry& refs = header_.sections[list_refs];
    std::uint64_t size = refs.offset + refs.bytes;
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0)
        throw std::runtime_error(system_error("cannot read", path_));
    // A file that changed size since commit() would put sections past the end of the mapping.
    if (static_cast<std::uint64_t>(status.st_size) != size)
        throw std::runtime_error(path_ + " is not the size it was written at");
    // Not populated: while the base this one replaces is held, the pages stay in the page
    // cache, out of the process's memory (MappedFile::map_ahead maps them once it is gone).
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (data == MAP_FAILED)
        throw std::runtime_error(system_error("cannot map", path_));
    auto file = std::make_shared<MappedFile>(data, size);

    IndexParts parts;
    const auto& sections = header_.sections;
    parts.numbers = section_items<ShareNumbers>(file->bytes(), sections[numbers]);
    parts.lengths = section_items<ShareLengths>(file->bytes(), sections[lengths]);
    std::span<const char> text = section_items<char>(file->bytes(), sections[texts]);
    parts.texts = {text.data(), text.size()};
    parts.grams = section_items<std::uint64_t>(file->bytes(), sections[grams]);
    const std::uint8_t* list_start = file->bytes() + sections[list_bytes].offset;
    // The lists are rebuilt from the references still in memory rather than read back from the
    // list references section.
    parts.lists.resize(grams_.size());
    for (std::size_t place = 0; place < grams_.size(); ++place)
        for (std::size_t type = 0; type < share_type_count; ++type) {
            const ListRef& ref = refs_[place * share_type_count + type];
            parts.lists[place][type] = {list_start + ref.offset, ref.count, ref.bytes};
        }
    // The writer and the index share the mapping, which stays mapped while either holds it.
    file_ = file;
    parts.storage = std::move(file);
    // The grams and references are freed: from here on the index reads them from the file.
    std::vector<std::uint64_t>().swap(grams_);
    std::vector<ListRef>().swap(refs_);
    if (latin_words_)
        return std::make_shared<const ShareIndex>(std::move(parts), latin_words_->take());
    return std::make_shared<const ShareIndex>(std::move(parts));
}

void SnapshotWriter::start(Section section, std::uint64_t offset)
{
    sections_[section].offset = offset;
}

// Bytes reach the file only in runs that end at a multiple of write_block. With the 2 MiB block
// (2097152 bytes), offset 64 and 5 MiB to add to an empty buffer: to_boundary is 2097088, and
// 2097088 + 2097152 bytes are written straight to the file, ending at 4194304. The other 1048640
// bytes wait in the buffer.
void SnapshotWriter::add(Section section, const void* data, std::size_t bytes)
{
    SectionStream& stream = sections_[section];
    const auto* from = static_cast<const char*>(data);
    while (bytes > 0) {
        std::uint64_t end = stream.offset + stream.written;  // where the next byte goes
        std::size_t to_boundary = write_block - end % write_block;
        std::size_t taken = std::min(bytes, to_boundary);
        // Going straight to the file only with an empty buffer keeps the checksum, and the file,
        // fed in the order the bytes came.
        if (stream.buffer.empty() && bytes >= to_boundary) {
            // A long run (an index written whole) goes straight to its place, in whole blocks.
            taken = to_boundary + (bytes - to_boundary) / write_block * write_block;
            stream.checksum.add(from, taken);
            write_at(end, from, taken);
        } else {
            stream.buffer.insert(stream.buffer.end(), from, from + taken);
        }
        stream.written += taken;
        from += taken;
        bytes -= taken;
        // The buffer is flushed only on reaching a block boundary, so every buffered write ends on
        // one.
        if (!stream.buffer.empty() && (stream.offset + stream.written) % write_block == 0)
            flush(stream);
    }
}

void SnapshotWriter::flush(SectionStream& stream)
{
    stream.checksum.add(stream.buffer.data(), stream.buffer.size());
    // The buffered bytes start where the section's written bytes end, less the buffer's size.
    write_at(stream.offset + stream.written - stream.buffer.size(), stream.buffer.data(), stream.buffer.size());
    stream.buffer.clear();
}

void SnapshotWriter::end(Section section)
{
    SectionStream& stream = sections_[section];
    // The last, partial block is written here; an empty buffer writes nothing and leaves the
    // checksum as it was.
    flush(stream);
    // Swapping with an empty vector gives the buffer's capacity back, which clear() would keep.
    std::vector<char>().swap(stream.buffer);
    header_.sections[section] = {stream.offset, stream.written, stream.checksum.value()};
}

void SnapshotWriter::write_at(std::uint64_t offset, const void* data, std::size_t bytes)
{
    const auto* at = static_cast<const char*>(data);
    while (bytes > 0) {
        // pwrite may write fewer bytes than asked, so the loop goes on from where it stopped, and
        // a call broken by a signal is retried.
        ssize_t written = ::pwrite(fd_.get(), at, bytes, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, since retrying it could loop for ever.
        if (written <= 0)
            throw std::runtime_error(system_error("cannot write", temporary_));
        at += written;
        bytes -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
}

}  // namespace cumulo::server
