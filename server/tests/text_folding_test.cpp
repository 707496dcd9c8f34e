// The one folding of names and keys: width, letter case, script, separators, numbers and
// regional words, and where each folded character came from.
#include "text/text_folding.h"

#include <gtest/gtest.h>

namespace cumulo::server {
namespace {

TEST(TextFolding, FoldsEveryFormOfAWordToOne)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Ｐｙｔｈｏｎ１０８０Ｐ", "python1080p"},               // full width and letter case
        {"Straße ΣΟΦΟΣ", "strasse σοφοσ"},                   // full case folding
        {"【电视剧】三體 EP01", "电视剧 三体 ep1"},              // script, brackets, leading zeros
        {"軟體下載 演算法 資料結構", "软件下载 算法 数据结构"},   // regional words
        {"影片 考研資料", "影片 考研资料"},                      // but never a change of meaning
        {"Harry.Potter_and-the  Stone", "harry potter and the stone"},
        {"Director’s Cut, Philosopher's", "directors cut philosophers"},  // apostrophes join
        {"哈利·波特", "哈利波特"},                                // so do middle dots
        {"第001集 S01E02 2001 1080p 0 00 v1.05", "第1集 s1e2 2001 1080p 0 0 v1 5"},
        {"zq\u200bx5 \u202eexe.txt", "zqx5 exe txt"},               // invisible characters are dropped
        {"🎬电影合集🍿", "电影合集"},                              // emoji decorate
        {"  ...  ", ""},
        {"ｶﾞｷﾞ", "ガギ"},                                         // half-width kana compose
    };
    for (auto [text, want] : cases)
        EXPECT_EQ(folded(text), want) << text;
}

TEST(TextFolding, EachFoldedCharacterKnowsTheBytesItCameFrom)
{
    // "第01集": the 1 carries the zero before it; "軟體" became two other characters.
    const std::string text = "第01集軟體";
    std::vector<FoldedCharacter> characters = fold_with_sources(text);
    ASSERT_EQ(characters.size(), 5u);
    auto source = [&](std::size_t i) {
        return text.substr(characters[i].source_begin, characters[i].source_end - characters[i].source_begin);
    };
    EXPECT_EQ(source(0), "第");
    EXPECT_EQ(source(1), "01");
    EXPECT_EQ(source(2), "集");
    EXPECT_EQ(source(3), "軟體");
    EXPECT_EQ(source(4), "軟體");
}

}  // namespace
}  // namespace cumulo::server
