// The search index against a plain filter-and-sort of the sample shares, its folding rule for
// every key length, and its deadline.
#include "catalogue/catalogue.h"
#include "catalogue/sample_catalogue.h"
#include "index/key_words.h"
#include "index/search_deadline.h"
#include "text/text_folding.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cumulo::server {
namespace {

// One catalogue of 3000 sample shares is built once for the whole suite. shares_ holds the same
// shares in the order they went in, as the reference, so the comparisons rely on both sample
// functions producing the same shares for the same count.
class CatalogueSearch : public ::testing::Test {
protected:
    static constexpr std::uint64_t count = 3000;

    static void SetUpTestSuite()
    {
        // Raw pointers are created here and deleted in TearDownTestSuite, the catalogue before the
        // directory that holds its file.
        dir_ = new TempDir;
        catalogue_ = new Catalogue(dir_->file("search.sqlite"));
        build_sample_catalogue(*catalogue_, count);
        generate_sample_shares(count, [](const Share& share) { shares_.push_back(share); });
    }
    static void TearDownTestSuite()
    {
        delete catalogue_;
        delete dir_;
    }

    // The names whose folded text holds every word of the key, one by one, ordered by size and
    // then by the order in which the shares went in, as the catalogue answers.
    static std::vector<Share> expected(const SearchQuery& query)
    {
        std::vector<KeyWord> words = key_words(query.key);
        std::vector<std::size_t> hits;
        // A key that yields no words matches nothing, so the reference gives an empty page just as
        // the catalogue is expected to.
        for (std::size_t i = 0; i < shares_.size(); ++i)
            if ((!query.type || shares_[i].type == *query.type) && !words.empty()
                && holds_every_word(folded(shares_[i].name), words))
                hits.push_back(i);
        // The stable sort keeps insertion order among equal sizes. Descending reverses the whole
        // list, so ties then come newest first.
        std::stable_sort(hits.begin(), hits.end(), [](std::size_t a, std::size_t b) {
            return shares_[a].size < shares_[b].size;
        });
        if (query.descending)
            std::reverse(hits.begin(), hits.end());
        std::vector<Share> page;
        // A start past the end, or a limit of 0, gives an empty page.
        for (std::size_t k = query.start; k < hits.size() && page.size() < query.limit; ++k)
            page.push_back(shares_[hits[k]]);
        return page;
    }

    static inline TempDir* dir_ = nullptr;
    static inline Catalogue* catalogue_ = nullptr;
    static inline std::vector<Share> shares_;
};

TEST_F(CatalogueSearch, GivesTheRowsOfAPlainFilter)
{
    // Fields are key, limit, descending, start and type, so {"电影", 7, true, 150} asks for 7 rows
    // from the 151st, largest first.
    const SearchQuery queries[] = {
        {"电影", 200, false, 0, std::nullopt},
        {"电影", 200, true, 0, ShareType::file},
        {"电影", 7, true, 150, std::nullopt},  // a page deep in the union of the types' lists
        {"高清", 50, false, 20, ShareType::folder},
        {"集", 200, true, 0, std::nullopt},
        {"集", 200, false, 500, std::nullopt},
        {"集", 0, false, 0, std::nullopt},
        {"e", 100, true, 50, ShareType::album},
        {"考研英语", 200, false, 0, std::nullopt},
        {"考研英语", 30, true, 10, ShareType::folder},
        {"lecture 1", 200, true, 0, std::nullopt},
        {"lecture 1", 50, false, 60, std::nullopt},
        {"1 lecture", 50, false, 60, std::nullopt},  // words in any order
        {"LECTURE.1", 50, false, 60, std::nullopt},
        {"TRIP", 200, false, 5, ShareType::album},
        {"\"", 200, false, 0, std::nullopt},
        {"xq", 200, false, 0, std::nullopt},
        {"q", 200, false, 0, std::nullopt},
        {"真题讲义", 200, false, 0, std::nullopt},  // common pairs, never adjacent
        {"no such words", 200, false, 0, std::nullopt},
        {"电影", 200, false, 1'000'000'000, std::nullopt},
    };
    for (const SearchQuery& query : queries) {
        std::vector<Share> want = expected(query);
        std::vector<Share> got = catalogue_->search(query);
        // Sizes are compared first so that a mismatch stops with a short message before the full
        // rows are compared.
        ASSERT_EQ(got.size(), want.size()) << query.key << " start " << query.start;
        EXPECT_TRUE(got == want) << query.key << " start " << query.start;
    }
    // These guard the reference itself, so that the comparisons above are not merely empty against
    // empty: queries 2, 4 and 11 fill their pages, and queries 5 and 8 find rows.
    EXPECT_EQ(expected(queries[2]).size(), 7u);
    EXPECT_EQ(expected(queries[4]).size(), 200u);  // a full page
    EXPECT_GT(expected(queries[5]).size(), 0u);
    EXPECT_GT(expected(queries[8]).size(), 10u);
    EXPECT_EQ(expected(queries[11]).size(), 50u);
}

TEST_F(CatalogueSearch, APassedDeadlineStopsEveryKindOfKey)
{
    // The deadline is already a millisecond past, so each search must throw
    // SearchDeadlineExceeded. The keys cover one character, two characters, several words and no
    // match.
    auto past = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    for (const char* key : {"电", "电影", "lecture 1", "no such words"}) {
        SearchQuery query;
        query.key = key;
        EXPECT_THROW(catalogue_->search(query, past), SearchDeadlineExceeded) << key;
    }
}

// Every substring of each name, written as stored, in capitals and folded, finds exactly the
// names whose folded form holds every word of the folded substring.
TEST(CatalogueFolding, OneRuleForEveryKeyLength)
{
    struct Name {
        // Equal character counts let one index range pick the same characters from each form.
        std::string stored, capitals, folded;  // the same number of characters each
    };
    // The Greek names check that capital and final sigma fold to σ, the full-width one that
    // full-width letters fold to ASCII, and that accents survive folding.
    const std::vector<Name> names = {
        {"Café Déjà Vu", "CAFÉ DÉJÀ VU", "café déjà vu"},
        {"Ελληνικά Μαθήματα", "ΕΛΛΗΝΙΚΆ ΜΑΘΉΜΑΤΑ", "ελληνικά μαθήματα"},
        {"Λόγος και ΟΔΟΣ", "ΛΌΓΟΣ ΚΑΙ ΟΔΟΣ", "λόγοσ και οδοσ"},
        {"Ｆｕｌｌ Ｗｉｄｔｈ 全角ｃａｆé", "ＦＵＬＬ ＷＩＤＴＨ 全角ＣＡＦÉ", "full width 全角café"},
        {"plain cafe ascii", "PLAIN CAFE ASCII", "plain cafe ascii"},
    };
    TempDir dir;
    Catalogue catalogue(dir.file("case.sqlite"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        Share share;
        share.name = names[i].stored;
        // Size i makes results come in insertion order. shareid starts at 1 because 0 would mean
        // no shareid.
        share.size = i;
        share.shareid = i + 1;
        share.uk = 1;
        catalogue.add(share);
    }
    auto characters = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A byte not of the form 10xxxxxx starts a new UTF-8 character; continuation bytes
            // join the current one. The text must begin with a lead byte, or back() has nothing to
            // append to.
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
                out.emplace_back();
            out.back() += text[i];
        }
        return out;
    };
    auto joined = [](const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t i = from; i < to; ++i)
            text += parts[i];
        return text;
    };
    std::size_t searches = 0;
    for (const Name& name : names) {
        std::vector<std::vector<std::string>> forms = {characters(name.stored), characters(name.capitals),
                                                       characters(name.folded)};
        ASSERT_EQ(forms[0].size(), forms[1].size()) << name.stored;
        ASSERT_EQ(forms[0].size(), forms[2].size()) << name.stored;
        for (std::size_t from = 0; from < forms[0].size(); ++from) {
            for (std::size_t to = from + 1; to <= forms[0].size(); ++to) {
                // What should match is decided from the folded substring alone. The stored,
                // capital and folded spellings of that range must each return exactly those names.
                std::vector<KeyWord> words = key_words(joined(forms[2], from, to));
                std::vector<std::string> want;
                for (const Name& other : names)
                    if (!words.empty() && holds_every_word(other.folded, words))
                        want.push_back(other.stored);
                for (const auto& form : forms) {
                    SearchQuery query;
                    query.key = joined(form, from, to);
                    std::vector<std::string> got;
                    for (const Share& share : catalogue.search(query))
                        got.push_back(share.name);
                    EXPECT_EQ(got, want) << "key '" << query.key << "'";
                    ++searches;
                }
            }
        }
    }
    // Proves that the nested loops really ran a large number of searches.
    EXPECT_GT(searches, 1000u);
}

}  // namespace
}  // namespace cumulo::server
