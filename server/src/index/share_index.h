// The search index: every share as the search answers it, its name folded (text/text_folding.h:
// one script, width and letter case, separators as spaces) and, for each character and each pair of adjacent characters, the list of shares
// whose name holds it, one compact list per type (compact_list.h). Its arrays (index_parts.h) are
// either built in memory (share_index_builder.h) or mapped from a snapshot (index_snapshot.h).
// Shares are numbered by their place in size order (equal sizes in the order they went in), and
// every list is kept in that order, so a page in either order is read straight off the lists and
// nothing is ever sorted at query time:
// - a key of one word of one or two characters is answered by one list per type, exactly; the
//   page's first share is found by binary search, whatever `start` is;
// - other keys walk the intersection of the lists of their words' pairs (led by the shortest) in
//   the page's order and check that each candidate's folded name holds every word
//   (key_words.h), stopping as soon as the page is full. A common key
//   fills its page from the first candidates; a rare key has a short list to walk.
#pragma once

#include "index/index_parts.h"
#include "index/key_words.h"
#include "index/search_query.h"
#include "catalogue/share.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace cumulo::server {

class ShareIndex {
public:
    using Rank = cumulo::server::Rank;

    // The shares in the order they went in (which orders shares of equal size); at most
    // 2^32 - 1 of them, each valid (share_problem() empty).
    explicit ShareIndex(std::vector<Share> shares);
    // Arrays that are known to be well formed: made by the builder or checked by the snapshot loader.
    explicit ShareIndex(IndexParts parts);
    // The same, with the Latin words of its folded names (latin_words.h) already gathered, so
    // that no name is read again to make them.
    ShareIndex(IndexParts parts, std::vector<std::string> latin_words);

    // The page the query asks for, in the page's order. Throws SearchDeadlineExceeded
    // (search_deadline.h) when the deadline passes first.
    std::vector<Share> search(const SearchQuery& query, std::chrono::steady_clock::time_point deadline) const;
    // The same page as ranks, for a caller that looks at many matches and keeps few: their
    // numbers are read in place (parts()), and only the kept ones are made shares. With
    // `last_size`, only of the matches no further in the page's order than that size (larger
    // ascending, smaller descending): a caller merging several indexes' pages knows that matches
    // past a size cannot make its page, and the walk stops there.
    std::vector<Rank> search_ranks(const SearchQuery& query, std::chrono::steady_clock::time_point deadline,
                                   std::optional<std::uint64_t> last_size = std::nullopt) const;
    // The same for the words given, in place of the query's key.
    std::vector<Rank> search_ranks(const std::vector<KeyWord>& words, const SearchQuery& query,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::optional<std::uint64_t> last_size = std::nullopt) const;
    Share share_at(Rank rank) const;
    std::string_view name(Rank rank) const;
    std::string_view folded_name(Rank rank) const;

    // How many shares hold the gram (grams.h), of every type.
    std::uint64_t gram_share_count(std::uint64_t gram) const;
    // The distinct runs of four or more Latin letters in the folded names, sorted: the words a
    // misspelt key word may have meant. A small index makes them on first use; a large one on
    // a thread of its own once made (a few seconds at ten million shares), and answers nullptr
    // until then, so that a search never waits for them.
    const std::vector<std::string>* latin_words() const;

    std::size_t share_count() const { return parts_.numbers.size(); }

    // The arrays, for the snapshot writer.
    const IndexParts& parts() const { return parts_; }

    // Whether a search for `key` is read off one list per type (a key of one or two
    // characters), which takes little time however many shares match.
    static bool answers_from_one_list(std::string_view key);

private:
    void place_grams();
    const ListsByType* lists_of(std::uint64_t gram) const;
    // The ranks a search may answer: [first, end).
    struct RankSpan {
        Rank first = 0, end = 0;
        bool holds(Rank rank) const { return rank >= first && rank < end; }
    };
    RankSpan ranks_up_to(std::optional<std::uint64_t> last_size, bool descending) const;
    std::vector<Rank> exact_page(const std::vector<const CompactList*>& lists, const SearchQuery& query,
                                 RankSpan span) const;
    std::vector<Rank> walked_page(const std::vector<std::vector<const CompactList*>>& lists_by_type,
                                  const std::vector<KeyWord>& words,
                                  const SearchQuery& query, RankSpan span,
                                  std::chrono::steady_clock::time_point deadline) const;

    IndexParts parts_;
    std::unordered_map<std::uint64_t, std::uint32_t> gram_places_;  // gram -> its place in parts_.grams
    struct LatinWords {
        std::once_flag made;
        std::atomic<bool> ready = false;
        std::vector<std::string> words;
    };
    std::shared_ptr<LatinWords> latin_words_ = std::make_shared<LatinWords>();
};

}  // namespace cumulo::server
