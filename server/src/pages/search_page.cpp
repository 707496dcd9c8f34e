/*
 * Reads the query string of "/" into a SearchPageRequest, turns that request into a SearchQuery
 * for the index, and turns the SearchResult back into the page. parse_search_page keeps reading
 * after an error, so the form can be refilled beside search_page_error. For a sound request,
 * search_query_of gives the rows' query, and every_type_query_of gives one follow-up count, asked
 * only when a typed search found nothing. search_page takes both results. search_address writes
 * every address the page links to, and its key, in, sort and page are the parameters
 * parse_search_page reads.
 */
#include "pages/search_page.h"

#include "http/query_string.h"
#include "pages/highlights.h"
#include "pages/html_text.h"
#include "pages/page_layout.h"
#include "text/decimal.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>

namespace cumulo::server {

namespace {

// Strips ASCII blanks at both ends, for example "  三体 " gives "三体". A text made only of blanks
// gives an empty view.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

struct TypeChoice {
    std::string_view value;  // the API's word, empty for every type
    std::string_view label;
    std::optional<ShareType> type;
};

// The first choice has no type, so its radio is the one checked when the request has no type
// (nullopt equals nullopt).
constexpr std::array<TypeChoice, 4> type_choices = {{
    {"", "默认", std::nullopt},
    {"album", "相册", ShareType::album},
    {"file", "文件", ShareType::file},
    {"folder", "文件夹", ShareType::folder},
}};

struct OrderChoice {
    std::string_view value;  // the address's sort
    std::string_view label;
    PageOrder order;
};

// These values are both what sort_word writes and what parse_search_page accepts, and the first
// entry is the fallback.
constexpr std::array<OrderChoice, 3> order_choices = {{
    {"relevance", "相关度", PageOrder::relevance},
    {"size", "大小从小到大", PageOrder::size_ascending},
    {"size-desc", "大小从大到小", PageOrder::size_descending},
}};

std::string_view sort_word(PageOrder order)
{
    for (const OrderChoice& choice : order_choices)
        if (choice.order == order)
            return choice.value;
    // Reached only for a value outside the three enumerators.
    return order_choices[0].value;
}

// The search form; `key_autofocus` puts the caret in the box on the page without results.
std::string search_form(const SearchPageRequest& request, bool key_autofocus)
{
    std::string html = "<form class=\"search\" action=\"/\" method=\"get\" role=\"search\">\n"
                       "<label class=\"key-label\" for=\"key\">关键词</label>\n<div class=\"bar\">"
                       "<input id=\"key\" name=\"key\" type=\"search\" data-search-box autocomplete=\"off\" "
                       "spellcheck=\"false\" enterkeyhint=\"search\" placeholder=\"例如：考研英语、三体、Linux\" maxlength=\"";
    // maxlength counts the box's characters, while data-max-bytes passes the real byte bound to
    // the script.
    html += std::to_string(max_key_characters);
    html += "\" data-max-bytes=\"" + std::to_string(max_key_bytes) + "\" aria-describedby=\"key-limit\" value=\"";
    // The hidden controls are dropped here, so sending the form again does not carry a visible
    // escape into the key.
    html += html_escaped_value(request.key);
    html += key_autofocus ? "\" autofocus>" : "\">";
    html += "<button type=\"submit\">搜索</button></div>\n<p id=\"key-limit\" class=\"limit\" aria-live=\"polite\"></p>\n"
            "<div class=\"options\">\n"
            "<fieldset class=\"types\"><legend>资源类型</legend>";
    for (const TypeChoice& choice : type_choices) {
        html += "<label class=\"chip\"><input type=\"radio\" name=\"in\" value=\"";
        html += choice.value;
        html += choice.type == request.type ? "\" checked><span>" : "\"><span>";
        html += choice.label;
        html += "</span></label>";
    }
    html += "</fieldset>\n<div class=\"order\"><label for=\"sort\">排序</label><select id=\"sort\" name=\"sort\">";
    for (const OrderChoice& choice : order_choices) {
        html += "<option value=\"";
        html += choice.value;
        html += choice.order == request.order ? "\" selected>" : "\">";
        html += choice.label;
        html += "</option>";
    }
    html += "</select></div>\n</div>\n<noscript><p class=\"hint\">选好类型或排序后按“搜索”。</p></noscript>\n</form>\n";
    return html;
}

std::string quoted_key(const SearchPageRequest& request)
{
    return "“<bdi>" + html_escaped(request.key) + "</bdi>”";
}

// The size column's title links to the size order: from the relevance order smallest first,
// as the desktop list's first click on a title; from a size order the other way round.
std::string size_heading(const SearchPageRequest& request)
{
    // The copy starts again at page 1, because a new order rearranges every row.
    SearchPageRequest other = request;
    other.page = 1;
    std::string_view sort, arrow, change;
    switch (request.order) {
    case PageOrder::relevance:
        other.order = PageOrder::size_ascending;
        change = "（按大小从小到大排序）";
        break;
    case PageOrder::size_ascending:
        other.order = PageOrder::size_descending;
        sort = "ascending", arrow = " ↑", change = "（改为从大到小）";
        break;
    case PageOrder::size_descending:
        other.order = PageOrder::size_ascending;
        sort = "descending", arrow = " ↓", change = "（改为从小到大）";
        break;
    }
    std::string html = "<th scope=\"col\" class=\"size\"";
    // aria-sort is set only for the size orders; under the relevance order the column is unsorted.
    if (!sort.empty())
        html += " aria-sort=\"" + std::string(sort) + "\"";
    html += "><a data-nav href=\"" + html_escaped(search_address(other)) + "\">资源大小";
    if (!arrow.empty())
        html += "<span aria-hidden=\"true\">" + std::string(arrow) + "</span>";
    html += "<span class=\"visually-hidden\">" + std::string(change) + "</span></a></th>";
    return html;
}

std::string results_table(const SearchPageRequest& request, const SearchResult& result, std::size_t shown)
{
    std::string html = "<div class=\"table-wrap\"><table class=\"results\">\n<caption class=\"visually-hidden\">"
                       + quoted_key(request) + "的搜索结果，第 " + std::to_string(request.page) + " 页</caption>\n<thead><tr>"
                       "<th scope=\"col\" class=\"num\">序号</th><th scope=\"col\" class=\"name\">资源名称</th>"
                       "<th scope=\"col\" class=\"type\">资源类型</th>";
    html += size_heading(request);
    html += "</tr></thead>\n<tbody>\n";
    // Row numbers run on across pages; for example, page 3 starts at 41.
    std::uint64_t first_number = (request.page - 1) * rows_per_page + 1;
    for (std::size_t i = 0; i < shown; ++i) {
        const Share& share = result.page[i];
        html += "<tr><td class=\"num\">" + std::to_string(first_number + i) + "</td><td class=\"name\"><a href=\"";
        html += html_escaped(share_path(share));
        // The name is inside bdi so that a right-to-left name cannot reorder the columns around
        // it.
        html += "\"><bdi>" + highlighted_name(share.name, result.words) + "</bdi></a></td><td class=\"type\">";
        html += chinese_type_word(share.type);
        html += "</td><td class=\"size\">" + size_text(share.size) + "</td></tr>\n";
    }
    html += "</tbody>\n</table></div>\n";
    return html;
}

std::string page_links(const SearchPageRequest& request, const SearchResult& result, std::uint64_t pages)
{
    if (pages <= 1)
        return {};
    std::string html = "<nav class=\"pages\" aria-label=\"翻页\">";
    SearchPageRequest other = request;
    if (request.page > 1) {
        other.page = request.page - 1;
        html += "<a data-nav rel=\"prev\" href=\"" + html_escaped(search_address(other)) + "\">上一页</a>";
    }
    // When the total is only a lower bound or exceeds max_window, the page count is capped rather
    // than real, so "共 N 页" is left out.
    const bool beyond_reach = result.total_at_least || result.total > max_window;
    html += "<span aria-current=\"page\">第 " + std::to_string(request.page) + " 页";
    if (!beyond_reach)
        html += "，共 " + std::to_string(pages) + " 页";
    html += "</span>";
    if (request.page < pages) {
        other.page = request.page + 1;
        html += "<a data-nav rel=\"next\" href=\"" + html_escaped(search_address(other)) + "\">下一页</a>";
    }
    // The last-page link appears only when the last page is not also the next one. For example,
    // page 3 of 5 gets it, and page 4 of 5 gets only the next link.
    if (request.page + 1 < pages) {
        other.page = pages;
        html += "<a data-nav href=\"" + html_escaped(search_address(other)) + "\">最后一页</a>";
    }
    html += "</nav>\n";
    // Shown on the deepest reachable page when more matches exist than the window reaches.
    if (beyond_reach && request.page == pages)
        html += "<p class=\"note\">只能翻到前 " + grouped_digits(max_window) + " 个资源：换个更具体的关键词，能找得更准。</p>\n";
    return html;
}

// How many the search found, as the status line begins: "“三体”：找到 10,840 个资源", or, after
// a fallback, what it was and the count.
std::string found_text(const SearchPageRequest& request, const SearchResult& result)
{
    std::string count = grouped_digits(result.total)
                        + (result.total_at_least ? " 个以上的资源，请缩小关键词范围" : " 个资源");
    // The pinyin and typo fallbacks say that no exact match exists before giving the count of what
    // they found instead.
    switch (result.matched) {
    case MatchKind::pinyin:
        return "<strong>没有完全匹配" + quoted_key(request) + "的资源；以下按拼音找到。</strong>共 " + count;
    case MatchKind::typo:
        return "<strong>没有完全匹配" + quoted_key(request) + "的资源；以下是拼写相近的结果。</strong>共 " + count;
    case MatchKind::exact:
        break;
    }
    return quoted_key(request) + "：找到 " + count;
}

// The page: the form, the status line that screen readers announce, and the results region
// that the script replaces.
HttpAnswer whole_page(int status, const SearchPageRequest& request, std::string_view status_html,
                      std::string_view results_html)
{
    PageParts parts;
    // The title is left unescaped here, because page_document escapes it.
    parts.title = request.key.empty() ? "搜索" : "“" + request.key + "”的搜索结果";
    parts.description = "搜索公开分享的文件、文件夹和相册：按名称查找，按类型筛选，按相关度或大小排序。";
    // Autofocus is set only on the page without results, so a results page does not jump to the
    // box.
    parts.main_html = "<h1>搜索分享资源</h1>\n" + search_form(request, request.key.empty());
    parts.main_html += "<p id=\"result-status\" class=\"status\" role=\"status\" aria-live=\"polite\">";
    parts.main_html += status_html;
    parts.main_html += "</p>\n<section id=\"results\" aria-label=\"搜索结果\">\n";
    parts.main_html += results_html;
    parts.main_html += "</section>\n";
    return html_answer(status, parts);
}

}  // namespace

std::string key_cut_to_bound(std::string_view key)
{
    // Cuts at the byte bound, then drops trailing bytes until the rest is valid UTF-8; for a valid
    // key, this removes at most the three bytes of one cut character.
    key = key.substr(0, max_key_bytes);
    while (!key.empty() && !is_valid_utf8(key))
        key.remove_suffix(1);
    return std::string(key);
}

ParsedSearchPage parse_search_page(std::string_view raw_query)
{
    ParsedSearchPage parsed;
    QueryPairs pairs = split_query(raw_query);
    // A query that cannot be split ends parsing with the default request.
    if (!pairs.error.empty()) {
        parsed.error = "搜索地址无效：" + pairs.error;
        return parsed;
    }
    SearchPageRequest& request = parsed.request;
    std::string error;
    // The first of a repeated parameter counts, as a form never repeats one.
    auto first = [&](std::string_view name) -> const std::string* {
        for (const auto& [given, value] : pairs.pairs)
            if (given == name)
                return &value;
        return nullptr;
    };
    if (const std::string* key = first("key")) {
        // A NUL is refused as well as invalid UTF-8, and in either case the key stays empty.
        if (key->find('\0') != std::string::npos || !is_valid_utf8(*key)) {
            error = "关键词不是有效的 UTF-8 文本。";
        } else if (trimmed(*key).size() > max_key_bytes) {
            request.key = key_cut_to_bound(trimmed(*key));
            error = "关键词太长：最多 " + std::to_string(max_key_bytes) + " 字节（" + std::to_string(max_key_characters)
                    + " 个汉字），请缩短后再搜索。";
        } else {
            request.key = std::string(trimmed(*key));
        }
    }
    // An empty "in" means every type, just like an absent one.
    if (const std::string* in = first("in"); in && !in->empty()) {
        request.type = type_from_word(*in);
        if (!request.type)
            error = "资源类型只能是相册、文件或文件夹。";
    }
    const std::string* sort = first("sort");
    const std::string* desc = first("desc");
    const bool largest_first = desc && *desc == "t";
    // For example, "?desc=f" with no sort gives size_ascending, and "?sort=size&desc=t" gives
    // size_descending.
    if (!sort || sort->empty())
        request.order = !desc ? PageOrder::relevance
                              : largest_first ? PageOrder::size_descending : PageOrder::size_ascending;
    else if (*sort == "relevance")
        request.order = PageOrder::relevance;
    else if (*sort == "size")
        request.order = largest_first ? PageOrder::size_descending : PageOrder::size_ascending;
    else if (*sort == "size-desc")
        request.order = PageOrder::size_descending;
    else
        error = "排序只能是相关度、大小从小到大或大小从大到小。";
    if (const std::string* page = first("page")) {
        // The parse is bounded at last_page, and zero is refused separately. On an error, the page
        // stays at 1.
        std::optional<std::uint64_t> number = parse_decimal_up_to(*page, last_page);
        if (!number || *number == 0)
            error = "页码应在 1 到 " + std::to_string(last_page) + " 之间。";
        else
            request.page = *number;
    }
    // When several parameters are wrong, the last error found is the one kept; the request still
    // holds every field that parsed.
    parsed.error = std::move(error);
    return parsed;
}

SearchQuery search_query_of(const SearchPageRequest& request)
{
    SearchQuery query;
    query.key = request.key;
    query.type = request.type;
    query.order = request.order == PageOrder::relevance ? SearchOrder::relevance : SearchOrder::size;
    query.descending = request.order == PageOrder::size_descending;
    // The offset of the page's first row; for example, page 2 starts at 20.
    query.start = (request.page - 1) * rows_per_page;
    // For a page in 1..last_page, the start is at most max_window minus rows_per_page, so the
    // subtraction cannot wrap and the rows asked for never pass max_window.
    query.limit = static_cast<unsigned>(std::min<std::uint64_t>(rows_per_page, max_window - query.start));
    return query;
}

std::string search_address(const SearchPageRequest& request)
{
    // "in=" and "sort=" are always written, even when in is empty, while page is written only
    // above 1.
    std::string address = "/?key=" + query_encoded(request.key) + "&in=";
    if (request.type)
        address += type_word(*request.type);
    address += "&sort=";
    address += sort_word(request.order);
    if (request.page > 1)
        address += "&page=" + std::to_string(request.page);
    return address;
}

std::optional<SearchQuery> every_type_query_of(const SearchPageRequest& request, const SearchResult& result)
{
    // Only a typed search with a key that found nothing leads to the second search; every other
    // case gives no query.
    if (!request.type || result.total > 0 || request.key.empty())
        return std::nullopt;
    SearchQuery query;
    query.key = request.key;
    query.order = SearchOrder::size;  // only the count is wanted: no row is scored or made
    // A limit of 0 asks for the count alone.
    query.limit = 0;
    return query;
}

HttpAnswer search_page(const SearchPageRequest& request, const SearchResult& result,
                       const std::optional<SearchResult>& every_type)
{
    if (request.key.empty())
        return whole_page(200, request, "输入关键词，按名称搜索公开分享的资源。", "");
    // Rounds up and caps at last_page; for example, a total of 41 gives 3 pages.
    const std::uint64_t pages = std::min<std::uint64_t>((result.total + rows_per_page - 1) / rows_per_page, last_page);
    const std::size_t shown = std::min<std::size_t>(result.page.size(), rows_per_page);
    std::string status;
    std::string results;
    if (result.total == 0) {
        // A typed search that found nothing says "none of this type", and when the untyped search
        // found matches it also links to them on page 1 without the type.
        if (request.type && every_type && every_type->total > 0) {
            // Matches exist, only none of the chosen type: say so, and offer them.
            status = "没有找到名称含有" + quoted_key(request) + "的" + std::string(chinese_type_word(*request.type)) + "。";
            SearchPageRequest every = request;
            every.type.reset();
            every.page = 1;
            results = "<p class=\"elsewhere\">不限类型可以找到 " + grouped_digits(every_type->total)
                      + (every_type->total_at_least ? " 个以上的资源：" : " 个资源：") + "<a data-nav href=\""
                      + html_escaped(search_address(every)) + "\">在全部类型中搜索</a></p>\n";
        } else if (request.type && !every_type) {
            status = "没有找到名称含有" + quoted_key(request) + "的" + std::string(chinese_type_word(*request.type)) + "。";
        } else {
            status = "没有找到名称含有" + quoted_key(request) + "的资源。";
        }
    } else if (shown == 0) {
        // Past the last page: say how many there are, and lead to the last one.
        status = found_text(request, result) + "，只有 " + grouped_digits(pages) + " 页，没有第 "
                 + std::to_string(request.page) + " 页。";
        SearchPageRequest last = request;
        last.page = pages;
        results = "<nav class=\"pages\" aria-label=\"翻页\"><a data-nav href=\"" + html_escaped(search_address(last))
                  + "\">回到最后一页（第 " + std::to_string(pages) + " 页）</a></nav>\n";
    } else {
        status = found_text(request, result);
        if (pages > 1) {
            // For example, page 2 with 20 rows shown gives "第 21–40 个".
            std::uint64_t first = (request.page - 1) * rows_per_page + 1;
            status += "；第 " + std::to_string(request.page) + " 页，第 " + grouped_digits(first) + "–"
                      + grouped_digits(first + shown - 1) + " 个";
        }
        status += "。";
        results = results_table(request, result, shown) + page_links(request, result, pages);
    }
    return whole_page(200, request, status, results);
}

HttpAnswer search_page_error(int status, const SearchPageRequest& request, std::string_view error)
{
    // The error is escaped here, because whole_page inserts the status HTML as it is.
    return whole_page(status, request, html_escaped(error), "");
}

}  // namespace cumulo::server
