#include "index/live_index.h"

#include "index/index_merge.h"
#include "index/pinyin_spellings.h"
#include "index/typo_spellings.h"
#include "index/share_index_builder.h"

#include <algorithm>
#include <unordered_map>

namespace cumulo::server {

namespace {

using Segment = LiveIndex::Segment;

constexpr std::size_t segments_per_merge = 4;

// A batch's changes: the shares it puts and every identity it touched.
struct Changes {
    std::vector<Share> puts;  // the last put of each identity, in the order they were put
    IdentitySet touched;
};

IdentityKey identity_at(const IndexParts& parts, Rank rank)
{
    const ShareNumbers& numbers = parts.numbers[rank];
    if (numbers.shareid != 0)
        return {numbers.shareid, numbers.uk, {}};
    const ShareLengths& lengths = parts.lengths[rank];
    return {0, 0, std::string(parts.texts.substr(numbers.texts_start + lengths.name_bytes, lengths.code_bytes))};
}

ShareIndex index_of(const std::vector<Share>& puts)
{
    ShareIndexBuilder builder;
    builder.reserve(puts.size());
    for (const Share& share : puts)
        builder.add(share);
    return ShareIndex(builder.finish());
}

// For each of the first `count` sources, which of its shares `hidden(source, rank)` says a later
// source hides: what a merge of them leaves out.
template <typename Hidden>
std::vector<std::vector<bool>> hidden_shares(const std::vector<const IndexParts*>& sources, std::size_t count,
                                             Hidden hidden)
{
    std::vector<std::vector<bool>> dropped(sources.size());
    for (std::size_t source = 0; source < count; ++source) {
        dropped[source].resize(sources[source]->numbers.size());
        for (Rank rank = 0; rank < sources[source]->numbers.size(); ++rank)
            dropped[source][rank] = hidden(source, rank);
    }
    return dropped;
}

// The segment of `batch` laid over the segments it takes in (`absorbed`, oldest first; `touched`
// is what they and the batch touched): their indexes are merged with the batch's, less the
// shares a later one of them touched.
std::shared_ptr<const Segment> make_segment(Changes batch, const std::vector<std::shared_ptr<const Segment>>& absorbed,
                                            IdentitySet touched)
{
    ShareIndex batch_index = index_of(batch.puts);
    IdentityFilter filter = touched_filter(touched);
    if (absorbed.empty())
        return std::make_shared<const Segment>(Segment{std::move(touched), std::move(batch_index), std::move(filter)});
    std::vector<const IndexParts*> sources;
    for (const auto& segment : absorbed)
        sources.push_back(&segment->index.parts());
    sources.push_back(&batch_index.parts());
    std::vector<std::vector<bool>> dropped = hidden_shares(sources, absorbed.size(), [&](std::size_t source, Rank rank) {
        IdentityKey key = identity_at(*sources[source], rank);
        bool hidden = batch.touched.contains(key);
        for (std::size_t later = source + 1; later < absorbed.size() && !hidden; ++later)
            hidden = absorbed[later]->touched.contains(key);
        return hidden;
    });
    return std::make_shared<const Segment>(
        Segment{std::move(touched), ShareIndex(merge_index_parts(sources, dropped)), std::move(filter)});
}

}  // namespace

IdentityKey identity_key(const Share& share)
{
    // A code names a share alone; a numeric id only with its owner.
    if (share.shareid != 0)
        return {share.shareid, share.uk, {}};
    return {0, 0, share.code};
}

std::size_t IdentityKeyHash::operator()(const IdentityKey& key) const
{
    if (key.shareid == 0)
        return std::hash<std::string>()(key.code);
    // Both numbers spread over the word; a multiplier with no small factors mixes the owner's.
    return std::hash<std::uint64_t>()(key.shareid ^ (key.uk * 0x9E3779B97F4A7C15ull));
}

IdentityFilter touched_filter(const IdentitySet& touched)
{
    std::vector<std::size_t> hashes;
    hashes.reserve(touched.size());
    for (const IdentityKey& key : touched)
        hashes.push_back(IdentityKeyHash()(key));
    return IdentityFilter(hashes);
}

LiveIndex::LiveIndex(std::shared_ptr<const ShareIndex> base, std::uint64_t position, std::uint64_t stamp)
    : base_(std::move(base)), base_position_(position), position_(position), stamp_(stamp)
{
}

std::shared_ptr<const LiveIndex> LiveIndex::with_stamp(std::uint64_t stamp) const
{
    auto stamped = std::make_shared<LiveIndex>(*this);
    stamped->stamp_ = stamp;
    return stamped;
}

std::shared_ptr<const LiveIndex> LiveIndex::with(const std::vector<Catalogue::Change>& changes, std::uint64_t position,
                                                 std::uint64_t stamp) const
{
    auto next = std::make_shared<LiveIndex>(*this);
    if (position > position_) {
        next->position_ = position;
        next->stamp_ = stamp;
    }
    // A clearing of the catalogue leaves nothing of what came before it.
    auto after_clear = std::find_if(changes.rbegin(), changes.rend(), [](const Catalogue::Change& change) {
        return change.kind == Catalogue::Change::Kind::clear;
    });
    auto first = changes.begin();
    if (after_clear != changes.rend()) {
        next->base_ = std::make_shared<const ShareIndex>(std::vector<Share>());
        next->base_position_ = after_clear->number;
        next->segments_.clear();
        first = after_clear.base();
    }
    if (first == changes.end())
        return next;

    // The last change of each identity decides what the batch leaves of it.
    std::unordered_map<IdentityKey, const Catalogue::Change*, IdentityKeyHash> last;
    for (auto change = first; change != changes.end(); ++change)
        last[identity_key(change->share)] = &*change;
    Changes batch;
    for (auto change = first; change != changes.end(); ++change) {
        IdentityKey key = identity_key(change->share);
        if (change->kind == Catalogue::Change::Kind::put && last[key] == &*change)
            batch.puts.push_back(change->share);
        batch.touched.insert(std::move(key));
    }
    // Segments merge in runs of segments_per_merge, as in a counter of that base: a share is
    // merged into a segment about log(overlay / batch) / log(segments_per_merge) times.
    // A segment far smaller than the batch goes into it as well. The sizes that decide are
    // those of the identities touched, the batch's growing by what it takes in.
    auto& segments = next->segments_;
    std::vector<std::shared_ptr<const Segment>> absorbed;  // newest first
    IdentitySet touched_so_far = batch.touched;
    auto absorb = [&] {
        touched_so_far.insert(segments.back()->touched.begin(), segments.back()->touched.end());
        absorbed.push_back(std::move(segments.back()));
        segments.pop_back();
    };
    for (;;) {
        std::size_t size = touched_so_far.size();
        std::size_t run = 0;
        while (run < segments_per_merge - 1 && run < segments.size()
               && segments[segments.size() - 1 - run]->touched.size() <= size)
            ++run;
        if (run == segments_per_merge - 1) {
            for (; run > 0; --run)
                absorb();
        } else if (!segments.empty() && segments.back()->touched.size() * segments_per_merge <= size) {
            absorb();
        } else {
            break;
        }
    }
    std::reverse(absorbed.begin(), absorbed.end());
    segments.push_back(make_segment(std::move(batch), absorbed, std::move(touched_so_far)));
    return next;
}

std::shared_ptr<const ShareIndex> LiveIndex::merged() const
{
    if (segments_.empty())
        return base_;
    std::vector<const IndexParts*> sources = merge_sources();
    return std::make_shared<const ShareIndex>(merge_index_parts(sources, hidden_in(sources)));
}

void LiveIndex::merge_into(MergeOutput& out) const
{
    std::vector<const IndexParts*> sources = merge_sources();
    merge_index_into(sources, hidden_in(sources), out);
}

std::vector<const IndexParts*> LiveIndex::merge_sources() const
{
    std::vector<const IndexParts*> sources{&base_->parts()};
    for (const auto& segment : segments_)
        sources.push_back(&segment->index.parts());
    return sources;
}

std::vector<std::vector<bool>> LiveIndex::hidden_in(const std::vector<const IndexParts*>& sources) const
{
    return hidden_shares(sources, sources.size(),
                         [this](std::size_t source, Rank rank) { return hidden_after(source, rank); });
}

std::size_t LiveIndex::overlay_size() const
{
    std::size_t size = 0;
    for (const auto& segment : segments_)
        size += segment->touched.size();
    return size;
}

const ShareIndex& LiveIndex::source_index(std::size_t source) const
{
    return source == 0 ? *base_ : segments_[source - 1]->index;
}

bool LiveIndex::hidden_after(std::size_t source, ShareIndex::Rank rank) const
{
    if (source == segments_.size())
        return false;
    IdentityKey key = identity_at(source_index(source).parts(), rank);
    std::size_t hash = IdentityKeyHash()(key);
    for (std::size_t later = source; later < segments_.size(); ++later) {
        const Segment& segment = *segments_[later];
        // The filter passes every identity the segment touched and a few it did not: the set decides.
        if (segment.touched_filter.may_contain(hash) && segment.touched.contains(key))
            return true;
    }
    return false;
}

void LiveIndex::drop_hidden(std::size_t source, std::vector<ShareIndex::Rank>& ranks) const
{
    if (source == segments_.size() || ranks.empty())
        return;
    // As hidden_after, a pass at a time over all the ranks, each reading ahead what a later
    // step will need: the shares' numbers lie far apart, and so do the filters' words.
    constexpr std::size_t ahead = 16;
    const IndexParts& parts = source_index(source).parts();
    std::vector<IdentityFilter::Probe> probes(ranks.size());
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        if (i + ahead < ranks.size())
            __builtin_prefetch(&parts.numbers[ranks[i + ahead]]);
        probes[i] = IdentityFilter::probe_of(IdentityKeyHash()(identity_at(parts, ranks[i])));
    }
    std::vector<bool> hidden(ranks.size());
    for (std::size_t later = source; later < segments_.size(); ++later) {
        const Segment& segment = *segments_[later];
        for (std::size_t i = 0; i < ranks.size(); ++i) {
            if (i + ahead < ranks.size())
                segment.touched_filter.prefetch(probes[i + ahead]);
            if (!hidden[i] && segment.touched_filter.may_contain(probes[i]))
                hidden[i] = segment.touched.contains(identity_at(parts, ranks[i]));
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ranks.size(); ++i)
        if (!hidden[i])
            ranks[kept++] = ranks[i];
    ranks.resize(kept);
}

std::vector<ShareIndex::Rank> LiveIndex::visible_matches(std::size_t source, const std::vector<KeyWord>& words,
                                                         const SearchQuery& query, std::uint64_t wanted,
                                                         std::optional<std::uint64_t> last_size,
                                                         std::chrono::steady_clock::time_point deadline) const
{
    const ShareIndex& index = source_index(source);
    SearchQuery first_ones = query;
    first_ones.start = 0;
    // Some of the first ones are hidden: ask at once for as many more as later segments could
    // hide at most in proportion, and for more again while hidden ones keep the page short.
    std::size_t hiding = 0;
    for (std::size_t later = source; later < segments_.size(); ++later)
        hiding += segments_[later]->touched.size();
    std::uint64_t asked = wanted + 16
                          + (index.share_count() == 0 ? 0 : wanted * std::min(hiding, index.share_count()) / index.share_count());
    for (;;) {
        first_ones.limit = static_cast<unsigned>(std::min<std::uint64_t>(asked, index.share_count()));
        std::vector<ShareIndex::Rank> matches = index.search_ranks(words, first_ones, deadline, last_size);
        bool all_matches = matches.size() < first_ones.limit || first_ones.limit == index.share_count();
        std::size_t found = matches.size();
        drop_hidden(source, matches);
        if (matches.size() >= wanted || all_matches) {
            if (matches.size() > wanted)
                matches.resize(wanted);
            return matches;
        }
        asked = asked * 2 + (found - matches.size());
    }
}

bool LiveIndex::before(const Found& a, const Found& b, bool descending) const
{
    // Among equal sizes a later source's shares went in later: after the earlier ones
    // ascending, before them descending, as a rebuilt base would order them.
    if (a.size != b.size)
        return descending ? a.size > b.size : a.size < b.size;
    if (a.source != b.source)
        return descending ? a.source > b.source : a.source < b.source;
    return descending ? a.rank > b.rank : a.rank < b.rank;
}

std::vector<LiveIndex::Found> LiveIndex::ordered_matches(const std::vector<KeyWord>& words, const SearchQuery& query,
                                                         std::uint64_t wanted,
                                                         std::chrono::steady_clock::time_point deadline) const
{
    // Every source's first visible matches, each list in the order asked for, merged. Once a
    // source has `wanted` matches, no match of any source past the last of them can be among
    // the first `wanted`: the later sources' walks stop at its size.
    std::size_t sources = segments_.size() + 1;
    std::vector<std::vector<ShareIndex::Rank>> matches(sources);
    std::optional<std::uint64_t> last_size;
    for (std::size_t source = 0; source < sources; ++source) {
        matches[source] = visible_matches(source, words, query, wanted, last_size, deadline);
        if (!matches[source].empty() && matches[source].size() == wanted) {
            std::uint64_t size = source_index(source).parts().numbers[matches[source].back()].size;
            if (!last_size || (query.descending ? size > *last_size : size < *last_size))
                last_size = size;
        }
    }
    // Each source's matches come in the order asked for: the runs are merged, not sorted.
    std::vector<Found> merged;
    auto in_order = [&](const Found& a, const Found& b) { return before(a, b, query.descending); };
    for (std::size_t source = 0; source < sources; ++source) {
        std::span<const ShareNumbers> numbers = source_index(source).parts().numbers;
        std::size_t run_start = merged.size();
        for (ShareIndex::Rank rank : matches[source])
            merged.push_back({static_cast<std::uint32_t>(source), rank, 0, numbers[rank].size});
        std::inplace_merge(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(run_start), merged.end(), in_order);
    }
    if (merged.size() > wanted)
        merged.resize(wanted);
    if (query.order == SearchOrder::relevance)
        score(merged, words);
    return merged;
}

void LiveIndex::score(std::vector<Found>& matches, const std::vector<KeyWord>& words) const
{
    // The names lie scattered in memory: each one's place is asked for well ahead and its text
    // a few matches ahead, so that the processor fetches them while the ones before are scored.
    constexpr std::size_t place_ahead = 16, text_ahead = 8;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (i + place_ahead < matches.size()) {
            const Found& later = matches[i + place_ahead];
            const IndexParts& parts = source_index(later.source).parts();
            __builtin_prefetch(&parts.numbers[later.rank]);
            __builtin_prefetch(&parts.lengths[later.rank]);
        }
        if (i + text_ahead < matches.size()) {
            const Found& later = matches[i + text_ahead];
            __builtin_prefetch(source_index(later.source).folded_name(later.rank).data());
        }
        const ShareIndex& index = source_index(matches[i].source);
        matches[i].score = relevance_of(index.name(matches[i].rank), index.folded_name(matches[i].rank), words);
    }
}

std::vector<LiveIndex::Found> LiveIndex::matches_of(const std::vector<std::vector<KeyWord>>& spellings,
                                                    const SearchQuery& query, std::uint64_t wanted,
                                                    std::chrono::steady_clock::time_point deadline) const
{
    if (spellings.size() == 1)
        return ordered_matches(spellings[0], query, wanted, deadline);
    // A name that several spellings find is one match, with the best of its scores.
    std::vector<Found> all;
    for (const auto& words : spellings) {
        std::vector<Found> found = ordered_matches(words, query, wanted, deadline);
        all.insert(all.end(), found.begin(), found.end());
    }
    std::sort(all.begin(), all.end(), [&](const Found& a, const Found& b) {
        if (a.source != b.source || a.rank != b.rank)
            return before(a, b, query.descending);
        return a.score > b.score;
    });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const Found& a, const Found& b) { return a.source == b.source && a.rank == b.rank; }),
              all.end());
    if (all.size() > wanted)
        all.resize(wanted);
    return all;
}

SearchResult LiveIndex::result_of(const std::vector<std::vector<KeyWord>>& spellings, const SearchQuery& query,
                                  std::chrono::steady_clock::time_point deadline) const
{
    // The relevance order scores the largest matches: what a user looks for is seldom the
    // smallest file, and ties go to the largest.
    SearchQuery in_size_order = query;
    if (query.order == SearchOrder::relevance)
        in_size_order.descending = true;
    std::vector<Found> found = matches_of(spellings, in_size_order, max_window + 1, deadline);
    SearchResult result;
    result.total_at_least = found.size() > max_window;
    result.total = std::min<std::uint64_t>(found.size(), max_window);
    if (query.order == SearchOrder::relevance)
        std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.score > b.score; });
    for (std::uint64_t at = query.start; at < std::min<std::uint64_t>(found.size(), query.start + query.limit); ++at)
        result.page.push_back(source_index(found[at].source).share_at(found[at].rank));
    for (const auto& words : spellings)
        for (const KeyWord& word : words)
            if (std::find(result.words.begin(), result.words.end(), word.text) == result.words.end())
                result.words.push_back(word.text);
    return result;
}

std::vector<std::vector<KeyWord>> LiveIndex::fallback_spellings(MatchKind kind, const std::vector<KeyWord>& words,
                                                                const SearchQuery& query,
                                                                std::chrono::steady_clock::time_point deadline) const
{
    std::size_t sources = segments_.size() + 1;
    GramCount gram_count = [&](std::uint64_t gram) {
        std::uint64_t count = 0;
        for (std::size_t source = 0; source < sources; ++source)
            count += source_index(source).gram_share_count(gram);
        return count;
    };
    auto starts_a_word = [&](std::string_view prefix) {
        for (std::size_t source = 0; source < sources; ++source)
            if (const std::vector<std::string>* latin = source_index(source).latin_words();
                latin && starts_one_of(*latin, prefix))
                return true;
        return false;
    };
    auto occurs = [&](const KeyWord& word) {
        SearchQuery one = query;
        one.order = SearchOrder::size;
        one.start = 0;
        one.limit = 1;
        return !ordered_matches({word}, one, 1, deadline).empty();
    };
    // Each word's spellings: itself when the catalogue holds it, else the fallback's.
    std::vector<std::vector<std::string>> choices;
    bool any_fallback = false;
    for (const KeyWord& word : words) {
        std::vector<std::string> spellings;
        if (!occurs(word))
            spellings = kind == MatchKind::pinyin ? pinyin_spellings(word.text, gram_count)
                                                  : typo_spellings(word.text, starts_a_word);
        any_fallback = any_fallback || !spellings.empty();
        if (spellings.empty())
            spellings.push_back(word.text);
        choices.push_back(std::move(spellings));
    }
    if (!any_fallback)
        return {};
    // Every choice of one spelling a word, the first choices first, at most a bounded number.
    constexpr std::size_t most_spellings = 32;
    std::vector<std::vector<std::string>> keys{{}};
    for (const auto& spellings : choices) {
        std::vector<std::vector<std::string>> longer;
        for (const auto& key : keys)
            for (const std::string& spelling : spellings) {
                if (longer.size() == most_spellings)
                    break;
                longer.push_back(key);
                longer.back().push_back(spelling);
            }
        keys = std::move(longer);
    }
    std::vector<std::vector<KeyWord>> result;
    for (const auto& key : keys)
        result.push_back(words_of_folded(key));
    return result;
}

SearchResult LiveIndex::search(const SearchQuery& query, std::chrono::steady_clock::time_point deadline) const
{
    std::vector<KeyWord> words = key_words(query.key);
    SearchResult result = result_of({words}, query, deadline);
    if (result.total > 0 || words.empty())
        return result;
    for (MatchKind kind : {MatchKind::pinyin, MatchKind::typo}) {
        std::vector<std::vector<KeyWord>> spellings = fallback_spellings(kind, words, query, deadline);
        if (spellings.empty())
            continue;
        SearchResult fallback = result_of(spellings, query, deadline);
        if (fallback.total > 0) {
            fallback.matched = kind;
            return fallback;
        }
    }
    return result;
}

void PublishedIndex::publish(std::shared_ptr<const LiveIndex> version)
{
    if (std::shared_ptr<const LiveIndex> replaced = current_.exchange(std::move(version)))
        replaced_.push_back(std::move(replaced));
}

std::vector<std::shared_ptr<const LiveIndex>> PublishedIndex::take_unused()
{
    // Once replaced, a version gains no holder: the last count of one is the list's own.
    auto held = [](const std::shared_ptr<const LiveIndex>& version) { return version.use_count() != 1; };
    auto first_unused = std::partition(replaced_.begin(), replaced_.end(), held);
    std::vector<std::shared_ptr<const LiveIndex>> unused(std::make_move_iterator(first_unused),
                                                         std::make_move_iterator(replaced_.end()));
    replaced_.erase(first_unused, replaced_.end());
    return unused;
}

}  // namespace cumulo::server
