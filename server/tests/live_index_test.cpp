// The live index against an index rebuilt from the catalogue: after every batch of writes (and
// of another process's), through segments, their merging and new bases built meanwhile, each
// search answers what a fresh index of the catalogue answers.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_writer.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <sstream>

namespace cumulo::server {
namespace {

// Builds one put line. Ids divisible by three carry a string code, the rest a numeric shareid, so
// both identity kinds reach the index; id 6 gives "code":"c6" and id 7 gives "shareid":7, each
// followed by "uk":4.
std::string put_line(std::uint64_t id, const std::string& name, std::uint64_t size, ShareType type)
{
    std::string identity = id % 3 == 0 ? R"("code":"c)" + std::to_string(id) + '"' : R"("shareid":)" + std::to_string(id);
    return R"({"name":")" + name + R"(","type":")" + std::string(type_word(type)) + R"(","size":)" + std::to_string(size)
           + "," + identity + R"(,"uk":4})" "\n";
}

// Names only the identity, in the same form put_line gives that id, so a removal reaches the share
// put under it.
std::string remove_line(std::uint64_t id)
{
    return id % 3 == 0 ? R"({"code":"c)" + std::to_string(id) + R"("})" "\n"
                       : R"({"shareid":)" + std::to_string(id) + R"(,"uk":4})" "\n";
}

// Sixty batches of random puts and removes, with another connection committing before every fifth.
// After each batch, 216 searches are compared with an index rebuilt at the same change position.
TEST(LiveIndex, AnswersAsAFreshIndexOfTheCatalogueThroughEveryBatchAndRebuild)
{
    TempDir dir;
    const std::string path = dir.file("live.sqlite");
    {
        // Seeds share 1 and closes this connection before the writer opens, so the writer starts
        // from a catalogue holding one share.
        Catalogue catalogue(path);
        std::istringstream first(put_line(1, "alpha beta", 1, ShareType::file));
        import_shares(catalogue, first);
    }
    PublishedIndex published;
    WriterSettings settings;
    settings.rebuild_after = 40;  // new bases often, while writes go on
    settings.follow_interval = std::chrono::hours(1);  // only writes take in what others commit
    CatalogueWriter writer(path, published, settings);
    // A second connection to the same file. With the hour-long follow interval, its commits reach
    // the live index only through the writer's next write.
    Catalogue other_process(path);

    const char* words[] = {"alpha", "beta", "gamma", "电影", "影集"};
    std::mt19937 random(7);
    std::uint64_t next_size = 2;  // every share's size differs, so every page has one order
    for (int batch = 0; batch < 60; ++batch) {
        std::string puts, removes;
        std::set<std::uint64_t> in_batch;
        for (int i = 0; i < 12; ++i) {
            // Ids 2 to 151 never meet share 1 or the other connection's ids, which start at 1000.
            std::uint64_t id = 2 + random() % 150;
            // A repeated draw is skipped, so a batch never both puts and removes one id.
            if (!in_batch.insert(id).second)
                continue;
            // One draw in four removes. An id never put still yields a line, and that line must
            // not count as bad.
            if (random() % 4 == 0) {
                removes += remove_line(id);
            } else {
                std::string name = std::string(words[random() % 5]) + " " + words[random() % 5];
                // The running size keeps every size unique across the whole test.
                puts += put_line(id, name, next_size++, static_cast<ShareType>(random() % 3));
            }
        }
        // Now and then another process commits first: the write's changes then come after its.
        if (batch % 5 == 0) {
            std::istringstream other(put_line(1000 + batch, "gamma alpha", next_size++, ShareType::album));
            ASSERT_EQ(import_shares(other_process, other).added, 1u);
        }
        std::istringstream put_input(puts), remove_input(removes);
        ASSERT_EQ(writer.put_shares(put_input).bad_line_count, 0u);
        ASSERT_EQ(writer.remove_shares(remove_input).bad_line_count, 0u);

        std::shared_ptr<const LiveIndex> live = published.current();
        Catalogue fresh(path, Catalogue::Access::read_only);
        // Equal positions show the live index took in every committed change, the other
        // connection's included.
        ASSERT_EQ(live->position(), fresh.position());
        LiveIndex rebuilt(fresh.index(), fresh.position());
        // The keys are whole words, the prefix "a", a Chinese word and one of its characters, two
        // words in either order, "ta ga" across word ends, and two keys no name holds.
        for (const char* key : {"alpha", "a", "电影", "影", "beta gamma", "gamma beta", "ta ga", "zeta", "alpah"})
            for (SearchOrder order : {SearchOrder::size, SearchOrder::relevance})
                for (bool descending : {false, true})
                    for (std::uint64_t start : {0u, 3u, 40u})
                        for (std::optional<ShareType> type : {std::optional<ShareType>(), std::optional(ShareType::folder)}) {
                            SearchQuery query;
                            query.key = key;
                            query.limit = 7;
                            query.start = start;
                            query.descending = descending;
                            query.type = type;
                            query.order = order;
                            SearchResult got = live->search(query, std::chrono::steady_clock::time_point::max());
                            SearchResult want = rebuilt.search(query, std::chrono::steady_clock::time_point::max());
                            ASSERT_EQ(got.page, want.page)
                                << "batch " << batch << ", key " << key << ", start " << start
                                << (order == SearchOrder::relevance ? ", relevance" : "")
                                << (descending ? ", descending" : "") << ", overlay " << live->overlay_size();
                            ASSERT_EQ(got.total, want.total) << "batch " << batch << ", key " << key;
                            ASSERT_EQ(got.matched, want.matched) << "batch " << batch << ", key " << key;
                            // Only size order with an exact match is also checked against the
                            // catalogue's own search, page for page.
                            if (order == SearchOrder::size && got.matched == MatchKind::exact)
                                ASSERT_EQ(got.page, fresh.search(query)) << "batch " << batch << ", key " << key;
                        }
    }
}

TEST(LiveIndex, HidesOnlyTheIdentityALaterSegmentTouchedNotOneOfTheSameHash)
{
    // Two numeric identities with one hash: the filters and the set's bucket cannot tell them
    // apart, only the identities themselves.
    constexpr std::uint64_t mixer = 0x9E3779B97F4A7C15ull;
    Share touched{"alpha touched", ShareType::file, 10, 1001, {}, 1};
    // The number is built from the mixer and both shares' last fields so the two hashes come out
    // equal. The assertion checks that premise before any case relies on it.
    Share same_hash{"alpha same hash", ShareType::file, 20, 1001 ^ (1 * mixer) ^ (3 * mixer), {}, 3};
    ASSERT_EQ(IdentityKeyHash()(identity_key(touched)), IdentityKeyHash()(identity_key(same_hash)));

    auto put = [](std::uint64_t number, const Share& share) {
        return Catalogue::Change{number, Catalogue::Change::Kind::put, share};
    };
    auto remove = [](std::uint64_t number, const Share& share) {
        return Catalogue::Change{number, Catalogue::Change::Kind::remove, share};
    };
    // Same identity as touched but size 30, so once it replaces touched's 10 it sorts after
    // same_hash's 20.
    Share replaced = touched;
    replaced.size = 30;
    struct Case {
        const char* name;
        std::vector<Share> base;
        std::vector<std::vector<Catalogue::Change>> batches;
        std::vector<Share> expected;
    };
    // Expected pages follow the default query's order, smallest size first, as 20 then 30 in the
    // second case.
    const Case cases[] = {
        {"removed after the base", {touched, same_hash}, {{remove(2, touched)}}, {same_hash}},
        {"replaced after the base", {touched, same_hash}, {{put(2, replaced)}}, {same_hash, replaced}},
        {"removed after a segment", {}, {{put(2, same_hash), put(3, touched)}, {remove(4, touched)}}, {same_hash}},
        {"put in two segments", {}, {{put(2, same_hash)}, {put(3, touched)}}, {touched, same_hash}},
    };
    for (const Case& c : cases) {
        // Each case starts from a base at position 1. Each with() call takes one batch and is
        // positioned at that batch's last change number.
        auto live = std::make_shared<const LiveIndex>(std::make_shared<const ShareIndex>(c.base), 1);
        for (const auto& batch : c.batches)
            live = live->with(batch, batch.back().number);
        SearchQuery query;
        query.key = "alpha";
        EXPECT_EQ(live->search(query, std::chrono::steady_clock::time_point::max()).page, c.expected) << c.name;
    }
}

TEST(LiveIndex, OrdersSharesOfTheSizeAtThePagesEdgeAsOneIndexOfThemAll)
{
    // Sizes that repeat across the base and the segments, the page's last size among them: a
    // segment's share of that size comes after the base's ascending, before them descending.
    const std::uint64_t base_sizes[] = {9, 8, 7, 7, 7, 3, 3, 1};
    const std::vector<std::vector<std::uint64_t>> batch_sizes = {{7, 3}, {7, 2, 9}, {3}};
    std::vector<Share> all;
    // Each share gets the name "alpha N" and id N+1 in creation order and is added to all, so
    // one_index holds the same 14 shares.
    auto share = [&all](std::uint64_t size) {
        all.push_back({"alpha " + std::to_string(all.size()), ShareType::file, size, all.size() + 1, {}, 1});
        return all.back();
    };
    std::vector<Share> base;
    for (std::uint64_t size : base_sizes)
        base.push_back(share(size));
    auto live = std::make_shared<const LiveIndex>(std::make_shared<const ShareIndex>(base), 1);
    // Changes are numbered from 2 up, after the base at 1, so the three batches end at numbers 3,
    // 6 and 7.
    std::uint64_t number = 1;
    for (const auto& sizes : batch_sizes) {
        std::vector<Catalogue::Change> batch;
        for (std::uint64_t size : sizes)
            batch.push_back({++number, Catalogue::Change::Kind::put, share(size)});
        live = live->with(batch, number);
    }
    ShareIndex one_index(all);
    for (bool descending : {false, true})
        for (unsigned limit : {1u, 3u, 4u, 5u, 8u})
            for (std::uint64_t start : {0u, 2u}) {
                SearchQuery query;
                query.key = "alpha";
                query.limit = limit;
                query.start = start;
                query.descending = descending;
                auto deadline = std::chrono::steady_clock::time_point::max();
                EXPECT_EQ(live->search(query, deadline).page, one_index.search(query, deadline))
                    << (descending ? "descending" : "ascending") << ", limit " << limit << ", start " << start;
            }
}

TEST(PublishedIndex, HandsBackAReplacedVersionOnlyOnceNoSearchHoldsIt)
{
    // Versions differ only in position, which is how the checks below tell them apart.
    auto empty_index = [](std::uint64_t position) {
        return std::make_shared<const LiveIndex>(std::make_shared<const ShareIndex>(std::vector<Share>()), position);
    };
    PublishedIndex published;
    published.publish(empty_index(1));
    EXPECT_TRUE(published.take_unused().empty());  // nothing replaced yet

    std::shared_ptr<const LiveIndex> searched = published.current();  // a search in flight
    published.publish(empty_index(2));
    published.publish(empty_index(3));
    // Publishing 2 then 3 replaced versions 1 and 2. Only 2, which nothing else holds, comes back;
    // 1 stays listed while the search holds it.
    std::vector<std::shared_ptr<const LiveIndex>> unused = published.take_unused();
    ASSERT_EQ(unused.size(), 1u);  // version 2: no search took it
    EXPECT_EQ(unused[0]->position(), 2u);
    EXPECT_EQ(unused[0].use_count(), 1);  // freed where the caller drops it

    searched.reset();  // the search ends: version 1 is the list's alone now
    unused = published.take_unused();
    ASSERT_EQ(unused.size(), 1u);
    EXPECT_EQ(unused[0]->position(), 1u);
    // A version is handed back only once, and current() still gives the last one published.
    EXPECT_TRUE(published.take_unused().empty());
    EXPECT_EQ(published.current()->position(), 3u);
}

}  // namespace
}  // namespace cumulo::server
