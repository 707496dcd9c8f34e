// The service over HTTP, in-process on a free port, against a small hand-made catalogue.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_import.h"
#include "http/answer_encoding.h"
#include "service.h"
#include "text/utf8.h"

#include "served_catalogue.h"
#include "temp_dir.h"

#include <httplib.h>
#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <sstream>

#include <zlib.h>
#include <thread>

namespace cumulo::server {
namespace {

// One element of the API's "list"; every field is compared as the string the JSON carries, size
// included.
struct Row {
    std::string name, type, size, id;
    bool operator==(const Row&) const = default;
};

// Lets gtest print Row values in failure messages.
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << '{' << row.name << ", " << row.type << ", " << row.size << ", " << row.id << '}';
}

// All tests share one catalogue and one server, built once in SetUpTestSuite, and none of them
// writes to it. Each test reads the same rows.
class ApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Suite-wide objects live in static pointers and are deleted in TearDownTestSuite, after
        // the last test of the suite.
        dir_ = new TempDir;
        std::string path = dir_->file("api.sqlite");
        {
            // The Catalogue lives only in this block, so it is gone before the file is opened
            // directly with SQLite below.
            Catalogue catalogue(path);
            std::ostringstream lines;
            // Lines carry either shareid or code, each with the owner uk. The folder's size,
            // 5368709120, does not fit 32 bits, and uk 1019346117 is used again in
            // ServesSharePages.
            lines << R"({"name":"电影合集 高清","type":"folder","size":5368709120,"shareid":101,"uk":9001})" "\n"
                  << R"({"name":"电影原声 album","type":"album","size":314572800,"code":"abcDEF","uk":9002})" "\n"
                  << R"({"name":"电影.mp4","type":"file","size":734003200,"shareid":102,"uk":9001})" "\n"
                  << R"({"name":"Say \"Hi\" \\ path Tab","type":"file","size":12,"shareid":103,"uk":9003})" "\n"
                  << R"({"name":"𠮷野家 🎬 <b>&","type":"file","size":42,"code":"zz_top","uk":9004})" "\n"
                  << R"({"name":"100% 纯净版","type":"file","size":7,"shareid":104,"uk":9003})" "\n"
                  << R"({"name":"wrapped owner","type":"file","size":8,"shareid":105,"uk":1019346117})" "\n";
            // 250 shares named "bulk item NNN" of size NNN, to try the limit and the offset.
            for (int i = 0; i < 250; ++i) {
                char line[160];
                // Item i has size i and shareid 1000 + i, so size order is name order, and the
                // 20th smallest (i = 19) has shareid 1019, as ServesTheSearchPage expects.
                std::snprintf(line, sizeof line,
                              R"({"name":"bulk item %03d","type":"file","size":%d,"shareid":%d,"uk":1})" "\n", i, i,
                              1000 + i);
                lines << line;
            }
            lines << R"({"name":"outside one","type":"file","size":9,"shareid":106,"uk":9005})" "\n"
                  << R"({"name":"outside two","type":"file","size":9,"shareid":107,"uk":9005})" "\n";
            std::istringstream input(lines.str());
            ImportReport report = import_shares(catalogue, input);
            // The message after << is evaluated only on failure, so bad_lines[0] is read only when
            // the list is not empty.
            ASSERT_TRUE(report.bad_lines.empty()) << report.bad_lines[0].number << ": " << report.bad_lines[0].reason;
        }
        // Names as another program may write them: bytes that are not UTF-8 ("outside \xFF\xFE
        // written"), a NUL ("outside nul\0 name") and a tab, which the writes refuse.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // The names are written past import_shares, which would refuse them, and the name set for
        // 103 here holds a real tab.
        ASSERT_EQ(sqlite3_exec(db,
                               "UPDATE shares SET name = CAST(X'6f75747369646520fffe207772697474656e' AS TEXT)"
                               " WHERE shareid = 106;"
                               "UPDATE shares SET name = CAST(X'6f757473696465206e756c00206e616d65' AS TEXT)"
                               " WHERE shareid = 107;"
                               "UPDATE shares SET name = 'Say \"Hi\" \\ path' || char(9) || 'Tab' WHERE shareid = 103;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        // Starting the server only after the edits means it serves the edited names.
        served_ = new ServedCatalogue(path);
        port_ = served_->port;
        ASSERT_GT(port_, 0);
    }

    static void TearDownTestSuite()
    {
        delete served_;
        delete dir_;
    }

    static httplib::Result get(const std::string& target)
    {
        // A new client for each request, so no test depends on a connection another one left open.
        httplib::Client client("127.0.0.1", port_);
        client.set_url_encode(false);  // the targets here are sent exactly as written
        return client.Get(target.c_str());
    }

    // A body that is not an object with a "list" array is recorded as a failure and gives no rows.
    static std::vector<Row> rows_of(const std::string& body)
    {
        rapidjson::Document document;
        document.Parse(body.c_str());
        std::vector<Row> rows;
        if (document.HasParseError() || !document.IsObject() || !document["list"].IsArray()) {
            ADD_FAILURE() << "not an answer: " << body;
            return rows;
        }
        for (const auto& element : document["list"].GetArray())
            rows.push_back({element["name"].GetString(), element["type"].GetString(), element["size"].GetString(),
                            element["idAuk"].GetString()});
        return rows;
    }

    // A non-200 answer gives an empty vector, but ADD_FAILURE still fails the test even where no
    // names are expected.
    static std::vector<std::string> names_for(const std::string& query)
    {
        auto result = get("/api/v1/?" + query);
        std::vector<std::string> names;
        if (!result || result->status != 200) {
            ADD_FAILURE() << query << ": status " << (result ? result->status : -1);
            return names;
        }
        for (const Row& row : rows_of(result->body))
            names.push_back(row.name);
        return names;
    }

    // The same format as the imported names, so bulk(7) is "bulk item 007".
    static std::string bulk(int i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "bulk item %03d", i);
        return name;
    }

    static inline TempDir* dir_ = nullptr;
    static inline ServedCatalogue* served_ = nullptr;
    static inline int port_ = 0;
};

const char* const movie = "%E7%94%B5%E5%BD%B1";  // 电影: two characters, below the trigram index

TEST_F(ApiTest, FiltersAndOrdersBySize)
{
    // Each pair is a query string and the names it must return, in order. Ascending by size, the
    // three matches order as album (314572800), .mp4 (734003200), folder (5368709120).
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {std::string("key=") + movie + "&limit=200&sort=size&desc=f&start=0&in=",
         {"电影原声 album", "电影.mp4", "电影合集 高清"}},
        {std::string("key=") + movie + "&limit=200&sort=size&desc=t&start=0&in=",
         {"电影合集 高清", "电影.mp4", "电影原声 album"}},
        {std::string("key=") + movie + "&in=album", {"电影原声 album"}},
        {std::string("key=") + movie + "&in=file", {"电影.mp4"}},
        {std::string("key=") + movie + "&in=folder", {"电影合集 高清"}},
        {"key=%E5%BD%B1%E5%90%88", {"电影合集 高清"}},                            // 影合: a substring in the middle
        {"key=%E7%94%B5%E5%BD%B1%E5%90%88%E9%9B%86", {"电影合集 高清"}},          // 电影合集, through the index
        {"key=%E9%AB%98%E6%B8%85&in=file", {}},
        {"key=%22Hi%22", {"Say \"Hi\" \\ path\tTab"}},                             // quotes inside the phrase
        {"key=%5C+path", {"Say \"Hi\" \\ path\tTab"}},
        {"key=%25", {"100% 纯净版"}},                                            // LIKE wildcards are literal
        {"key=_", {}},
        {"key=%F0%A0%AE%B7", {"𠮷野家 🎬 <b>&"}},
        {"key=BULK+ITEM&sort=size&desc=t&limit=3", {bulk(249), bulk(248), bulk(247)}},  // letter case does not matter
        {"key=bulk&sort=size&limit=3&start=10", {bulk(10), bulk(11), bulk(12)}},
        {"key=bulk&sort=size&limit=3&start=10&desc=t", {bulk(239), bulk(238), bulk(237)}},
        {"key=bulk&sort=size&start=249", {bulk(249)}},
        {"key=bulk&start=250", {}},
        {"key=bulk&limit=0", {}},
        {"key=nothing+like+this", {}},
    };
    // Each query is appended to its failure message, so a failing case names itself.
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(names_for(query), expected) << query;
}

TEST_F(ApiTest, CapsTheLimitAt200)
{
    // Without a limit, and with one above the cap, the API returns 200 of the 250 matches.
    EXPECT_EQ(names_for("key=bulk").size(), 200u);
    EXPECT_EQ(names_for("key=bulk&limit=1000").size(), 200u);
    // Ascending by size with limit=199, the rows run from size 0 to size 198.
    std::vector<std::string> names = names_for("key=bulk&sort=size&limit=199");
    ASSERT_EQ(names.size(), 199u);
    EXPECT_EQ(names.front(), bulk(0));
    EXPECT_EQ(names.back(), bulk(198));
}

TEST_F(ApiTest, AnswersInEscapedAsciiWithSizesAsDigitsAndIds)
{
    auto result = get("/api/v1/?key=Say&limit=200&sort=size&desc=f&start=0&in=");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body,
              R"({"list":[{"name":"Say \"Hi\" \\ path\tTab","type":"file","size":"12","idAuk":"103|9003"}],)"
              R"("total":{"count":1,"at_least":false},"matched":"exact"})");

    result = get("/api/v1/?key=%F0%A0%AE%B7");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body,
              R"({"list":[{"name":"\ud842\udfb7\u91ce\u5bb6 \ud83c\udfac <b>&","type":"file","size":"42","idAuk":"zz_top|9004"}],)"
              R"("total":{"count":1,"at_least":false},"matched":"exact"})");
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");

    auto rows = rows_of(get(std::string("/api/v1/?key=") + movie + "&sort=size&desc=t")->body);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{"电影合集 高清", "folder", "5368709120", "101|9001"}));
    EXPECT_EQ(rows[2], (Row{"电影原声 album", "album", "314572800", "abcDEF|9002"}));
}

TEST_F(ApiTest, RefusesBadParametersWithJson400)
{
    // Each of these must be refused with status 400 and a JSON object holding an "error" string:
    // no key, an empty key, bad percent escapes, bytes that are not UTF-8, bad numbers and flags,
    // an unknown sort or type, a negative start, and a repeated key.
    for (std::string query : {"", "?limit=5", "?key=", "?key=%ZZ", "?key=%FF", "?key=abc&limit=x", "?key=abc&desc=yes",
                              "?key=abc&sort=name", "?key=abc&start=-1", "?key=abc&in=video", "?key=a&key=b"}) {
        auto result = get("/api/v1/" + query);
        ASSERT_TRUE(result) << query;
        EXPECT_EQ(result->status, 400) << query;
        rapidjson::Document document;
        document.Parse(result->body.c_str());
        EXPECT_TRUE(document.IsObject() && document.HasMember("error") && document["error"].IsString())
            << query << ": " << result->body;
    }
    auto long_key = get("/api/v1/?key=" + std::string(4000, 'a'));
    ASSERT_TRUE(long_key);
    EXPECT_EQ(long_key->status, 400);
    // An unknown API path gets a JSON 404 with this exact body, not the HTML page.
    auto unknown = get("/api/v2/?key=abc");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"error":"no such resource"})");
}

TEST_F(ApiTest, ServesSharePages)
{
    struct Case {
        std::string target;
        int status;
        std::vector<std::string> shown;
    };
    // /share/link finds a share by uk and shareid, /s/ by code. A code is case-sensitive (abcdef
    // is not abcDEF), and a uk that is not the share's owner gives 404. A missing or non-numeric
    // part, or one too large, gives 400. Sizes are shown in binary units: 5368709120 is 5 × 1024³,
    // "5.00 GB", and 314572800 is 300 × 1024², "300 MB". A tab is shown as ‹U+0009›.
    const Case cases[] = {
        {"/share/link?uk=9001&shareid=101", 200, {"<h1><bdi>电影合集 高清</bdi></h1>", "文件夹", "5.00 GB", "5,368,709,120 字节"}},
        {"/share/link?shareid=103&uk=9003", 200, {"Say &quot;Hi&quot; \\ path‹U+0009›Tab", "12 字节"}},
        {"/s/zz_top", 200, {"𠮷野家 🎬 &lt;b&gt;&amp;", "文件"}},
        {"/s/abcDEF", 200, {"电影原声 album", "相册", "300 MB"}},
        {"/share/link?uk=9002&shareid=101", 404, {"这个分享不存在"}},
        {"/s/abcdef", 404, {"这个分享不存在"}},
        {"/s/1abc", 404, {}},
        {"/s/", 404, {}},
        {"/share/link?uk=abc&shareid=101", 400, {}},
        {"/share/link?shareid=101", 400, {}},
        {"/share/link?uk=9001&shareid=99999999999999999999", 400, {}},
        {"/share/link?uk=1019346117&shareid=105", 200, {"wrapped owner"}},
        {"/share/link?uk=18446744074728897733&shareid=105", 400, {}},  // the same uk plus 2^64
    };
    for (const auto& c : cases) {
        auto result = get(c.target);
        ASSERT_TRUE(result) << c.target;
        EXPECT_EQ(result->status, c.status) << c.target;
        // Refusals and misses are HTML as well, since these are pages.
        EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8") << c.target;
        for (const auto& text : c.shown)
            EXPECT_NE(result->body.find(text), std::string::npos) << c.target << " lacks " << text << ":\n" << result->body;
    }
}

TEST_F(ApiTest, ServesTheSearchPage)
{
    struct Case {
        std::string target;
        int status;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    // Each case gives the status, texts that must appear and texts that must not. 250 bulk rows at
    // 20 per page make 13 pages, the last holding rows 241 to 250. Page 14 is answered with a
    // message rather than refused, while 99999 is outside 1 to 500 and gets 400. The key "<b>&" is
    // cut at "<" and ">" into "b" and "&", and each is marked.
    const Case cases[] = {
        {"/", 200, {"<html lang=\"zh-CN\">", "<meta charset=\"utf-8\">", "name=\"key\"", ">默认<", ">文件夹<"}, {"<table"}},
        {"/?key=%E7%94%B5%E5%BD%B1&in=&desc=t", 200,  // 电影, largest first, as addresses made before the relevance order
         {"找到 3 个资源", "<a href=\"/share/link?uk=9001&amp;shareid=101\"><bdi><mark>电影</mark>合集 高清</bdi></a></td><td class=\"type\">文件夹</td>"
          "<td class=\"size\">5.00 GB</td>", "<a href=\"/s/abcDEF\">", "aria-sort=\"descending\"",
          "<option value=\"size-desc\" selected>"},
         {"rel=\"next\""}},
        {"/?key=%3Cb%3E%26", 200, {"𠮷野家 🎬 &lt;<mark>b</mark>&gt;<mark>&amp;</mark>", "value=\"&lt;b&gt;&amp;\"", "“<bdi>&lt;b&gt;&amp;</bdi>”",
                                   "<option value=\"relevance\" selected>"}, {"<b>"}},
        {"/?key=bulk&in=file&sort=size", 200,
         {"找到 250 个资源；第 1 页，第 1–20 个。", "<td class=\"num\">20</td><td class=\"name\"><a href=\"/share/link?uk=1&amp;shareid=1019\">",
          "rel=\"next\" href=\"/?key=bulk&amp;in=file&amp;sort=size&amp;page=2\"", "第 1 页，共 13 页"},
         {"rel=\"prev\""}},
        {"/?key=bulk&in=file&sort=size&page=13", 200,  // 250 rows: the last page holds ten
         {"第 13 页，第 241–250 个。", "<td class=\"num\">250</td>", "rel=\"prev\""}, {"rel=\"next\""}},
        {"/?key=bulk&page=14", 200, {"只有 13 页，没有第 14 页", "回到最后一页（第 13 页）"}, {"<table"}},
        {"/?key=bulk&in=album", 200, {"没有找到名称含有“<bdi>bulk</bdi>”的相册", "在全部类型中搜索"}, {"<table"}},
        {"/?key=no-such-thing", 200, {"没有找到名称含有“<bdi>no-such-thing</bdi>”的资源"}, {"<table"}},
        {"/?key=bulk&in=video", 400, {"资源类型只能是", "value=\"bulk\""}, {"<table"}},
        {"/?key=bulk&page=99999", 400, {"页码应在 1 到 500 之间"}, {}},
        {"/nothing/here", 404, {"找不到这个页面", "<a href=\"/\">"}, {}},
    };
    for (const auto& c : cases) {
        auto result = get(c.target);
        ASSERT_TRUE(result) << c.target;
        EXPECT_EQ(result->status, c.status) << c.target;
        EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8") << c.target;
        // Every page, refusals included, must carry a CSP starting from default-src 'none'.
        EXPECT_NE(result->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
        for (const auto& text : c.shown)
            EXPECT_NE(result->body.find(text), std::string::npos) << c.target << " lacks " << text << ":\n" << result->body;
        for (const auto& text : c.absent)
            EXPECT_EQ(result->body.find(text), std::string::npos) << c.target << " has " << text << ":\n" << result->body;
    }
    // The API keeps answering in JSON, also for what it does not know.
    auto api_missing = get("/api/v2/");
    ASSERT_TRUE(api_missing);
    EXPECT_EQ(api_missing->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(ApiTest, ServesAssetsUnderHashedNamesForAYear)
{
    auto page = get("/");
    ASSERT_TRUE(page);
    // Each asset path is read from the home page, up to the closing quote.
    for (const std::string attribute : {"<link rel=\"stylesheet\" href=\"", "<script src=\"", "<link rel=\"icon\" type=\"image/svg+xml\" href=\""}) {
        std::size_t at = page->body.find(attribute);
        ASSERT_NE(at, std::string::npos) << attribute;
        at += attribute.size();
        std::string path = page->body.substr(at, page->body.find('"', at) - at);
        EXPECT_TRUE(path.starts_with("/static/")) << path;

        auto asset = get(path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->status, 200) << path;
        EXPECT_FALSE(asset->body.empty()) << path;
        EXPECT_EQ(asset->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
        std::string etag = asset->get_header_value("ETag");
        ASSERT_FALSE(etag.empty()) << path;
        // substr drops the ETag's surrounding quotes, and the remaining tag must be part of the
        // file name.
        EXPECT_NE(path.find(etag.substr(1, etag.size() - 2)), std::string::npos) << "the name holds the hash";

        httplib::Client client("127.0.0.1", port_);
        // An exact tag, the weak form, a list that contains it, and "*" each bring an empty 304.
        for (const std::string& held : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
            auto again = client.Get(path.c_str(), {{"If-None-Match", held}});
            ASSERT_TRUE(again) << held;
            EXPECT_EQ(again->status, 304) << held;
            EXPECT_TRUE(again->body.empty()) << held;
        }
        // A tag that does not match gets the full asset, byte for byte.
        auto changed = client.Get(path.c_str(), {{"If-None-Match", "\"other\""}});
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->status, 200);
        EXPECT_EQ(changed->body, asset->body);
    }
    // A name whose hash is not the current one is not served.
    auto old_name = get("/static/site.000000000000.css");
    ASSERT_TRUE(old_name);
    EXPECT_EQ(old_name->status, 404);
}

std::string gunzipped(const std::string& compressed)
{
    z_stream stream{};
    // A window of 15 plus 16 makes zlib expect a gzip header and trailer.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    // Output goes into a fixed 1 MiB buffer in one Z_FINISH call, which is enough for the answers
    // compared here. total_out then trims it.
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

TEST(AcceptEncoding, TakesGzipUnlessItsWeightIsZero)
{
    // Matching is case-insensitive; a weight of zero, "0.000" included, refuses. "*" counts for
    // gzip unless it is itself refused, and "x-gzip" counts while "gzipped" does not.
    const std::pair<std::string_view, bool> cases[] = {
        {"gzip, deflate, br", true}, {"GZIP", true}, {"br;q=1.0, gzip;q=0.8", true}, {"*", true},
        {"", false}, {"identity", false}, {"br", false}, {"gzip;q=0", false}, {"gzip; q=0.000, *", false},
        {"*;q=0", false}, {"deflate, *;q=0.1", true}, {"x-gzip", true}, {"gzipped", false},
    };
    for (const auto& [header, taken] : cases)
        EXPECT_EQ(accepts_gzip(header), taken) << header;
}

// The static files go in their build-time gzip form, pages of some size are compressed as they
// go, small answers and clients that take no gzip get the body as it is; each answer that may
// come in either form says that it varies.
TEST_F(ApiTest, CompressesForClientsThatTakeIt)
{
    httplib::Client client("127.0.0.1", port_);
    client.set_url_encode(false);
    client.set_decompress(false);  // the bodies as they were sent
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    // 29 is the length of the searched text `<link rel="stylesheet" href="`, so `at` points to the
    // start of the path.
    std::size_t at = page->body.find("<link rel=\"stylesheet\" href=\"") + 29;
    const std::string stylesheet = page->body.substr(at, page->body.find('"', at) - at);
    struct Case {
        std::string target, accept;
        bool compressed, varies;
    };
    const Case cases[] = {
        {stylesheet, "gzip, deflate, br", true, true},
        {stylesheet, "", false, true},
        {"/?key=bulk&in=&sort=size", "gzip", true, true},
        {"/?key=bulk&in=&sort=size", "gzip;q=0", false, true},
        {"/api/v1/?key=bulk&limit=200", "gzip", true, true},
        {"/api/v1/?key=outside+one", "gzip", false, false},  // under a packet: as it is
        {"/favicon.ico", "gzip", false, false},
    };
    for (const Case& c : cases) {
        httplib::Headers headers;
        if (!c.accept.empty())
            headers.emplace("Accept-Encoding", c.accept);
        // The request without Accept-Encoding is the reference body: a compressed answer must
        // inflate back to it exactly and be under half its size.
        auto plain = client.Get(c.target.c_str());
        auto answer = client.Get(c.target.c_str(), headers);
        ASSERT_TRUE(plain && answer) << c.target;
        EXPECT_EQ(answer->status, 200) << c.target;
        EXPECT_EQ(answer->get_header_value("Content-Encoding"), c.compressed ? "gzip" : "") << c.target << c.accept;
        // The small API answer and the icon are always sent as they are, so they carry no Vary.
        EXPECT_EQ(answer->get_header_value("Vary"), c.varies ? "Accept-Encoding" : "") << c.target;
        EXPECT_EQ(c.compressed ? gunzipped(answer->body) : answer->body, plain->body) << c.target;
        if (c.compressed)
            EXPECT_LT(answer->body.size(), plain->body.size() / 2) << c.target;
    }
    // The compressed form has its own validator, which brings a 304 for it.
    auto first = client.Get(stylesheet.c_str(), {{"Accept-Encoding", "gzip"}});
    // The gzip form's ETag ends in "-gzip", so it is told apart from the plain form's tag.
    std::string etag = first->get_header_value("ETag");
    EXPECT_TRUE(etag.ends_with("-gzip\"")) << etag;
    auto again = client.Get(stylesheet.c_str(), {{"Accept-Encoding", "gzip"}, {"If-None-Match", etag}});
    EXPECT_EQ(again->status, 304);
}

// The files clients look for by name, and the header lines every answer carries.
TEST_F(ApiTest, ServesRobotsAndAnIconWithTheProtectiveHeaders)
{
    auto robots = get("/robots.txt");
    ASSERT_TRUE(robots);
    EXPECT_EQ(robots->status, 200);
    EXPECT_EQ(robots->body, "User-agent: *\nDisallow: /api/\n");
    auto icon = get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 200);
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/x-icon");
    ASSERT_GT(icon->body.size(), 30u);
    // An ICO header is reserved 0, type 1 and count 1, and the entry's first byte is the width, a
    // space being 32.
    EXPECT_EQ(icon->body.substr(0, 8), std::string("\0\0\1\0\1\0  ", 8));  // one image, 32 wide
    // The image data starts at byte 22, after the 6-byte header and one 16-byte entry, and must be
    // a PNG.
    EXPECT_EQ(icon->body.substr(22, 4), "\x89PNG");
    // Bytes 14 and 15 are the low two bytes of the entry's little-endian data size, which must
    // equal everything after byte 22.
    EXPECT_EQ(static_cast<unsigned char>(icon->body[14]) + 256u * static_cast<unsigned char>(icon->body[15]),
              icon->body.size() - 22);
    // The same protective headers go on a page, a file, the API and a miss.
    for (const char* target : {"/", "/favicon.ico", "/api/v1/?key=bulk", "/nowhere"}) {
        auto answer = get(target);
        ASSERT_TRUE(answer) << target;
        EXPECT_EQ(answer->get_header_value("Cross-Origin-Opener-Policy"), "same-origin") << target;
        EXPECT_EQ(answer->get_header_value("Cross-Origin-Resource-Policy"), "same-origin") << target;
        EXPECT_NE(answer->get_header_value("Permissions-Policy").find("camera=()"), std::string::npos) << target;
    }
}

// Which requests the front door keeps off the search workers' turns: those answered in little
// time whatever the catalogue holds.
TEST_F(ApiTest, TellsCheapRequestsFromSearchesThatMayTakeLong)
{
    // Share pages, refused requests, unknown paths and static files count as cheap, as do API keys
    // of two characters (one list) or less. Longer keys and later result pages do not.
    const std::pair<std::string, bool> cases[] = {
        {"/share/link?uk=9001&shareid=101", true},
        {"/s/zz_top", true},
        {"/api/v1/?key=a&limit=200", true},
        {std::string("/api/v1/?key=") + movie + "&desc=t", true},  // two characters: one list
        {"/api/v1/?key=AB", true},
        {"/api/v1/?key=", true},  // refused at once
        {"/nowhere", true},
        {"/api/v1/?key=abc", false},
        {"/api/v1?key=%E7%94%B5%E5%BD%B1%E5%90%88", false},
        // The search page searches as the API does.
        {"/", true},
        {"/?key=AB&in=&desc=f", true},
        {"/?key=abc&page=0", true},  // refused at once
        {"/?key=abc&in=&desc=f&page=2", false},
        {"/static/site.0.css", true},
    };
    for (const auto& [target, cheap] : cases)
        EXPECT_EQ(served_->service.is_cheap(target), cheap) << target;
}

// A name that is not UTF-8 comes out of every answer with U+FFFD in place of each byte that is
// not part of a character, and of each NUL: the same text in the JSON and on the page.
TEST_F(ApiTest, ShowsNamesWrittenByOtherToolsAlikeEverywhere)
{
    struct Case {
        std::string search, page, shown;
    };
    // Rows 106 and 107 got their names from the direct SQLite writes in SetUpTestSuite. Each is
    // looked up by one word of its name and by its share page.
    const Case cases[] = {
        {"key=written", "/share/link?uk=9005&shareid=106", "outside \uFFFD\uFFFD written"},
        {"key=nul", "/share/link?uk=9005&shareid=107", "outside nul\uFFFD name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(names_for(c.search), std::vector<std::string>{c.shown});
        auto result = get(c.page);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        // The heading and the title must show the same replaced text that the JSON returned.
        EXPECT_NE(result->body.find("<h1><bdi>" + c.shown + "</bdi></h1>"), std::string::npos) << result->body;
        EXPECT_NE(result->body.find("<title>" + c.shown + " - "), std::string::npos) << result->body;
        // The page as a whole must be valid UTF-8 and must hold no NUL.
        EXPECT_TRUE(is_valid_utf8(result->body));
        EXPECT_EQ(result->body.find('\0'), std::string::npos);
    }
}

}  // namespace
}  // namespace cumulo::server
