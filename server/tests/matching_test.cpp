// What a key finds, in what order, on a small catalogue of names of every kind: every word in
// any order, one script, width and letter case, separators and leading zeros, the relevance
// order, the count, and the pinyin and typo fallbacks that answer only when nothing else does.
#include "index/live_index.h"
#include "index/share_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace cumulo::server {
namespace {

// Twenty names built once, on the first call. All are files with the same last field 7 and ids 1
// to 20 in list order. No two sizes are alike, so size order has one answer for every key.
const std::vector<Share>& fixture()
{
    static const std::vector<Share> shares = [] {
        const std::pair<const char*, std::uint64_t> names[] = {
            {"【Python】零基础入门教程 全套视频 100集", 9000},
            {"PYTHON课程讲义.pdf", 300},
            {"Ｐｙｔｈｏｎ编程 入门", 500},
            {"【电视剧】三體 EP01 1080P.mp4", 800'000},
            {"三体.S01E02.1080p.srt", 40},
            {"三体.S01E02.1080p.mkv", 700'000},
            {"流浪地球2 种子.torrent", 20},
            {"流浪地球2.2023.2160p.mkv", 900'000},
            {"我的流浪地球观后感.txt", 30},
            {"Harry.Potter.and.the.Philosophers.Stone.2001.720p.mkv", 600'000},
            {"Director’s Cut 导演剪辑版", 1000},
            {"C++Primer习题集.pdf", 2000},
            {"第01集 开端", 3000},
            {"Adobe Photoshop CC2019 軟體下載.zip", 4000},
            {"周杰伦 - 七里香.mp3", 5000},
            {"電影收藏 合集", 6000},
            {"电影原声", 7000},
            {"１０８０ｐ 纪录片", 8000},
            {"Python", 100},
            {"Pythonic 代码之美", 200},
        };
        std::vector<Share> out;
        std::uint64_t id = 1;
        for (auto [name, size] : names)
            out.push_back(Share{name, ShareType::file, size, id++, {}, 7});
        return out;
    }();
    return shares;
}

// One key's expected answer. matched defaults to exact, so only the fallback cases name a kind.
struct Case {
    const char* what;
    const char* key;
    SearchOrder order;
    std::vector<const char*> names;  // in the answer's order
    MatchKind matched = MatchKind::exact;
};

TEST(Matching, EachKeyFindsWhatItMeansInItsOrder)
{
    // A live index of the fixture's base alone at position 0, so every search here reads only the
    // fixture.
    LiveIndex index(std::make_shared<const ShareIndex>(fixture()), 0);
    const auto relevance = SearchOrder::relevance, size = SearchOrder::size;
    // Size order lists smallest first: "a stray space" answers the 40-byte srt, then the 700,000
    // mkv, then the 800,000 mp4, whose name writes the key's second character as 體. The fallback
    // cases expect their kind in matched.
    const Case cases[] = {
        {"two words", "Python 教程", size, {"【Python】零基础入门教程 全套视频 100集"}},
        {"two words reversed", "教程 Python", size, {"【Python】零基础入门教程 全套视频 100集"}},
        {"a stray space", "三体 ", size, {"三体.S01E02.1080p.srt", "三体.S01E02.1080p.mkv", "【电视剧】三體 EP01 1080P.mp4"}},
        {"simplified finds traditional", "电影", size, {"電影收藏 合集", "电影原声"}},
        {"traditional finds simplified", "電影", size, {"電影收藏 合集", "电影原声"}},
        {"a regional word", "软件", size, {"Adobe Photoshop CC2019 軟體下載.zip"}},
        {"full width finds ASCII", "Ｐｙｔｈｏｎ 入门", size, {"Ｐｙｔｈｏｎ编程 入门", "【Python】零基础入门教程 全套视频 100集"}},
        {"ASCII finds full width", "1080P", size,
         {"三体.S01E02.1080p.srt", "１０８０ｐ 纪录片", "三体.S01E02.1080p.mkv", "【电视剧】三體 EP01 1080P.mp4"}},
        {"separators in the name", "harry potter stone", size, {"Harry.Potter.and.the.Philosophers.Stone.2001.720p.mkv"}},
        {"an apostrophe in the key", "Harry Potter and the Philosopher's Stone", size,
         {"Harry.Potter.and.the.Philosophers.Stone.2001.720p.mkv"}},
        {"a curly apostrophe in the name", "Director's Cut", size, {"Director’s Cut 导演剪辑版"}},
        {"separators in the key", "C++ Primer", size, {"C++Primer习题集.pdf"}},
        {"inside a word", "Primer", size, {"C++Primer习题集.pdf"}},
        {"leading zeros in the name", "第1集", size, {"第01集 开端"}},
        {"leading zeros in the key", "S1E2", size, {"三体.S01E02.1080p.srt", "三体.S01E02.1080p.mkv"}},
        {"one Chinese character", "集", size,
         {"C++Primer习题集.pdf", "第01集 开端", "電影收藏 合集", "【Python】零基础入门教程 全套视频 100集"}},
        {"only separators", "【】..", size, {}},
        {"words never together", "Python 三体", size, {}},
        {"whole words above words inside others, then more of the name covered", "python", relevance,
         {"Python", "Ｐｙｔｈｏｎ编程 入门", "PYTHON课程讲义.pdf", "【Python】零基础入门教程 全套视频 100集",
          "Pythonic 代码之美"}},
        {"a side file below its film", "三体", relevance,
         {"【电视剧】三體 EP01 1080P.mp4", "三体.S01E02.1080p.mkv", "三体.S01E02.1080p.srt"}},
        {"a torrent below its film", "流浪地球", relevance,
         {"流浪地球2.2023.2160p.mkv", "流浪地球2 种子.torrent", "我的流浪地球观后感.txt"}},
        {"pinyin", "dianying", relevance, {"电影原声", "電影收藏 合集"}, MatchKind::pinyin},
        {"pinyin of a name", "zhoujielun", relevance, {"周杰伦 - 七里香.mp3"}, MatchKind::pinyin},
        {"pinyin of a character read two ways (地: de, di)", "liulangdiqiu", relevance,
         {"流浪地球2.2023.2160p.mkv", "流浪地球2 种子.torrent", "我的流浪地球观后感.txt"}, MatchKind::pinyin},
        {"pinyin beside a word found", "santi 1080p", relevance,
         {"三体.S01E02.1080p.mkv", "【电视剧】三體 EP01 1080P.mp4", "三体.S01E02.1080p.srt"}, MatchKind::pinyin},
        {"a swapped letter", "Pyhton 入门", size, {"Ｐｙｔｈｏｎ编程 入门", "【Python】零基础入门教程 全套视频 100集"},
         MatchKind::typo},
        {"a missing letter", "Photshop", size, {"Adobe Photoshop CC2019 軟體下載.zip"}, MatchKind::typo},
        {"a missing letter beside a word found", "harry poter", size,
         {"Harry.Potter.and.the.Philosophers.Stone.2001.720p.mkv"}, MatchKind::typo},
        {"a fallback adds nothing to exact matches", "Python", size,
         {"Python", "Pythonic 代码之美", "PYTHON课程讲义.pdf", "Ｐｙｔｈｏｎ编程 入门", "【Python】零基础入门教程 全套视频 100集"}},
        {"a short word is no typo", "Pyhn", size, {}},
    };
    // Each case checks the names in order, the match kind, and that total equals the expected
    // count. A fallback answers only where no exact match exists, so "Python" stays exact with its
    // five names.
    for (const Case& c : cases) {
        SearchQuery query;
        query.key = c.key;
        query.order = c.order;
        // The unbounded deadline lets no case stop early, so the counts stay exact.
        SearchResult result = index.search(query, std::chrono::steady_clock::time_point::max());
        // Only names are compared, so a failure prints readable lists instead of whole shares.
        std::vector<std::string> got, want(c.names.begin(), c.names.end());
        for (const Share& share : result.page)
            got.push_back(share.name);
        EXPECT_EQ(got, want) << c.what << ": " << c.key;
        EXPECT_EQ(result.matched, c.matched) << c.what << ": " << c.key;
        EXPECT_EQ(result.total, want.size()) << c.what << ": " << c.key;
    }
}

// The count is exact up to the deepest row a search may reach and says "at least" past it;
// a page deep in the relevance order is the same slice of one order as the first.
TEST(Matching, CountsExactlyUpToTheDeepestRowAndPagesOneOrder)
{
    // Names of one length within each kind, so that only the kind and the size order them.
    auto letters = [](std::uint64_t i) {
        // Four letters, lowest base-26 digit first: 27 gives "bbaa".
        std::string text;
        for (int place = 0; place < 4; ++place, i /= 26)
            text += static_cast<char>('a' + i % 26);
        return text;
    };
    std::vector<Share> shares;
    // Odd i gives "lecture notes", even i "notes on lectures". Size i and id i+1 keep every share
    // distinct, and the shares exceed max_window by 500.
    for (std::uint64_t i = 0; i < max_window + 500; ++i)
        shares.push_back(Share{(i % 2 ? "lecture notes " : "notes on lectures ") + letters(i), ShareType::file, i,
                               i + 1, {}, 3});
    LiveIndex index(std::make_shared<const ShareIndex>(shares), 0);
    const auto deadline = std::chrono::steady_clock::time_point::max();
    struct Count {
        const char* key;
        std::uint64_t total;
        bool at_least;
    };
    // Keys every name holds are counted only up to max_window and flagged at_least. A total of 0
    // marks the keys whose count is left unpinned.
    for (const Count& c : {Count{"notes", max_window, true}, Count{"lecture notes", max_window, true},
                           Count{"abc", 0, false}, Count{"lecture abc", 0, false}}) {
        SearchQuery query;
        query.key = c.key;
        SearchResult result = index.search(query, deadline);
        // For those keys only a small nonzero count is required, below 1000, with at_least false.
        if (c.total == 0) {
            EXPECT_GT(result.total, 0u) << c.key;
            EXPECT_LT(result.total, 1000u) << c.key;
        } else {
            EXPECT_EQ(result.total, c.total) << c.key;
        }
        EXPECT_EQ(result.total_at_least, c.at_least) << c.key;
    }
    SearchQuery first;
    first.key = "lecture";
    first.order = SearchOrder::relevance;
    first.limit = 200;
    // The 10,001 largest matches are scored: about 5,000 of each kind. Two pages around the
    // place where one kind ends and the other begins:
    std::vector<Share> whole;
    // Requests at start 4,800 and 5,000, 200 rows each, join into rows 4,800 to 5,199 of one
    // relevance order.
    for (first.start = 4'800; first.start < 5'200; first.start += 200) {
        std::vector<Share> page = index.search(first, deadline).page;
        whole.insert(whole.end(), page.begin(), page.end());
    }
    // 400 rows shows both pages came back full.
    ASSERT_EQ(whole.size(), 400u);
    // "lecture notes …" holds the word whole, "notes on lectures …" only at a word's start: all
    // of the former come first, each group largest first.
    auto whole_word = [](const Share& share) { return share.name.starts_with("lecture notes"); };
    // The partition point must fall strictly inside the window, so the pages truly straddle the
    // end of the whole-word group and both groups are checked.
    auto first_of_the_rest = std::partition_point(whole.begin(), whole.end(), whole_word);
    EXPECT_TRUE(std::is_partitioned(whole.begin(), whole.end(), whole_word));
    EXPECT_NE(first_of_the_rest, whole.begin());
    EXPECT_NE(first_of_the_rest, whole.end());
    auto largest_first = [](const Share& a, const Share& b) { return a.size > b.size; };
    // Both sorted checks run across the join of the two pages, so the second page must continue
    // exactly where the first ended.
    EXPECT_TRUE(std::is_sorted(whole.begin(), first_of_the_rest, largest_first));
    EXPECT_TRUE(std::is_sorted(first_of_the_rest, whole.end(), largest_first));
}

}  // namespace
}  // namespace cumulo::server
