// The index searched while the catalogue changes: an immutable base index built from the
// catalogue at one position of its change log, and an overlay of the changes since, in
// segments. A segment is a small index of the shares put by its changes and the identities
// its changes touched (put or removed); a share that a source (the base or a segment) holds
// is seen only while no later segment touched its identity.
//
// A LiveIndex never changes once made: the writer makes the next version from the last with
// one more batch of changes and publishes it whole (PublishedIndex), so a search sees every
// change of a batch or none. A new segment takes in the three before it once all three are no
// larger, as in a counter of base four (and any one before it a quarter its size or less): a
// search consults at most about 3 log4(overlay / batch) segments, and each share is built into a
// segment about log4(overlay / batch) times (a binary counter built each twice as often).
#pragma once

#include "catalogue/catalogue.h"
#include "index/flat_set.h"
#include "index/identity_filter.h"
#include "index/merge_output.h"
#include "index/search_query.h"
#include "index/search_result.h"
#include "index/relevance.h"
#include "index/share_index.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cumulo::server {

// The identity the catalogue knows a share by: its shareid and uk, or its code alone (uk 0).
// Numbers, not a text: the overlay hashes and compares one for every share it hides or shows.
struct IdentityKey {
    std::uint64_t shareid = 0;
    std::uint64_t uk = 0;
    std::string code;

    bool operator==(const IdentityKey&) const = default;
};

struct IdentityKeyHash {
    std::size_t operator()(const IdentityKey& key) const;
};

IdentityKey identity_key(const Share& share);

using IdentitySet = FlatSet<IdentityKey, IdentityKeyHash>;

// The filter a segment asks before its touched set: made from the finished set.
IdentityFilter touched_filter(const IdentitySet& touched);

class LiveIndex {
public:
    // `base` holds the catalogue's shares as they were at `position`, whose change has `stamp`
    // (catalogue/history.h; 0 where no catalogue's history is followed).
    LiveIndex(std::shared_ptr<const ShareIndex> base, std::uint64_t position, std::uint64_t stamp = 0);

    // The next version: this one with `changes` (numbered after position(), in order) applied,
    // at `position` (the last of them, or further when later changes left some out), whose
    // change has `stamp`.
    std::shared_ptr<const LiveIndex> with(const std::vector<Catalogue::Change>& changes, std::uint64_t position,
                                          std::uint64_t stamp = 0) const;
    // This version, once the stamp of its last change is known (a batch laid over before the
    // catalogue recorded it).
    std::shared_ptr<const LiveIndex> with_stamp(std::uint64_t stamp) const;

    // The page the query asks for, as a base index rebuilt at position() would answer it (shares
    // of equal size may come in another order), and how many match. The matches counted and
    // ordered are the first max_window + 1 in size order (largest first for the relevance
    // order): past them a common key's matches are neither counted nor scored. When the key
    // finds nothing, its words are looked up as pinyin (pinyin_spellings.h), then as typos
    // (typo_spellings.h). Throws SearchDeadlineExceeded (search_deadline.h) when the deadline
    // passes first.
    SearchResult search(const SearchQuery& query, std::chrono::steady_clock::time_point deadline) const;

    // This version as one index, for a new base at position(): the base and the segments merged
    // from their arrays (index_merge.h), less the shares later segments hid. Far cheaper than
    // building it from the catalogue's shares.
    std::shared_ptr<const ShareIndex> merged() const;
    // The same index handed to `out` as the merge makes it (merge_output.h): for a new base
    // written straight into its snapshot (snapshot_writer.h), never held whole in memory.
    void merge_into(MergeOutput& out) const;

    std::uint64_t position() const { return position_; }
    // The last change applied, with its stamp: which history of the catalogue this version holds.
    HistoryMark mark() const { return {position_, stamp_}; }
    std::uint64_t base_position() const { return base_position_; }
    // Identities touched since the base was built: what a new base would take off the overlay.
    std::size_t overlay_size() const;
    std::size_t base_share_count() const { return base_->share_count(); }

    struct Segment {
        IdentitySet touched;
        ShareIndex index;
        IdentityFilter touched_filter;  // of `touched`: most shares it did not touch cost one word's test
    };

private:
    // A match: its source and rank there, and its score when the order is by relevance.
    struct Found {
        std::uint32_t source = 0;
        ShareIndex::Rank rank = 0;
        RelevanceScore score = 0;
        std::uint64_t size = 0;  // the share's, kept here so that ordering reads no index
    };
    // The first `wanted` visible matches of any of the spellings (each a key's words), in size
    // order (query.descending), scored when the query's order is relevance.
    std::vector<Found> matches_of(const std::vector<std::vector<KeyWord>>& spellings, const SearchQuery& query,
                                  std::uint64_t wanted, std::chrono::steady_clock::time_point deadline) const;
    std::vector<Found> ordered_matches(const std::vector<KeyWord>& words, const SearchQuery& query,
                                       std::uint64_t wanted, std::chrono::steady_clock::time_point deadline) const;
    SearchResult result_of(const std::vector<std::vector<KeyWord>>& spellings, const SearchQuery& query,
                           std::chrono::steady_clock::time_point deadline) const;
    // The spellings of a fallback for `words` that found nothing; empty when it has none.
    std::vector<std::vector<KeyWord>> fallback_spellings(MatchKind kind, const std::vector<KeyWord>& words,
                                                         const SearchQuery& query,
                                                         std::chrono::steady_clock::time_point deadline) const;
    bool before(const Found& a, const Found& b, bool descending) const;
    // Each match's relevance to the key's words.
    void score(std::vector<Found>& matches, const std::vector<KeyWord>& words) const;
    // Source 0 is the base, source i > 0 the segment i - 1.
    const ShareIndex& source_index(std::size_t source) const;
    std::vector<ShareIndex::Rank> visible_matches(std::size_t source, const std::vector<KeyWord>& words,
                                                  const SearchQuery& query, std::uint64_t wanted,
                                                  std::optional<std::uint64_t> last_size,
                                                  std::chrono::steady_clock::time_point deadline) const;
    bool hidden_after(std::size_t source, ShareIndex::Rank rank) const;
    // The base and the segments, oldest first, as a merge takes them, and the shares of each
    // that a later segment hid.
    std::vector<const IndexParts*> merge_sources() const;
    std::vector<std::vector<bool>> hidden_in(const std::vector<const IndexParts*>& sources) const;
    // `ranks` of the source less those hidden_after says are hidden, in their order.
    void drop_hidden(std::size_t source, std::vector<ShareIndex::Rank>& ranks) const;

    std::shared_ptr<const ShareIndex> base_;
    std::uint64_t base_position_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t stamp_ = 0;
    std::vector<std::shared_ptr<const Segment>> segments_;  // oldest first
};

// How many changes a version may lay over its base before a new base is due: `least`, or half
// the base's shares, whichever is more. Fewer make new bases too often (each merges every
// share: at a quarter, new bases took twice the time); more make the overlay, which every
// search consults, deeper.
inline std::uint64_t most_laid_over(std::size_t base_share_count, std::uint64_t least)
{
    return std::max<std::uint64_t>(least, base_share_count / 2);
}

// The version searches use now. Any thread may read it while one writer publishes.
class PublishedIndex {
public:
    std::shared_ptr<const LiveIndex> current() const { return current_.load(); }
    // Makes `version` current. The version it replaces is kept until take_unused hands it back,
    // so that a search never frees an index (freeing a replaced base takes milliseconds). One
    // thread at a time publishes and takes.
    void publish(std::shared_ptr<const LiveIndex> version);
    // The replaced versions no search holds any more, for the caller to free where it costs
    // no one a wait.
    std::vector<std::shared_ptr<const LiveIndex>> take_unused();

private:
    std::atomic<std::shared_ptr<const LiveIndex>> current_;
    std::vector<std::shared_ptr<const LiveIndex>> replaced_;
};

}  // namespace cumulo::server
