// Searches of the live index in this process, single-threaded: a base of sample shares alone,
// and the same base with an overlay shaped like the one the writer lays over it during an ingest
// (batches of new shares, some replacing or removing base shares, applied through
// LiveIndex::with). Prints p50/p99 per key class and overall for both, and a digest of every
// answer, so that two builds' runs show the same answers side by side with their times.
#include "catalogue/sample_catalogue.h"
#include "index/live_index.h"
#include "index/pinyin_spellings.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace cumulo::server;
using Clock = std::chrono::steady_clock;

// The key mix of server/bench/key_mix.py: key classes on the sample's vocabulary, each key
// with and without its type filter, in both orders, limit 200.
struct MixKey {
    const char* key_class;
    const char* key;
    ShareType type;
};
// Twenty keys, four in each of five classes. A key's type is the filter used in its typed queries.
const MixKey mix_keys[] = {
    {"1 character", "电", ShareType::file}, {"1 character", "集", ShareType::folder},
    {"1 character", "Q", ShareType::file}, {"1 character", "ж", ShareType::album},
    {"2 characters", "电影", ShareType::file}, {"2 characters", "蓝光", ShareType::folder},
    {"2 characters", "Tr", ShareType::album}, {"2 characters", "zz", ShareType::file},
    {"common", "考研英语", ShareType::folder}, {"common", "Lecture", ShareType::file},
    {"common", "Course Materials", ShareType::folder}, {"common", "电影版", ShareType::file},
    {"rare", "Iceland Trip 2003", ShareType::album}, {"rare", "The Silent River (2001)", ShareType::file},
    {"rare", "O'Brien", ShareType::file}, {"rare", "甄嬛传第17集", ShareType::file},
    {"no match", "量子纠缠", ShareType::folder}, {"no match", "Quantum", ShareType::file},
    {"no match", "真题讲义", ShareType::file}, {"no match", "Kyoto Lecture", ShareType::album},
};

struct MixQuery {
    std::string key_class;
    SearchQuery query;
};

// Expands each key into four queries: untyped and typed, each ascending and descending. The 20
// keys therefore give 80 queries, all with limit 200 and the given order.
std::vector<MixQuery> mix_queries(SearchOrder order)
{
    std::vector<MixQuery> queries;
    for (const MixKey& key : mix_keys)
        for (bool typed : {false, true})
            for (bool descending : {false, true}) {
                SearchQuery query;
                query.key = key.key;
                query.limit = 200;
                query.descending = descending;
                query.order = order;
                if (typed)
                    query.type = key.type;
                queries.push_back({key.key_class, query});
            }
    return queries;
}

struct Settings {
    std::uint64_t base_shares = 800'000;
    std::uint64_t overlay_changes = 200'000;
    unsigned rounds = 5;
    SearchOrder order = SearchOrder::size;
    // Wall time by default; the search thread's processor time on a machine busy with other
    // work, where the wall clock counts the waits for a core too.
    bool processor_time = false;
};

bool read_settings(int argc, char** argv, Settings& settings)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--base")
            settings.base_shares = std::stoull(argv[i + 1]);
        else if (option == "--overlay")
            settings.overlay_changes = std::stoull(argv[i + 1]);
        else if (option == "--rounds")
            settings.rounds = static_cast<unsigned>(std::stoul(argv[i + 1]));
        else if (option == "--order" && (std::string(argv[i + 1]) == "size" || std::string(argv[i + 1]) == "relevance"))
            settings.order = std::string(argv[i + 1]) == "size" ? SearchOrder::size : SearchOrder::relevance;
        else if (option == "--clock" && (std::string(argv[i + 1]) == "wall" || std::string(argv[i + 1]) == "cpu"))
            settings.processor_time = std::string(argv[i + 1]) == "cpu";
        else
            return false;
    }
    // Options come in name-value pairs, so argc must be odd. An unknown name, or an --order or
    // --clock word other than the listed ones, rejects the whole command line. A base of 0 is
    // refused because with_overlay picks base shares by random() % base.size().
    return argc % 2 == 1 && settings.base_shares > 0 && settings.rounds > 0;
}

// Changes per batch, and so per call to LiveIndex::with.
constexpr std::size_t batch_changes = 1'000;

// The overlay's batches: of every 1,000 changes, 30 replace a base share (a new size), 20
// remove one, and the rest put shares the base does not hold.
std::shared_ptr<const LiveIndex> with_overlay(std::shared_ptr<const LiveIndex> live, const std::vector<Share>& base,
                                              const std::vector<Share>& fresh)
{
    // A fixed seed makes the same removals and replacements on every run, so two builds search the
    // same overlay and their digests compare.
    std::mt19937_64 random(11);
    // Change numbers continue after the base's position, so the first batch's first change gets
    // position + 1.
    std::uint64_t number = live->position();
    std::size_t next_fresh = 0;
    while (next_fresh < fresh.size()) {
        std::vector<Catalogue::Change> batch;
        for (std::size_t i = 0; i < batch_changes && next_fresh < fresh.size(); ++i) {
            Catalogue::Change change;
            change.number = ++number;
            // The split follows i % 20 within each batch of 1,000. A remainder of 0 removes a
            // random base share (50 per batch). Remainders 1 to 3 replace one (150). Remainders 4
            // to 19 add a fresh share (800).
            if (i % 20 == 0) {
                change.kind = Catalogue::Change::Kind::remove;
                change.share = base[random() % base.size()];
            } else if (i % 20 < 4) {
                // A replacement keeps the base share's identity and adds 1 to 1,000,000 to its
                // size, so it overrides that share rather than adding one.
                change.share = base[random() % base.size()];
                change.share.size += 1 + random() % 1'000'000;
            } else {
                change.share = fresh[next_fresh++];
            }
            batch.push_back(std::move(change));
        }
        // Each batch is applied with its last change's number and yields a new index. The next
        // batch is laid over that one.
        live = live->with(batch, number);
    }
    return live;
}

// Nearest rank by truncation: index floor(n × fraction), clamped to n - 1. With 5 rounds a class
// has 80 times, so p50 is index 40 and p99 index 79. An empty list gives 0.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * fraction))];
}

// FNV-1a over the answers, to compare two builds' answers without printing them.
void digest(std::uint64_t& state, const std::vector<Share>& page)
{
    // Each byte is XORed into the state and then multiplied. The multiplication wraps modulo 2^64
    // because the state is unsigned.
    auto mix = [&state](std::string_view bytes) {
        for (unsigned char c : bytes)
            state = (state ^ c) * 0x100000001B3ull;
    };
    for (const Share& share : page) {
        mix(share.name);
        mix(share.code);
        std::uint64_t numbers[] = {share.size, share.shareid, share.uk, static_cast<std::uint64_t>(share.type)};
        // The four numbers are mixed as their raw bytes, so the digest also depends on the
        // machine's byte order and integer layout. Compare digests only from machines of the same
        // kind.
        mix(std::string_view(reinterpret_cast<const char*>(numbers), sizeof numbers));
    }
}

double milliseconds_now(bool processor_time)
{
    if (!processor_time)
        return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
    timespec now{};
    // CLOCK_THREAD_CPUTIME_ID counts only this thread's processor time, so a difference of two
    // readings excludes any time spent waiting for a core.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void run_mix(const char* label, const LiveIndex& live, const std::vector<MixQuery>& queries, unsigned rounds,
             bool processor_time)
{
    std::map<std::string, std::vector<double>> by_class;
    std::map<std::string, std::vector<double>> by_key;
    std::vector<double> all;
    // The digest's starting state. Every page of the first round is folded into it, in query
    // order.
    std::uint64_t answers = 0xCBF29CE484222325ull;
    for (unsigned round = 0; round < rounds; ++round)
        for (const MixQuery& mix : queries) {
            double before = milliseconds_now(processor_time);
            // A deadline of time_point::max() means no search is cut short, so both runs return
            // complete answers.
            std::vector<Share> page = live.search(mix.query, Clock::time_point::max()).page;
            double ms = milliseconds_now(processor_time) - before;
            by_class[mix.key_class].push_back(ms);
            // Typed and untyped queries of one key are timed apart. The two orders of each are
            // pooled under the same label.
            by_key[mix.query.key + (mix.query.type ? " (typed)" : "")].push_back(ms);
            all.push_back(ms);
            // Later rounds repeat the same queries on the same index, so only round 0 feeds the
            // digest.
            if (round == 0)
                digest(answers, page);
        }
    std::printf("\n%s (overlay %zu identities), %u rounds of %zu queries, answers digest %016llx\n", label,
                live.overlay_size(), rounds, queries.size(), static_cast<unsigned long long>(answers));
    std::printf("| %-14s | p50 (ms) | p99 (ms) |\n|---|---|---|\n", "Key class");
    // Classes print in the order they first appear in mix_keys. Erasing a class after printing
    // keeps each class on one line, although four keys name it.
    for (const MixKey& key : mix_keys) {
        auto found = by_class.find(key.key_class);
        if (found == by_class.end())
            continue;
        std::printf("| %-14s | %8.3f | %8.3f |\n", key.key_class, percentile(found->second, 0.5),
                    percentile(found->second, 0.99));
        by_class.erase(found);
    }
    std::printf("| %-14s | %8.3f | %8.3f |\n", "all", percentile(all, 0.5), percentile(all, 0.99));
    std::vector<std::pair<double, std::string>> slowest;
    for (const auto& [key, times] : by_key)
        slowest.emplace_back(percentile(times, 0.5), key);
    // Sorting through reverse iterators puts the largest median first.
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("slowest keys by their median:");
    for (std::size_t i = 0; i < std::min<std::size_t>(5, slowest.size()); ++i)
        std::printf(" %s %.2f ms;", slowest[i].second.c_str(), slowest[i].first);
    std::printf("\n");
}

int run(const Settings& settings)
{
    std::vector<Share> base_shares, fresh;
    // The fresh shares are the overlay's 80% that are new. For 200,000 changes that is 200,000 -
    // 10,000 × 4 = 160,000 fresh shares. At 800 per batch they fill 200 batches of 1,000, which is
    // 200,000 changes.
    std::uint64_t fresh_count = settings.overlay_changes - settings.overlay_changes / 20 * 4;
    // One generated sequence is split in two: the first base_shares shares form the base, and the
    // later ones become the fresh shares.
    generate_sample_shares(settings.base_shares + fresh_count, [&](const Share& share) {
        (base_shares.size() < settings.base_shares ? base_shares : fresh).push_back(share);
    });
    std::cerr << "building the base of " << base_shares.size() << " shares...\n";
    auto base = std::make_shared<const ShareIndex>(base_shares);
    // The base alone starts at position 1. with_overlay numbers its changes from there.
    auto base_only = std::make_shared<const LiveIndex>(base, 1);
    std::cerr << "applying about " << settings.overlay_changes << " changes in batches of " << batch_changes << "...\n";
    auto started = Clock::now();
    std::shared_ptr<const LiveIndex> overlaid = with_overlay(base_only, base_shares, fresh);
    std::cerr << "applied in " << std::chrono::duration<double>(Clock::now() - started).count() << " s\n";

    prepare_pinyin_table();  // as the service does once it listens: the first fallback does not wait
    std::vector<MixQuery> queries = mix_queries(settings.order);
    // Both runs use the same query list and round count, so their tables and digests line up row
    // for row.
    run_mix("Base only", *base_only, queries, settings.rounds, settings.processor_time);
    run_mix("Base and overlay", *overlaid, queries, settings.rounds, settings.processor_time);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!read_settings(argc, argv, settings)) {
        std::cerr << "usage: cumulo_overlay_bench [--base N] [--overlay CHANGES] [--rounds R] [--order size|relevance] [--clock wall|cpu]\n";
        return 2;
    }
    try {
        return run(settings);
    } catch (const std::exception& error) {
        std::cerr << "cumulo_overlay_bench: " << error.what() << '\n';
        return 1;
    }
}
