// The index kept on disk: a start uses a snapshot only when it is whole, of this catalogue and of
// its history (not past its position, and its last change the catalogue's own; an older one only
// where a writer catches it up), says in one line why it did not, and rebuilds; a snapshot whose checksums hold but
// whose insides are malformed is refused; and a loaded index answers exactly as the built one.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_import.h"
#include "catalogue/catalogue_writer.h"
#include "catalogue/sample_catalogue.h"
#include "catalogue/start_index.h"
#include "index/checksum.h"
#include "index/index_snapshot.h"
#include "index/share_index_builder.h"
#include "text/text_folding.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace cumulo::server {
namespace {

constexpr std::uint64_t sample_size = 2000;

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Writes `value` over the header's word at `offset` and seals the header again, as a snapshot
// written with that value would be: the header ends in the checksum of every byte before it.
void rewrite_header_word(const std::string& path, std::uint64_t offset, std::uint64_t value, std::size_t bytes)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::uint32_t header_bytes = 0;
    file.seekg(12);
    file.read(reinterpret_cast<char*>(&header_bytes), sizeof header_bytes);
    std::vector<char> header(header_bytes);
    file.seekg(0);
    file.read(header.data(), header_bytes);
    std::memcpy(header.data() + offset, &value, bytes);
    std::uint64_t sealed = checksum_of(header.data(), header_bytes - sizeof sealed);
    std::memcpy(header.data() + header_bytes - sizeof sealed, &sealed, sizeof sealed);
    file.seekp(0);
    file.write(header.data(), header_bytes);
}

void flip_byte(const std::string& path, std::uint64_t offset)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    file.read(&byte, 1);
    byte = static_cast<char>(byte ^ 0x10);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(&byte, 1);
}

// `count` new shares named `name` 1, 2, ... (codes `code`1, ...) put into the catalogue at
// `path` through an import.
void import_new_shares(const std::string& path, int count, const std::string& name, const std::string& code)
{
    std::string lines;
    for (int i = 1; i <= count; ++i)
        lines += R"({"name":")" + name + " " + std::to_string(i) + R"(","type":"file","size":1,"code":")" + code
                 + std::to_string(i) + R"(","uk":9})" "\n";
    std::istringstream input(lines);
    Catalogue catalogue(path);
    ASSERT_EQ(import_shares(catalogue, input).added, static_cast<std::uint64_t>(count));
}

// The snapshot of the catalogue at `path` as it is now, as a running service keeps it.
void keep_snapshot_now(const std::string& path, const std::string& snapshot)
{
    Catalogue reader(path, Catalogue::Access::read_only);
    HistoryMark last = reader.last_change();
    write_snapshot(*reader.index(), {reader.identity(), last.position, last.stamp}, snapshot);
}

// A copy of the catalogue at `path` (closed: its log is in the file) made now, and a function
// that puts it back, as an operator restores a backup.
std::function<void()> copy_to_restore(const std::string& path)
{
    std::string copy = path + ".copy";
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    return [path, copy] { std::filesystem::copy_file(copy, path, std::filesystem::copy_options::overwrite_existing); };
}

TEST(IndexSnapshot, AStartTrustsOnlyAWholeSnapshotOfThisCatalogueAtItsPosition)
{
    TempDir other_dir;
    std::string other = other_dir.file("other.sqlite");
    {
        Catalogue catalogue(other);
        build_sample_catalogue(catalogue, sample_size);
    }
    std::ostringstream ignored;
    open_start_index(other, Catalogue::Access::read_only, snapshot_path_for(other), true, ignored);

    struct Case {
        const char* what;
        std::function<void(const std::string& catalogue, const std::string& snapshot)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [](auto&, auto& snapshot) { std::filesystem::remove(snapshot); }, "there is no snapshot"},
        {"cut inside the header", [](auto&, auto& snapshot) { std::filesystem::resize_file(snapshot, 10); },
         "shorter than its header (truncated)"},
        {"cut in half",
         [](auto&, auto& snapshot) { std::filesystem::resize_file(snapshot, std::filesystem::file_size(snapshot) / 2); },
         "outside the file (truncated or damaged)"},
        {"a byte flipped in the header", [](auto&, auto& snapshot) { flip_byte(snapshot, 20); }, "header is damaged"},
        {"a byte flipped in the middle",
         [](auto&, auto& snapshot) { flip_byte(snapshot, std::filesystem::file_size(snapshot) / 2); },
         "damaged (checksum)"},
        {"a byte flipped at the end",
         [](auto&, auto& snapshot) { flip_byte(snapshot, std::filesystem::file_size(snapshot) - 1); },
         "damaged (checksum)"},
        {"of the format before names were folded to one script",
         [](auto&, auto& snapshot) { rewrite_header_word(snapshot, 8, 1, sizeof(std::uint32_t)); },
         "of another format (1)"},
        {"folded by another character table",
         [](auto&, auto& snapshot) { rewrite_header_word(snapshot, 40, folding_fingerprint() + 1, sizeof(std::uint64_t)); },
         "folded by another table"},
        {"not a snapshot at all", [](auto&, auto& snapshot) { std::ofstream(snapshot) << std::string(4096, 'x'); },
         "not an index snapshot"},
        {"from another catalogue",
         [&other](auto&, auto& snapshot) {
             std::filesystem::copy_file(snapshot_path_for(other), snapshot,
                                        std::filesystem::copy_options::overwrite_existing);
         },
         "made from another catalogue"},
        {"newer than the catalogue",
         [](auto& catalogue, auto& snapshot) {
             Catalogue reader(catalogue, Catalogue::Access::read_only);
             write_snapshot(*reader.index(), {reader.identity(), reader.position() + 5}, snapshot);
         },
         "past the catalogue's last change"},
        {"older than a log trimmed past it",
         [](auto& catalogue, auto&) {
             Catalogue writer(catalogue);
             writer.put(Share{"新的一集", ShareType::file, 7, 42, "", 43});
             writer.set_fact("log_start", std::to_string(writer.position() + 1));
         },
         "the log no longer holds the changes after"},
        // Histories that went apart: the catalogue restored from a copy under a snapshot kept later.
        {"a restored copy written since",
         [](auto& catalogue, auto& snapshot) {
             std::function<void()> restore = copy_to_restore(catalogue);
             import_new_shares(catalogue, 5, "恢复前", "before");
             keep_snapshot_now(catalogue, snapshot);
             restore();
             import_new_shares(catalogue, 8, "恢复后", "after");
         },
         "not the catalogue's change"},
        {"a restored copy imported into up to the snapshot's position",
         [](auto& catalogue, auto& snapshot) {
             std::function<void()> restore = copy_to_restore(catalogue);
             import_new_shares(catalogue, 5, "恢复前", "before");
             keep_snapshot_now(catalogue, snapshot);
             restore();
             import_new_shares(catalogue, 5, "恢复后", "after");
         },
         "not the catalogue's change"},
        {"a snapshot of a later history",
         [](auto& catalogue, auto& snapshot) {
             std::function<void()> restore = copy_to_restore(catalogue);
             import_new_shares(catalogue, 5, "恢复前", "before");
             keep_snapshot_now(catalogue, snapshot);
             restore();
         },
         "past the catalogue's last change"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.file("shares.sqlite");
        std::string snapshot = snapshot_path_for(path);
        {
            Catalogue catalogue(path);
            build_sample_catalogue(catalogue, sample_size);
        }
        std::ostringstream first;
        open_start_index(path, Catalogue::Access::read_only, snapshot, true, first);
        c.spoil(path, snapshot);

        std::ostringstream log;
        BaseIndex start = open_start_index(path, Catalogue::Access::read_only, snapshot, true, log);
        std::vector<std::string> lines = lines_of(log.str());
        ASSERT_EQ(lines.size(), 2u) << c.what << ":\n" << log.str();
        EXPECT_NE(lines[0].find("not used ("), std::string::npos) << c.what << ": " << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << c.what << ": " << lines[0];
        EXPECT_NE(lines[1].find("built"), std::string::npos) << c.what << ": " << lines[1];
        Catalogue catalogue(path, Catalogue::Access::read_only);
        EXPECT_EQ(start.index->share_count(), catalogue.share_count()) << c.what;
        EXPECT_EQ(start.mark(), catalogue.last_change()) << c.what;
        // Only what the catalogue holds is found.
        SearchQuery query;
        query.key = "恢复前";
        EXPECT_EQ(start.index->search(query, std::chrono::steady_clock::time_point::max()).size(), 0u) << c.what;

        // The rebuilt index replaced the snapshot: the next start loads it.
        std::ostringstream again;
        BaseIndex next = open_start_index(path, Catalogue::Access::read_only, snapshot, true, again);
        EXPECT_NE(again.str().find("loaded from"), std::string::npos) << c.what << ": " << again.str();
        EXPECT_EQ(next.index->share_count(), catalogue.share_count()) << c.what;
    }
}

// A snapshot older than the catalogue is loaded and caught up from the log when a writer follows
// the catalogue, and rebuilt when the catalogue is served as it is (nothing would catch it up).
TEST(IndexSnapshot, AnOlderSnapshotIsCaughtUpByAWriterAndRebuiltWithoutOne)
{
    struct Case {
        bool writer_follows;
        const char* logged;
    };
    for (const Case& c : {Case{true, "loaded from"}, Case{false, "the catalogue is at change"}}) {
        TempDir dir;
        std::string path = dir.file("shares.sqlite");
        std::string snapshot = snapshot_path_for(path);
        std::uint64_t snapshot_position = 0;
        {
            Catalogue catalogue(path);
            build_sample_catalogue(catalogue, sample_size);
            std::ostringstream first;
            open_start_index(path, Catalogue::Access::read_only, snapshot, true, first);
            snapshot_position = catalogue.position();
            catalogue.put(Share{"后来的新番", ShareType::file, 7, 42, "", 43});
        }
        std::ostringstream log;
        BaseIndex start = open_start_index({path, Catalogue::Access::read_only, c.writer_follows}, snapshot,
                                           c.writer_follows, log);
        EXPECT_NE(log.str().find(c.logged), std::string::npos) << c.writer_follows << ": " << log.str();
        if (!c.writer_follows) {
            EXPECT_EQ(start.position, snapshot_position + 1);
            continue;
        }
        EXPECT_EQ(start.position, snapshot_position);
        PublishedIndex published;
        CatalogueWriter writer(path, published, std::move(start));
        EXPECT_EQ(published.current()->position(), snapshot_position + 1);
        SearchQuery query;
        query.key = "后来的新番";
        EXPECT_EQ(published.current()->search(query, std::chrono::steady_clock::time_point::max()).page.size(), 1u);
    }
}

// Whether this process maps the file at `path`.
bool maps_file(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.ends_with(" " + path))
            return true;
    return false;
}

// A writer over a sample catalogue whose new base falls due after 1,100 shares more; `batch`
// decides how it is made: a batch past what may be laid over has the catalogue read again, smaller
// ones have the published version merged.
struct WritingToANewBase {
    TempDir dir;
    std::string path = dir.file("shares.sqlite");
    PublishedIndex published;
    WriterSettings settings;

    explicit WritingToANewBase(std::string snapshot_path = "")
    {
        Catalogue catalogue(path);
        build_sample_catalogue(catalogue, sample_size);
        settings.rebuild_after = 100;
        settings.snapshot_path = snapshot_path.empty() ? snapshot_path_for(path) : dir.file(snapshot_path);
    }

    // Writes 1,100 shares in batches of `batch` and waits for the base that holds them.
    void write(CatalogueWriter& writer, int batch)
    {
        for (int first = 1; first <= 1100; first += batch) {
            std::string lines;
            for (int i = first; i < first + batch && i <= 1100; ++i)
                lines += R"({"name":"新写的 )" + std::to_string(i) + R"(","type":"file","size":1,"code":"n)"
                         + std::to_string(i) + R"(","uk":9})" "\n";
            std::istringstream input(lines);
            ASSERT_GT(writer.put_shares(input).added, 0u);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (published.current()->base_share_count() != sample_size + 1100 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(published.current()->base_share_count(), sample_size + 1100);
        SearchQuery query;
        query.key = "新写的 1100";
        EXPECT_EQ(published.current()->search(query, std::chrono::steady_clock::time_point::max()).page.size(), 1u);
    }
};

// A new base made while writes go on is kept as the snapshot and then served mapped from it, so
// that its pages are the file's and no copy of it stays in the heap: read again from the
// catalogue, or merged from the published version straight into the file. Either file passes
// every check of a start.
TEST(IndexSnapshot, ANewBaseIsServedFromTheFileItWasKeptIn)
{
    for (int batch : {1100, 300}) {
        WritingToANewBase writing;
        {
            CatalogueWriter writer(writing.path, writing.published, writing.settings);
            ASSERT_FALSE(maps_file(writing.settings.snapshot_path));
            writing.write(writer, batch);
            EXPECT_TRUE(maps_file(writing.settings.snapshot_path)) << batch;
            EXPECT_FALSE(std::filesystem::exists(writing.settings.snapshot_path + ".new")) << batch;
        }
        LoadedSnapshot loaded = load_snapshot_unconfirmed(writing.settings.snapshot_path);
        EXPECT_EQ(loaded.problem, "") << batch;
        ASSERT_TRUE(loaded.index) << batch;
        EXPECT_EQ(loaded.index->share_count(), sample_size + 1100) << batch;
    }
}

// A new base whose snapshot cannot be written is made in memory and served all the same, with
// one line saying so.
TEST(IndexSnapshot, ANewBaseThatCannotBeKeptIsMadeInMemory)
{
    WritingToANewBase writing("no such folder/shares.sqlite.index");
    CatalogueWriter writer(writing.path, writing.published, writing.settings);
    testing::internal::CaptureStderr();
    writing.write(writer, 300);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("index not kept on disk: cannot create " + writing.settings.snapshot_path
                        + ".new: No such file or directory; the new base is made in memory\n"),
              std::string::npos)
        << said;
}

// Arrays as the builder makes them, copied so that a test can spoil one and write them out with
// checksums that hold.
struct ForgedParts {
    std::vector<ShareNumbers> numbers;
    std::vector<ShareLengths> lengths;
    std::string texts;
    std::vector<std::uint64_t> grams;
    std::vector<ListsByType> lists;
    std::vector<std::uint8_t> spare_list;

    explicit ForgedParts(const IndexParts& parts)
        : numbers(parts.numbers.begin(), parts.numbers.end()), lengths(parts.lengths.begin(), parts.lengths.end()),
          texts(parts.texts), grams(parts.grams.begin(), parts.grams.end()), lists(parts.lists)
    {
    }
    IndexParts parts() const
    {
        IndexParts parts;
        parts.numbers = numbers;
        parts.lengths = lengths;
        parts.texts = texts;
        parts.grams = grams;
        parts.lists = lists;
        return parts;
    }
};

TEST(IndexSnapshot, RefusesMalformedInsidesBehindGoodChecksums)
{
    std::vector<Share> shares;
    generate_sample_shares(300, [&](const Share& share) { shares.push_back(share); });
    IndexParts built = build_index_parts(shares);
    struct Case {
        const char* what;
        std::function<void(ForgedParts&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"a name past the texts", [](ForgedParts& f) { f.numbers[5].texts_start = f.texts.size() - 1; }, "record 5"},
        {"a start far past the texts", [](ForgedParts& f) { f.numbers[7].texts_start = UINT64_MAX - 2; }, "record 7"},
        {"a type that is none", [](ForgedParts& f) { f.lengths[0].type = 3; }, "record 0"},
        {"an empty name", [](ForgedParts& f) { f.lengths[9].name_bytes = 0; }, "record 9"},
        {"sizes out of order", [](ForgedParts& f) { f.numbers[0].size = UINT64_MAX; }, "out of size order"},
        {"grams out of order", [](ForgedParts& f) { std::swap(f.grams[0], f.grams[1]); }, "grams are out of order"},
        {"a rank past the last share",
         [](ForgedParts& f) {
             CompactListWriter writer;
             writer.append(299);
             writer.append(300);
             f.spare_list = writer.finish();
             f.lists[0][1] = {f.spare_list.data(), 2, static_cast<std::uint32_t>(f.spare_list.size())};
         },
         "past the last share"},
        {"a list longer than its bytes",
         [](ForgedParts& f) {
             for (CompactList& list : f.lists[0])
                 if (!list.empty())
                     list.count += 1;
         },
         "malformed"},
    };
    TempDir dir;
    std::string path = dir.file("forged.index");
    SnapshotKey key{"catalogue-1", 9};
    for (const Case& c : cases) {
        ForgedParts forged(built);
        c.spoil(forged);
        write_snapshot(ShareIndex(forged.parts()), key, path);
        LoadedSnapshot loaded = load_snapshot(path, key);
        EXPECT_EQ(loaded.index, nullptr) << c.what;
        EXPECT_NE(loaded.problem.find(c.reason), std::string::npos) << c.what << ": " << loaded.problem;
    }
    ForgedParts untouched(built);
    write_snapshot(ShareIndex(untouched.parts()), key, path);
    EXPECT_EQ(load_snapshot(path, key).problem, "");
}

TEST(IndexSnapshot, ALoadedIndexAnswersAsTheBuiltOne)
{
    std::vector<Share> shares;
    generate_sample_shares(5000, [&](const Share& share) { shares.push_back(share); });
    ShareIndex built(shares);
    TempDir dir;
    std::string path = dir.file("shares.index");
    SnapshotKey key{"catalogue-2", 1234};
    write_snapshot(built, key, path);
    LoadedSnapshot loaded = load_snapshot(path, key);
    ASSERT_TRUE(loaded.index) << loaded.problem;
    ASSERT_EQ(loaded.index->share_count(), built.share_count());

    // One and two characters, common and rare longer keys, a key with no match, every type,
    // both orders and pages deep in the lists.
    const char* keys[] = {"集", "e", "电影", "Tr", "考研英语", "lecture 1", "真题讲义", "高清", "琅琊榜 全", "q", "no such words"};
    std::size_t answered = 0;
    for (const char* key_text : keys) {
        for (std::optional<ShareType> type : {std::optional<ShareType>(), std::optional(ShareType::album),
                                              std::optional(ShareType::file), std::optional(ShareType::folder)}) {
            for (bool descending : {false, true}) {
                for (std::uint64_t start : {0, 37, 600}) {
                    SearchQuery query{key_text, 200, descending, start, type};
                    auto deadline = std::chrono::steady_clock::time_point::max();
                    std::vector<Share> want = built.search(query, deadline);
                    EXPECT_TRUE(loaded.index->search(query, deadline) == want)
                        << key_text << " start " << start << (descending ? " descending" : "");
                    answered += want.size();
                }
            }
        }
    }
    EXPECT_GT(answered, 10'000u);
}

}  // namespace
}  // namespace cumulo::server
