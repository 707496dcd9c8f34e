/*
 * Tests that one JSON line becomes one share, and that many such lines are imported into a
 * catalogue. parse_share_line and parse_identity_line return a ParsedShareLine whose error is
 * empty on success or names the first problem found. The failure tests check only that an expected
 * phrase appears somewhere inside that error. ImportTest runs each import case twice against a
 * fresh catalogue file: once streaming an istringstream into import_shares, and once passing the
 * lines that read_share_lines collected first. An import with any bad line adds and replaces
 * nothing, yet its report still numbers and explains each bad line.
 */
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_import.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cumulo::server {
namespace {

TEST(ShareLine, ReadsNumbersAndCodes)
{
    // Expected shares list name, type, size, shareid, code, uk. Numbers may come as JSON numbers
    // or decimal strings, and a shareid of 2^63-1 fits. A surrogate pair decodes to one character.
    // Leading and trailing spaces and unknown keys such as "extra" are ignored, and a code-only
    // share keeps shareid 0.
    const std::pair<const char*, Share> cases[] = {
        {R"({"name":"电影合集","type":"folder","size":5368709120,"shareid":123,"uk":456})",
         {"电影合集", ShareType::folder, 5368709120, 123, "", 456}},
        {R"({"name":"a\\b \"c\"","type":"file","size":"0","shareid":"9223372036854775807","uk":"7"})",
         {"a\\b \"c\"", ShareType::file, 0, 9223372036854775807ull, "", 7}},
        {R"( {"uk":1,"code":"xY_-9","size":10,"type":"album","name":"\ud842\udfb7","extra":[1]} )",
         {"𠮷", ShareType::album, 10, 0, "xY_-9", 1}},
        // A tab is white space, not a control that acts: names with one exist (the sample has one).
        {R"({"name":"notes\tdraft","type":"file","size":1,"shareid":2,"uk":3})",
         {"notes\tdraft", ShareType::file, 1, 2, "", 3}},
    };
    for (const auto& [line, expected] : cases) {
        // A good line must give an empty error and a share equal in every field, not just parse.
        ParsedShareLine parsed = parse_share_line(line);
        EXPECT_EQ(parsed.error, "") << line;
        EXPECT_EQ(parsed.share, expected) << line;
    }
}

TEST(ShareLine, NamesWhatIsWrong)
{
    const std::pair<std::string, const char*> cases[] = {
        {"not json", "not valid JSON"},
        {R"({"name":"a","type":"file","size":1,"shareid":1,"uk":1} trailing)", "not valid JSON"},
        {R"(["name","a"])", "not a JSON object"},
        {R"({"type":"file","size":1,"shareid":1,"uk":1})", "\"name\" is missing"},
        {R"({"name":3,"type":"file","size":1,"shareid":1,"uk":1})", "\"name\" is not a string"},
        {R"({"name":"","type":"file","size":1,"shareid":1,"uk":1})", "name is empty"},
        {R"({"name":"a\u0000b","type":"file","size":1,"shareid":1,"uk":1})", "NUL"},
        // Controls that a page or a terminal would act on, and names that show as nothing.
        {R"({"name":"a\r\nb","type":"file","size":1,"shareid":1,"uk":1})", "control character U+000D at character 2"},
        {R"({"name":"三体\u001b[2J","type":"file","size":1,"shareid":1,"uk":1})", "U+001B at character 3"},
        {R"({"name":"c1 \u009b","type":"file","size":1,"shareid":1,"uk":1})", "U+009B at character 4"},
        {R"({"name":"del\u007f","type":"file","size":1,"shareid":1,"uk":1})", "U+007F"},
        {R"({"name":" \u3000\u00a0 ","type":"file","size":1,"shareid":1,"uk":1})", "name is only white space"},
        {"{\"name\":\"bad \xFF\",\"type\":\"file\",\"size\":1,\"shareid\":1,\"uk\":1}", "not valid JSON"},
        {R"({"name":"a","type":"video","size":1,"shareid":1,"uk":1})", "\"type\" must be"},
        {R"({"name":"a","type":"file","size":-1,"shareid":1,"uk":1})", "\"size\" is not a number"},
        {R"({"name":"a","type":"file","size":1.5,"shareid":1,"uk":1})", "\"size\" is not a number"},
        {R"({"name":"a","type":"file","size":"12a","shareid":1,"uk":1})", "\"size\" is not a number"},
        {R"({"name":"a","type":"file","size":9223372036854775808,"shareid":1,"uk":1})", "\"size\" is too large"},
        {R"({"name":"a","type":"file","size":1,"shareid":"99999999999999999999999","uk":1})", "\"shareid\" is too large"},
        {R"({"name":"a","type":"file","size":"18446744073709551616","shareid":1,"uk":1})", "\"size\" is too large"},
        {R"({"name":"a","type":"file","size":"20000000000000000000","shareid":1,"uk":1})", "\"size\" is too large"},
        {R"({"name":"a","type":"file","size":18446744073709551616,"shareid":1,"uk":1})", "\"size\" is too large"},
        {R"({"name":"a","type":"file","size":1,"shareid":1,"uk":"18446744073709551617"})", "\"uk\" is too large"},
        {R"({"name":"a","type":"file","size":1,"shareid":"","uk":1})", "\"shareid\" is not a number"},
        {R"({"name":"a","type":"file","size":1,"uk":1})", "exactly one of"},
        {R"({"name":"a","type":"file","size":1,"shareid":1,"code":"abc","uk":1})", "exactly one of"},
        {R"({"name":"a","type":"file","size":1,"shareid":0,"uk":1})", "exactly one of"},
        {R"({"name":"a","type":"file","size":1,"code":"1abc","uk":1})", "code must be"},
        {R"({"name":"a","type":"file","size":1,"code":"ab|c","uk":1})", "code must be"},
        {R"({"name":"a","type":"file","size":1,"code":"","uk":1})", "exactly one of"},
        {R"({"name":"a","type":"file","size":1,"shareid":1,"uk":0})", "uk must be"},
        {R"({"name":"a","type":"file","size":1,"shareid":1})", "\"uk\" is missing"},
        {"{\"name\":\"" + std::string(max_name_bytes + 1, 'n') + R"(","type":"file","size":1,"shareid":1,"uk":1})",
         "longer than"},
        // A NUL byte ends no line: what follows it is part of the line, JSON or not.
        {R"({"name":"first half","type":"file","size":1,"shareid":1,"uk":1})" + std::string(1, '\0')
             + R"({"name":"second half","type":"file","size":1,"shareid":2,"uk":1})",
         "NUL byte at byte 64"},
        {R"({"name":"a","type":"file","size":1,"shareid":1,"uk":1})" + std::string(1, '\0') + " this is not JSON ]]]",
         "NUL byte at byte 55"},
        {R"({"name":"a)" + std::string(1, '\0') + R"(b","type":"file","size":1,"shareid":1,"uk":1})", "NUL byte at byte 11"},
        {std::string(1, '\0'), "NUL byte at byte 1"},
    };
    for (const auto& [line, reason] : cases) {
        ParsedShareLine parsed = parse_share_line(line);
        // Only a fragment is matched, so the message may carry more detail; on failure the full
        // error is printed beside the line.
        EXPECT_NE(parsed.error.find(reason), std::string::npos) << line << " -> '" << parsed.error << "'";
    }
}

// A removal's line is read as strictly: a NUL hides no second identity behind the first.
TEST(IdentityLine, NamesWhatIsWrong)
{
    // An identity line needs either a code alone or a shareid with its uk. `{"shareid":1,"uk":1}`
    // is 20 bytes, so the NUL after it is byte 21.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"shareid":1,"uk":1})" + std::string(1, '\0') + R"({"shareid":2,"uk":1})", "NUL byte at byte 21"},
        {R"({"code":"abc"})" + std::string(1, '\0'), "NUL byte at byte 15"},
        {R"({"shareid":1})", "\"uk\" is missing"},
        {R"({"code":"1abc"})", "code must be"},
    };
    for (const auto& [line, reason] : cases) {
        ParsedShareLine parsed = parse_identity_line(line);
        EXPECT_NE(parsed.error.find(reason), std::string::npos) << line << " -> '" << parsed.error << "'";
    }
}

// Each case runs twice: the input streamed as it is written (an import), and read whole before
// it is written (a write request, whose shares the index takes in meanwhile).
class ImportTest : public ::testing::TestWithParam<bool> {
protected:
    // The directory is declared before the catalogue, so it exists when the catalogue opens its
    // file and outlives it, because members are destroyed in reverse order.
    TempDir dir;
    Catalogue catalogue{dir.file("import.sqlite")};

    ImportReport import_text(const std::string& text)
    {
        std::istringstream input(text);
        // True reads every line before writing anything; false streams, writing while it reads.
        bool read_first = GetParam();
        return read_first ? import_shares(catalogue, read_share_lines(input)) : import_shares(catalogue, input);
    }
    // Counts the results of a search with only the key set, the other query fields left at their
    // defaults.
    std::size_t hits(const std::string& key)
    {
        SearchQuery query;
        query.key = key;
        return catalogue.search(query).size();
    }
};

TEST_P(ImportTest, AddsEveryGoodLine)
{
    // The byte order mark, CRLF endings, blank and space-only lines are all accepted without a bad
    // line. The last line needs no newline. Shareid 11 appears with uk 5 and uk 6 as two distinct
    // shares.
    ImportReport report = import_text(
        "\xEF\xBB\xBF{\"name\":\"纪录片 蓝色星球\",\"type\":\"folder\",\"size\":1,\"shareid\":11,\"uk\":5}\r\n"
        "\n"
        "   \n"
        "{\"name\":\"Blue Planet.mkv\",\"type\":\"file\",\"size\":2,\"code\":\"bp\",\"uk\":5}\r\n"
        "{\"name\":\"蓝色星球相册\",\"type\":\"album\",\"size\":3,\"shareid\":11,\"uk\":6}");
    EXPECT_TRUE(report.bad_lines.empty());
    EXPECT_EQ(report.added, 3u);
    EXPECT_EQ(catalogue.share_count(), 3u);
    // Both Chinese names hold the key; the mixed-case file name is found by a lower-case key.
    EXPECT_EQ(hits("蓝色星球"), 2u);
    EXPECT_EQ(hits("blue planet"), 1u);
    EXPECT_TRUE(catalogue.find_by_code("bp"));
    EXPECT_EQ(catalogue.find_by_id(11, 6)->name, "蓝色星球相册");
}

TEST_P(ImportTest, ReportsEveryBadLineAndAddsNothing)
{
    ASSERT_EQ(import_text(R"({"name":"kept","type":"file","size":1,"shareid":1,"uk":1})").added, 1u);

    // The name alone is max_line_bytes long, so the line with its JSON around it is longer than
    // the limit.
    std::string too_long = "{\"name\":\"" + std::string(max_line_bytes, 'x') + "\"}";
    ImportReport report = import_text(
        "{\"name\":\"new one\",\"type\":\"file\",\"size\":1,\"shareid\":2,\"uk\":1}\n"  // 1: good
        "{\"name\":\"broken\"\n"                                                      // 2
        "{\"name\":\"again\",\"type\":\"file\",\"size\":1,\"shareid\":1,\"uk\":1}\n"  // 3: replaces a stored one
        "\n"                                                                         // 4: blank
        + too_long + "\n"                                                            // 5
        "{\"name\":\"twin\",\"type\":\"file\",\"size\":1,\"code\":\"tw\",\"uk\":1}\n"  // 6: good
        "{\"name\":\"twin\",\"type\":\"file\",\"size\":1,\"code\":\"tw\",\"uk\":2}\n"  // 7: same code
        "{\"name\":\"cut\",\"type\":\"file\",\"size\":1,\"shareid\":3,\"uk\":1}" + std::string(1, '\0') + "]]]\n");  // 8
    ASSERT_EQ(report.bad_lines.size(), 4u);
    EXPECT_EQ(report.bad_lines[0].number, 2u);
    EXPECT_EQ(report.bad_lines[1].number, 5u);
    EXPECT_NE(report.bad_lines[1].reason.find("longer than"), std::string::npos);
    EXPECT_EQ(report.bad_lines[2].number, 7u);
    EXPECT_NE(report.bad_lines[2].reason.find("came earlier in the input"), std::string::npos);
    EXPECT_EQ(report.bad_lines[3].number, 8u);
    EXPECT_NE(report.bad_lines[3].reason.find("NUL byte"), std::string::npos);
    EXPECT_EQ(report.added + report.replaced, 0u);
    EXPECT_EQ(catalogue.share_count(), 1u);
    EXPECT_EQ(hits("new one"), 0u);
    EXPECT_EQ(hits("kept"), 1u);
    EXPECT_EQ(hits("again"), 0u);

    // Without the bad lines the stored share is replaced.
    report = import_text("{\"name\":\"again\",\"type\":\"file\",\"size\":1,\"shareid\":1,\"uk\":1}\n");
    EXPECT_EQ(report.replaced, 1u);
    EXPECT_EQ(hits("again"), 1u);
    EXPECT_EQ(hits("kept"), 0u);
}

TEST_P(ImportTest, CountsEveryBadLineAndKeepsOnlyTheFirstFew)
{
    // Every line is bad. All 5000 are counted, but only the first max_reported_bad_lines are kept,
    // and because lines are numbered from 1 the last kept number equals that limit.
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "not json\n";
    ImportReport report = import_text(text);
    EXPECT_EQ(report.bad_line_count, 5000u);
    ASSERT_EQ(report.bad_lines.size(), max_reported_bad_lines);
    EXPECT_EQ(report.bad_lines.back().number, max_reported_bad_lines);
    EXPECT_EQ(report.added, 0u);
}

// Runs every ImportTest case with false and with true, named Streamed and ReadFirst.
INSTANTIATE_TEST_SUITE_P(StreamedAndReadFirst, ImportTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ReadFirst" : "Streamed"; });

}  // namespace
}  // namespace cumulo::server
