// The pieces of the pages that need no server: escaping, addresses, the search page's
// request, its highlights and its status line, the similar-names key.
#include "pages/highlights.h"
#include "pages/html_text.h"
#include "pages/search_page.h"
#include "pages/share_page.h"

#include <gtest/gtest.h>

namespace cumulo::server {
namespace {

// Escaping covers all five characters that can open markup or close an attribute (< > " ' &). An
// existing entity such as "&amp;" is escaped again into "&amp;amp;", so input is never taken as
// already escaped.
TEST(PageText, EscapesEveryMarkupCharacterAndEncodesAddresses)
{
    EXPECT_EQ(html_escaped(R"x(<img src=x onerror="a('b')">&amp;)x"),
              "&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;amp;");
    // Multibyte UTF-8, here CJK and an emoji, passes through byte for byte; only markup characters
    // and controls change.
    EXPECT_EQ(html_escaped("三体 🎬"), "三体 🎬");
    // The length-5 constructor keeps the embedded NUL, which a plain literal would end at. Both
    // the invalid 0xFF byte and the NUL come out as U+FFFD, while the '<' between them is still
    // escaped.
    EXPECT_EQ(html_escaped(std::string("a\xFF<\0b", 5)), "a\uFFFD&lt;\uFFFDb");  // written by other tools
    // Only letters, digits and ~ . _ - stay as they are. A space becomes %20 rather than '+', '/',
    // '&' and '=' are escaped, and the CJK character goes out as its three UTF-8 bytes, each
    // percent-escaped.
    EXPECT_EQ(query_encoded("a b&c=d/三~._-"), "a%20b%26c%3Dd%2F%E4%B8%89~._-");
}

// A name that reorders or hides its own text shows what it holds; in a box the user sends
// again, the controls are left out.
TEST(PageText, ShowsTheControlsThatWouldHideOrReorderText)
{
    // text is the input, shown what html_escaped makes of it, value what html_escaped_value makes
    // of it for an input box.
    struct Case {
        std::string text, shown, value;
    };
    // The cases cover a bidi override, isolates and a mark, a zero-width space, a byte-order mark,
    // C0 controls (newline, ESC) and the C1 control U+0085. html_escaped turns each control into a
    // visible ‹U+XXXX› with four uppercase hex digits; html_escaped_value drops it and joins the
    // rest. In the fifth case Â and U+0085 must be read as two characters, only the second of them
    // a control.
    const Case cases[] = {
        {"zqx5 \u202Eexe.txt", "zqx5 ‹U+202E›exe.txt", "zqx5 exe.txt"},
        {"a\u2066b\u2069c\u200Fd", "a‹U+2066›b‹U+2069›c‹U+200F›d", "abcd"},
        {"pay\u200Bpal\uFEFF", "pay‹U+200B›pal‹U+FEFF›", "paypal"},
        {"line\nbreak\x1b[31m", "line‹U+000A›break‹U+001B›[31m", "linebreak[31m"},
        {"\u00C2\u0085", "Â‹U+0085›", "Â"},
        {"שלום 三体", "שלום 三体", "שלום 三体"},  // right-to-left letters are not controls
    };
    for (const Case& c : cases) {
        // Streaming c.text into the message names the failing case.
        EXPECT_EQ(html_escaped(c.text), c.shown) << c.text;
        EXPECT_EQ(html_escaped_value(c.text), c.value) << c.text;
    }
}

TEST(PageText, SizesInChineseBelowAKilobyteAndAsTheWindowAbove)
{
    // Below 1024 the count is written whole with the Chinese byte unit.
    EXPECT_EQ(size_text(0), "0 字节");
    EXPECT_EQ(size_text(532), "532 字节");
    EXPECT_EQ(size_text(1023), "1023 字节");
    // From 1024 up the size is divided by powers of 1024 and cut, not rounded, to two decimals:
    // 2400016 / 1048576 = 2.2888…, shown as 2.28 MB, and 5368709120 = 5 × 1024³ gives 5.00 GB.
    EXPECT_EQ(size_text(1024), "1.00 KB");
    EXPECT_EQ(size_text(2400016), "2.28 MB");
    EXPECT_EQ(size_text(5368709120ull), "5.00 GB");
    // A comma goes after every three digits counted from the right, so 999 takes none and 1000
    // takes one.
    EXPECT_EQ(grouped_digits(5368709120ull), "5,368,709,120");
    EXPECT_EQ(grouped_digits(999), "999");
    EXPECT_EQ(grouped_digits(1000), "1,000");
}

TEST(PageText, ShareAddressesAreTheWindows)
{
    // Share fields here run name, type, size, shareid, code, uk. With an empty code the address
    // takes the numeric form, uk first and then shareid.
    Share numeric{"n", ShareType::file, 1, 1000000123, "", 42};
    // With a code and shareid 0, the address is the short /s/ form holding the code as it is.
    Share coded{"c", ShareType::file, 1, 0, "aB_-9", 42};
    EXPECT_EQ(share_path(numeric), "/share/link?uk=42&shareid=1000000123");
    EXPECT_EQ(share_path(coded), "/s/aB_-9");
}

TEST(SearchPageRequest, ReadsTheFormsAddress)
{
    // Short aliases keep the case table on one line per case.
    constexpr PageOrder relevance = PageOrder::relevance, smallest = PageOrder::size_ascending,
                        largest = PageOrder::size_descending;
    struct Case {
        std::string query;
        SearchPageRequest request;
        // refused means the parse must fill error. The expected request then holds only the key
        // the parse must still keep.
        bool refused = false;
    };
    // '+' decodes to a space, and the key is trimmed, so "+Linux++" reads as "Linux". sort=size is
    // ascending, and desc=t turns it descending. desc is ignored under relevance, and desc=yes
    // counts as not "t". Unknown parameters are ignored, and a page is accepted only from 1 to
    // 500.
    const Case cases[] = {
        {"", {}},
        {"key=%E4%B8%89%E4%BD%93&in=&sort=relevance", {"三体", std::nullopt, relevance, 1}},
        {"key=+Linux++&in=folder&sort=size-desc&page=3", {"Linux", ShareType::folder, largest, 3}},
        {"key=a&sort=size", {"a", std::nullopt, smallest, 1}},
        {"key=a&sort=size&desc=t", {"a", std::nullopt, largest, 1}},  // as the API writes it
        {"key=a&sort=relevance&desc=t", {"a", std::nullopt, relevance, 1}},
        {"key=a&sort=&desc=t", {"a", std::nullopt, largest, 1}},
        {"key=a", {"a", std::nullopt, relevance, 1}},
        // Addresses made before the relevance order always carried desc: they keep the size order.
        {"key=a&in=&desc=f", {"a", std::nullopt, smallest, 1}},
        {"key=a&in=file&desc=t&page=2", {"a", ShareType::file, largest, 2}},
        {"key=a&desc=yes&other=1", {"a", std::nullopt, smallest, 1}},
        {"key=a&key=b&page=2&page=9", {"a", std::nullopt, relevance, 2}},  // a form never repeats one: the first counts
        {"key=a&page=500", {"a", std::nullopt, relevance, 500}},
        {"key=a&sort=name", {"a"}, true},
        {"key=a&page=501", {"a"}, true},
        {"key=a&page=0", {"a"}, true},
        {"key=a&page=-1", {"a"}, true},
        {"key=a&in=video", {"a"}, true},
        {"key=%FF", {}, true},
        {"key=%", {}, true},
        {"key=" + std::string(max_key_bytes + 1, 'x'), {std::string(max_key_bytes, 'x')}, true},  // kept, cut
    };
    for (const Case& c : cases) {
        ParsedSearchPage parsed = parse_search_page(c.query);
        // A refusal is judged only by a non-empty error, which the message prints.
        EXPECT_EQ(!parsed.error.empty(), c.refused) << c.query << ": " << parsed.error;
        // The whole request is compared only for accepted parses; for refused ones the cases fix
        // nothing beyond the key.
        if (!c.refused)
            EXPECT_EQ(parsed.request, c.request) << c.query;
        // The key is checked even on refusal: bad escapes leave it empty, and an overlong key is
        // cut to max_key_bytes.
        EXPECT_EQ(parsed.request.key, c.request.key) << c.query;
    }
}

TEST(SearchPageRequest, AsksForThePageInItsOrderAndReachesTheDeepestRow)
{
    SearchPageRequest first{"k", ShareType::album, PageOrder::size_descending, 1};
    SearchQuery query = search_query_of(first);
    // Page 1 starts at row 0 and asks for exactly one page of rows.
    EXPECT_EQ(query.start, 0u);
    EXPECT_EQ(query.limit, rows_per_page);
    EXPECT_EQ(query.type, ShareType::album);
    // size_descending maps to the size order plus descending=true; the direction lives only in
    // that flag.
    EXPECT_EQ(query.order, SearchOrder::size);
    EXPECT_TRUE(query.descending);

    SearchPageRequest last{"k", std::nullopt, PageOrder::relevance, last_page};
    query = search_query_of(last);
    // In the page tests below, page 500 shows rows 9,981–10,000.
    EXPECT_EQ(query.start + query.limit, max_window) << "the last page stops at the service's cap";
    EXPECT_EQ(query.order, SearchOrder::relevance);
    // size_ascending also maps to the size order, so the two size orders differ only in
    // descending.
    EXPECT_EQ(search_query_of({"k", std::nullopt, PageOrder::size_ascending, 1}).order, SearchOrder::size);

    // Page 1 leaves page= out of the address, and in= is written even when empty.
    EXPECT_EQ(search_address(first), "/?key=k&in=album&sort=size-desc");
    EXPECT_EQ(search_address({"a&b 三", std::nullopt, PageOrder::relevance, 7}),
              "/?key=a%26b%20%E4%B8%89&in=&sort=relevance&page=7");
    // The address reads back as the same request, in every order.
    for (PageOrder order : {PageOrder::relevance, PageOrder::size_ascending, PageOrder::size_descending})
        for (SearchPageRequest request : {first, last}) {
            // The request is a copy, so setting its order leaves first and last unchanged for the
            // next round.
            request.order = order;
            std::string address = search_address(request);
            // substr(2) drops the leading "/?", because the parser takes only the query string.
            EXPECT_EQ(parse_search_page(address.substr(2)).request, request) << address;
        }
}

TEST(Highlights, MarkWhereTheFoldedNameHoldsAWord)
{
    struct Case {
        std::string name;
        std::vector<std::string> words;  // folded, as a search answers them
        std::string html;
    };
    // Names are folded for matching: traditional characters, full-width letters, case, leading
    // zeros and a ligature all fold. The marks still wrap the original characters, so "01" matches
    // "1" both times in "第01集 S01E02" but "02" does not. Overlapping or touching matches merge
    // into one mark.
    const Case cases[] = {
        {"三體 全集.mkv", {"三体"}, "<mark>三體</mark> 全集.mkv"},
        {"Ｐｙｔｈｏｎ入门.pdf", {"python"}, "<mark>Ｐｙｔｈｏｎ</mark>入门.pdf"},
        {"第01集.mp4", {"第1集"}, "<mark>第01集</mark>.mp4"},
        {"第01集 S01E02", {"1"}, "第<mark>01</mark>集 S<mark>01</mark>E02"},
        {"Harry.Potter.2001", {"potter", "2001"}, "Harry.<mark>Potter</mark>.<mark>2001</mark>"},
        {"Adobe 軟體下載", {"软件"}, "Adobe <mark>軟體</mark>下載"},    // a regional word, marked whole
        {"ﬁle list", {"file"}, "<mark>ﬁle</mark> list"},                  // one character folded to two
        {"<b>电影</b> & \"原声\"", {"电影", "原声"}, "&lt;b&gt;<mark>电影</mark>&lt;/b&gt; &amp; &quot;<mark>原声</mark>&quot;"},
        {"电影 <电影>", {"电影"}, "<mark>电影</mark> &lt;<mark>电影</mark>&gt;"},
        {"三体电影", {"三体", "体电"}, "<mark>三体电</mark>影"},           // overlapping: one mark
        {"三体电影", {"三体", "电影"}, "<mark>三体电影</mark>"},           // touching: one mark
        {"bulk\xFF item", {"item"}, "bulk\uFFFD <mark>item</mark>"},
        {"nothing here", {"电影"}, "nothing here"},
        {"no words & all", {}, "no words &amp; all"},
    };
    for (const Case& c : cases) {
        // The name is escaped before the marks go in, so the mark tags are the only raw markup in
        // the result.
        std::string html = highlighted_name(c.name, c.words);
        EXPECT_EQ(html, c.html) << c.name;
        // Without its marks it is the escaped name: nothing lost, nothing unescaped.
        std::string unmarked = html;
        // Every opening and closing tag is erased by repeated find, so nested or repeated marks
        // are all removed.
        for (std::string_view tag : {"<mark>", "</mark>"})
            for (std::size_t at; (at = unmarked.find(tag)) != std::string::npos;)
                unmarked.erase(at, tag.size());
        // Equality with html_escaped shows the marks only insert tags and never change or drop the
        // name's text.
        EXPECT_EQ(unmarked, html_escaped(c.name)) << c.name;
    }
}

// The status line and the links around the rows, from hand-made results.
TEST(SearchPage, TellsTheCountTheFallbackAndTheWayOn)
{
    // Row i is named with its number, has size 1000+i, shareid 10+i and uk 1, so its link is
    // /share/link?uk=1&shareid=(10+i).
    auto rows = [](std::size_t count) {
        std::vector<Share> shares;
        for (std::size_t i = 0; i < count; ++i)
            shares.push_back({"三體 第" + std::to_string(i) + "集", ShareType::file, 1000 + i, 10 + i, "", 1});
        return shares;
    };
    auto result = [&](std::size_t shown, std::uint64_t total, bool at_least = false,
                      MatchKind matched = MatchKind::exact) {
        // Fields in order: rows shown, total found, whether the total is only a lower bound, match
        // kind, and the folded words to highlight.
        return SearchResult{rows(shown), total, at_least, matched, {"三体"}};
    };
    constexpr PageOrder relevance = PageOrder::relevance;
    struct Case {
        std::string what;
        SearchPageRequest request;
        SearchResult result;
        // The count from the wider, untyped query, or empty when none was asked.
        std::optional<SearchResult> every_type;
        std::vector<std::string> shown, absent;
    };
    // Worked counts at 20 rows per page: 5840 rows make 292 pages and page 2 shows 21–40, while
    // 250 rows make 13 pages. Page 500 with an at-least total gets no next link, no page total and
    // no last-page link. A pinyin or typo match replaces the plain "found" wording, and a typed
    // search that found nothing names the untyped count.
    const Case cases[] = {
        {"one page", {"三体", std::nullopt, relevance, 1}, result(3, 3), {},
         {"“<bdi>三体</bdi>”：找到 3 个资源。</p>",
          "<a href=\"/share/link?uk=1&amp;shareid=10\"><bdi><mark>三體</mark> 第0集</bdi></a>",
          "<caption class=\"visually-hidden\">“<bdi>三体</bdi>”的搜索结果，第 1 页</caption>"},
         {"<nav", "；第 1 页"}},
        {"thousands", {"三体", std::nullopt, relevance, 2}, result(20, 5840), {},
         {"“<bdi>三体</bdi>”：找到 5,840 个资源；第 2 页，第 21–40 个。", "第 2 页，共 292 页",
          "<a data-nav href=\"/?key=%E4%B8%89%E4%BD%93&amp;in=&amp;sort=relevance&amp;page=292\">最后一页</a>",
          "rel=\"prev\" href=\"/?key=%E4%B8%89%E4%BD%93&amp;in=&amp;sort=relevance\"",
          "rel=\"next\" href=\"/?key=%E4%B8%89%E4%BD%93&amp;in=&amp;sort=relevance&amp;page=3\""},
         {}},
        {"more than counted", {"三体", std::nullopt, relevance, 500}, result(20, 10000, true), {},
         {"找到 10,000 个以上的资源，请缩小关键词范围；第 500 页，第 9,981–10,000 个。", "只能翻到前 10,000 个资源",
          "rel=\"prev\""},
         {"rel=\"next\"", "共 500 页", "最后一页"}},
        {"more than the pages reach", {"三体", std::nullopt, relevance, 500}, result(20, 10840), {},
         {"找到 10,840 个资源；第 500 页", "只能翻到前 10,000 个资源", "rel=\"prev\""}, {"rel=\"next\"", "共 500 页"}},
        {"past the last page", {"三体", std::nullopt, relevance, 14}, result(0, 250), {},
         {"“<bdi>三体</bdi>”：找到 250 个资源，只有 13 页，没有第 14 页。",
          "<a data-nav href=\"/?key=%E4%B8%89%E4%BD%93&amp;in=&amp;sort=relevance&amp;page=13\">回到最后一页（第 13 页）</a>"},
         {"<table", "page=15", "rel=\"prev\""}},
        {"pinyin", {"santi", std::nullopt, relevance, 1}, result(2, 2, false, MatchKind::pinyin), {},
         {"<strong>没有完全匹配“<bdi>santi</bdi>”的资源；以下按拼音找到。</strong>共 2 个资源。", "<mark>三體</mark>"}, {"找到 2"}},
        {"typo, escaped", {"<Pyhton>", std::nullopt, relevance, 1}, result(1, 1, false, MatchKind::typo), {},
         {"<strong>没有完全匹配“<bdi>&lt;Pyhton&gt;</bdi>”的资源；以下是拼写相近的结果。</strong>共 1 个资源。"}, {"<Pyhton>"}},
        {"none of the type, some of others", {"三体", ShareType::album, PageOrder::size_descending, 1}, result(0, 0),
         result(0, 12),
         {"没有找到名称含有“<bdi>三体</bdi>”的相册。",
          "不限类型可以找到 12 个资源：<a data-nav href=\"/?key=%E4%B8%89%E4%BD%93&amp;in=&amp;sort=size-desc\">在全部类型中搜索</a>"},
         {"的资源。", "<table"}},
        {"none of any type", {"三体", ShareType::album, relevance, 1}, result(0, 0), result(0, 0),
         {"没有找到名称含有“<bdi>三体</bdi>”的资源。"}, {"不限类型", "<table"}},
        {"nothing without a type", {"三体", std::nullopt, relevance, 3}, result(0, 0), {},
         {"没有找到名称含有“<bdi>三体</bdi>”的资源。"}, {"回到", "<table"}},
    };
    for (const Case& c : cases) {
        // Only the body is checked here, as plain substrings.
        std::string body = search_page(c.request, c.result, c.every_type).body;
        for (const std::string& text : c.shown)
            EXPECT_NE(body.find(text), std::string::npos) << c.what << " lacks " << text << ":\n" << body;
        for (const std::string& text : c.absent)
            EXPECT_EQ(body.find(text), std::string::npos) << c.what << " has " << text << ":\n" << body;
    }
}

// A name or key that would reorder its neighbours reaches neither the rows, the title nor the box raw.
TEST(SearchPage, ShowsABidiNameAsItIs)
{
    const std::string name = "zqx5 \u202Eexe.txt";
    SearchResult result{{{name, ShareType::file, 1, 10, "", 1}}, 1, false, MatchKind::exact, {"zqx5"}};
    std::string page = search_page({"zqx5 \u202E", std::nullopt, PageOrder::relevance, 1}, result).body;
    // No raw U+202E survives anywhere in the page: not in the row, the title or the box.
    EXPECT_EQ(page.find("\u202E"), std::string::npos) << page;
    EXPECT_NE(page.find("<bdi><mark>zqx5</mark> ‹U+202E›exe.txt</bdi>"), std::string::npos) << page;
    EXPECT_NE(page.find("<title>“zqx5 ‹U+202E›”的搜索结果"), std::string::npos) << page;
    // The box value drops the control but keeps the space before it.
    EXPECT_NE(page.find("value=\"zqx5 \">"), std::string::npos) << page;

    // A size of 0 still gets its own row in the share page's details.
    std::string share = share_page({name, ShareType::file, 0, 10, "", 1}).body;
    EXPECT_EQ(share.find("\u202E"), std::string::npos) << share;
    EXPECT_NE(share.find("<h1><bdi>zqx5 ‹U+202E›exe.txt</bdi></h1>"), std::string::npos) << share;
    EXPECT_NE(share.find("<dd>0 字节</dd>"), std::string::npos) << share;
}

// Every refusal a browser can meet reads in Chinese, without the service's inner words, and
// keeps the key it carried, cut to the bound and to whole characters.
TEST(RefusalPage, TellsWhyInChineseAndKeepsTheKey)
{
    // Three times the bound, so the 414 case has to cut it.
    const std::string long_key(max_key_bytes * 3, 'x');
    struct Case {
        int status;
        std::string query, headline, value;
    };
    // For the second 414 case the key decodes to max_key_bytes-1 x's, then the three bytes of one
    // character, then one stray lead byte. The cut at the bound falls inside that character, and
    // the partial character is then dropped, leaving only the x's.
    const Case cases[] = {
        {400, "", "无法处理这个请求", ""},
        {404, "key=%E4%B8%89%E4%BD%93", "找不到这个页面", "三体"},
        {405, "", "无法处理这个请求", ""},
        {413, "", "无法处理这个请求", ""},
        {414, "key=" + long_key + "&in=", "搜索地址太长", std::string(max_key_bytes, 'x')},
        {414, "key=" + std::string(max_key_bytes - 1, 'x') + "%E4%B8%89%E4", "搜索地址太长",
         std::string(max_key_bytes - 1, 'x')},  // cut inside a character and inside its escape
        {421, "key=a", "无法处理这个请求", "a"},
        {431, "", "无法处理这个请求", ""},
        {503, "key=%E4%B8%89&page=2", "服务正忙，请稍后再试", "三"},
    };
    for (const Case& c : cases) {
        HttpAnswer answer = refusal_page(c.status, c.query);
        // The status given comes back unchanged, whatever the page says.
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find("<h1>" + c.headline + "</h1>"), std::string::npos) << c.status << answer.body;
        EXPECT_NE(answer.body.find("value=\"" + c.value + "\">"), std::string::npos) << c.status << answer.body;
        // These are plain substring checks, so the words may not appear anywhere in the body, not
        // even inside another word.
        for (std::string_view inner : {"uk", "shareid", "request", "HTTP", "Host"})
            EXPECT_EQ(answer.body.find(inner), std::string::npos) << c.status << " says " << inner;
    }
}

TEST(SearchPage, AsksForEveryTypeOnlyWhenTheTypeFoundNothing)
{
    // some has no rows but a total of 4; the decision follows the total, not the rows.
    SearchResult none, some{{}, 4};
    std::optional<SearchQuery> wider = every_type_query_of({"三体", ShareType::album, PageOrder::relevance, 2}, none);
    ASSERT_TRUE(wider);
    EXPECT_EQ(wider->key, "三体");
    // The wider query drops the type, keeps the key, and asks for no rows from row 0, so only its
    // count is used, whatever page was asked for.
    EXPECT_FALSE(wider->type);
    EXPECT_EQ(wider->limit, 0u);
    EXPECT_EQ(wider->start, 0u);
    // A typed search that found something, or a search with no type, never asks for the wider
    // count.
    EXPECT_FALSE(every_type_query_of({"三体", ShareType::album, PageOrder::relevance, 1}, some));
    EXPECT_FALSE(every_type_query_of({"三体", std::nullopt, PageOrder::relevance, 1}, none));
}

TEST(SimilarKey, KeepsTheNamesSubject)
{
    struct Case {
        std::string name, key;
    };
    // In these cases the subject is kept ahead of years, bracketed tags, episode counts, quality
    // words, versions and the extension.
    const Case cases[] = {
        {"三体第12集 高清.mp4", "三体"},
        {"【1080P】三体 全27集", "三体"},
        {"2015年考研英语真题.pdf", "考研英语真题"},
        {"考研英语_真题_v3.pdf", "考研英语"},
        {"The Silent River (2003) 4K.mkv", "The Silent River"},
        {"Linux Lecture 12.pdf", "Linux"},
        {"三体 电影版 高清.mkv", "三体"},
        {"2019", "2019"},                   // nothing left but the number: the name itself
        {"a.pdf", "a"},                     // too short to cut: the stem
        {"<b>坏名字</b>", "<b>坏名字</b>"},   // escaping is the page's job, not this one's
    };
    for (const Case& c : cases)
        EXPECT_EQ(similar_key(c.name), c.key) << c.name;
}

}  // namespace
}  // namespace cumulo::server
