// The search page at "/": a plain GET form whose address holds the query (key, in, sort,
// page), answered with server-made HTML, so that it works with scripts off and a search can
// be bookmarked. The page's script fetches the same addresses and swaps in their results.
#pragma once

#include "pages/answer.h"
#include "index/search_query.h"
#include "index/search_result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cumulo::server {

inline constexpr unsigned rows_per_page = 20;
// Pages reach as deep as a search may: max_window rows.
inline constexpr std::uint64_t last_page = max_window / rows_per_page;

// The box's maxlength: the characters that always fit in max_key_bytes, as a character of the
// box (a UTF-16 unit) takes at most 3 bytes of UTF-8 (a pair of them 4).
inline constexpr std::size_t max_key_characters = max_key_bytes / 3;

// The page's orders: by relevance (the default), or by size either way.
enum class PageOrder { relevance, size_ascending, size_descending };

struct SearchPageRequest {
    std::string key;  // no blanks around it; empty: the page without results
    std::optional<ShareType> type;
    PageOrder order = PageOrder::relevance;
    std::uint64_t page = 1;  // 1..last_page

    bool operator==(const SearchPageRequest&) const = default;
};

// The first max_key_bytes of `key`, ending where a character ends: what a refusal's box keeps of
// a key too long.
std::string key_cut_to_bound(std::string_view key);

struct ParsedSearchPage {
    SearchPageRequest request;  // what could be read, to fill the form again (a key too long, cut)
    std::string error;          // in Chinese, for the page; empty when the request is sound
};

// The order is read from `sort`: "relevance", "size" (smallest first, or largest first with
// desc=t, as the API writes it) or "size-desc" (largest first); absent or empty, the relevance
// order. An address with `desc` and without `sort` was made before the page had the relevance
// order, when every address carried desc=t or desc=f and the page ordered by size alone: such
// a bookmark keeps its size order (desc=t largest first, any other value smallest first).
ParsedSearchPage parse_search_page(std::string_view raw_query);

// The page's rows; the count that comes with them tells whether a next page exists.
SearchQuery search_query_of(const SearchPageRequest& request);

// The address of a request, as the form writes it: /?key=..&in=..&sort=..[&page=..], the sort
// being the order select's value: relevance, size or size-desc.
std::string search_address(const SearchPageRequest& request);

// When a type was chosen and nothing of that type matched, the same key searched in every
// type, so that the page can tell whether the type filter is what hid the matches; no query
// otherwise (the one further search is made only then).
std::optional<SearchQuery> every_type_query_of(const SearchPageRequest& request, const SearchResult& result);

// `result` as search_query_of asked for it; `every_type` as every_type_query_of asked for it,
// when it asked.
HttpAnswer search_page(const SearchPageRequest& request, const SearchResult& result,
                       const std::optional<SearchResult>& every_type = std::nullopt);
// The form with `request` filled in and the error in place of the results.
HttpAnswer search_page_error(int status, const SearchPageRequest& request, std::string_view error);

}  // namespace cumulo::server
