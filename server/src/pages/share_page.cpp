/*
 * Builds the HTML main section of a share's page and of error pages, each handed to html_answer in
 * a PageParts with its title and description. share_page and error_page both end with
 * similar_form, a search box filled with a key. For a share, similar_key cuts its name down to a
 * likely search. For a refused request, refused_key recovers the key from the raw query. Names and
 * keys are escaped before they go into the markup.
 */
#include "pages/share_page.h"

#include "pages/html_text.h"
#include "http/query_string.h"
#include "pages/page_layout.h"
#include "pages/search_page.h"

#include <array>

namespace cumulo::server {

namespace {

// Compares bytes. Every byte of a multibyte UTF-8 character is 0x80 or above, so it never counts
// as a digit, whether char is signed or not.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text)
{
    // Strips spaces and hyphens from both ends; other whitespace stays. A text made only of spaces
    // and hyphens becomes empty.
    while (!text.empty() && (text.front() == ' ' || text.front() == '-'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '-'))
        text.remove_suffix(1);
    return text;
}

// The small search form of the share and error pages.
std::string similar_form(std::string_view heading, std::string_view key)
{
    std::string html = "<section class=\"similar\" aria-labelledby=\"similar-heading\"><h2 id=\"similar-heading\">";
    html += heading;
    html += "</h2>\n<form class=\"search compact\" action=\"/\" method=\"get\" role=\"search\">"
            "<label class=\"key-label\" for=\"key\">关键词</label><div class=\"bar\">"
            "<input id=\"key\" name=\"key\" type=\"search\" data-search-box autocomplete=\"off\" "
            "spellcheck=\"false\" enterkeyhint=\"search\" maxlength=\"" + std::to_string(max_key_characters)
            + "\" data-max-bytes=\"" + std::to_string(max_key_bytes) + "\" value=\"";
    // The key is escaped as an attribute value, so a quote in it cannot end the value attribute.
    html += html_escaped_value(key);
    html += "\"><button type=\"submit\">搜索</button></div></form>\n</section>\n";
    return html;
}

std::string_view status_headline(int status)
{
    switch (status) {
    case 404: return "找不到这个页面";
    case 414: return "搜索地址太长";
    case 503: return "服务正忙，请稍后再试";
    // Codes without their own headline: 500 and above read as a service fault, everything below as
    // a bad request.
    default: return status >= 500 ? "服务出了点问题" : "无法处理这个请求";
    }
}

// What a refused request's page tells its reader: what happened, in words that need no
// knowledge of HTTP, and what to do.
std::string refusal_detail(int status)
{
    switch (status) {
    case 404: return "这个地址上没有页面：可能是链接有误，或页面已被移走。";
    case 405: return "这个地址只能打开浏览，不能提交内容。";
    case 413: return "打开页面的请求不应带有内容，请直接打开页面。";
    case 414:
        // The same constants set the form's maxlength and data-max-bytes, so this message matches
        // what the box allows.
        return "关键词最多 " + std::to_string(max_key_bytes) + " 字节（" + std::to_string(max_key_characters)
               + " 个汉字）。下面的搜索框里保留了关键词的前一部分，请缩短后再搜索。";
    case 421: return "这个服务不接受以这个网址访问：请使用服务自己的地址打开。";
    case 431: return "浏览器发来的请求头太大：请清除本站的 Cookie 后再试。";
    case 503: return "服务正忙，或这次搜索没能及时完成：请稍后再试，或换个更具体的关键词。";
    default:
        return status >= 500 ? "服务内部出错，请稍后再试。" : "浏览器发来的请求不完整或格式不对：请回到首页重新搜索。";
    }
}

// The key a refused request carried, cut to the bound and to whole characters: the query as
// far as it arrived (a target too long arrives in part, perhaps cut inside an escape).
std::string refused_key(std::string_view raw_query)
{
    // An escape is '%' and two hex digits, so a '%' within the last two bytes was cut off and the
    // query ends before it: "key=ab%E" has its '%' two bytes from the end and becomes "key=ab".
    if (std::size_t percent = raw_query.rfind('%'); percent != std::string_view::npos && raw_query.size() - percent < 3)
        raw_query = raw_query.substr(0, percent);
    QueryPairs pairs = split_query(raw_query);
    // The first key pair wins; a query without one leaves the box empty.
    for (const auto& [name, value] : pairs.pairs) {
        if (name != "key")
            continue;
        return key_cut_to_bound(value);
    }
    return {};
}

}  // namespace

std::string similar_key(std::string_view name)
{
    std::string_view stem = name;
    // Only a dot that is not the first byte and has at most five bytes after it marks an
    // extension: "a.mp4" loses ".mp4", while ".mp4" alone keeps its dot.
    if (std::size_t dot = stem.rfind('.'); dot != std::string_view::npos && stem.size() - dot <= 6 && dot > 0)
        stem = stem.substr(0, dot);
    std::string_view rest = trimmed(stem);
    // A leading 【tag】 is dropped with its brackets; a 【 with no closing 】 is left in place.
    if (rest.starts_with("【")) {
        if (std::size_t end = rest.find("】"); end != std::string_view::npos)
            rest = trimmed(rest.substr(end + std::string_view("】").size()));
    }
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits]))
        ++digits;
    // Digits count as a year only when 年 follows them at once; otherwise they stay, and the next
    // step cuts the key at them.
    if (digits > 0 && rest.substr(digits).starts_with("年"))
        rest = trimmed(rest.substr(digits + std::string_view("年").size()));
    static constexpr std::array<std::string_view, 10> stops = {"_", "(", "（", "【", "[", " - ", "第", " 全", " Lecture", " 电影版"};
    std::size_t cut = rest.size();
    // The key ends at the first ASCII digit or the first stop string, whichever comes first; an
    // absent stop gives npos, which min ignores.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (is_digit(rest[i])) {
            cut = std::min(cut, i);
            break;
        }
    }
    for (std::string_view stop : stops)
        cut = std::min(cut, rest.find(stop));
    std::string_view key = trimmed(rest.substr(0, cut));
    // Sizes are bytes, so one Chinese character (three bytes) is enough. Traced: "三体第12集 高清.mp4"
    // loses ".mp4", then 第 at byte 6 comes before the digit at byte 9, leaving "三体". When less
    // than two bytes remain, the trimmed name without its extension is used.
    return std::string(key.size() >= 2 ? key : trimmed(stem));
}

HttpAnswer share_page(const Share& share)
{
    std::string address = share_path(share);
    PageParts parts;
    parts.title = share.name;
    parts.description = "分享的" + std::string(chinese_type_word(share.type)) + "：" + share.name + "，" + size_text(share.size);
    // html refers into parts.main_html, so every append below builds the page's main section
    // directly.
    std::string& html = parts.main_html;
    html = "<p class=\"back\"><a href=\"/\" data-back>← 返回搜索</a></p>\n<article class=\"share\">\n<h1><bdi>";
    html += html_escaped(share.name);
    html += "</bdi></h1>\n<dl class=\"facts\">\n<dt>资源类型</dt><dd>";
    html += chinese_type_word(share.type);
    html += "</dd>\n<dt>资源大小</dt><dd>";
    html += size_text(share.size);
    // The exact byte count is added only from 1024 bytes up.
    if (share.size >= 1024)
        html += "<span class=\"bytes\">（" + grouped_digits(share.size) + " 字节）</span>";
    html += "</dd>\n<dt>分享者</dt><dd>用户 " + std::to_string(share.uk) + "</dd>\n";
    html += "<dt><label for=\"share-address\">分享地址</label></dt><dd><div class=\"copy\">"
            "<input id=\"share-address\" readonly value=\"";
    html += html_escaped(address);
    html += "\"><button id=\"copy-address\" type=\"button\" hidden>复制地址</button></div>"
            "<p id=\"copy-note\" class=\"note\" role=\"status\"></p></dd>\n</dl>\n</article>\n";
    html += similar_form("搜索相似名称", similar_key(share.name));
    return html_answer(200, parts);
}

HttpAnswer error_page(int status, std::string_view detail, std::string_view key)
{
    PageParts parts;
    parts.title = std::string(status_headline(status));
    parts.description = parts.title;
    // Title, description and heading all use the status's headline; the number itself is shown
    // above the heading.
    parts.main_html = "<article class=\"share missing\">\n<p class=\"code\">" + std::to_string(status) + "</p>\n<h1>";
    parts.main_html += status_headline(status);
    parts.main_html += "</h1>\n<p>" + html_escaped(detail) + "</p>\n<p><a href=\"/\">回到搜索首页</a></p>\n</article>\n";
    parts.main_html += similar_form("搜索分享资源", key);
    return html_answer(status, parts);
}

HttpAnswer refusal_page(int status, std::string_view raw_query)
{
    // The detail comes from the status alone; only the key comes from the request.
    return error_page(status, refusal_detail(status), refused_key(raw_query));
}

}  // namespace cumulo::server
