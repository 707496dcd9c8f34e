// Traditional Chinese to simplified, for folding names and keys to one script: each character
// through the character table of the OpenCC conversion library (TSCharacters: 體 -> 体,
// 電 -> 电), then a short list of regional words that name the same thing (軟體 -> 软件).
// OpenCC's regional phrase table is not used: it turns 影片 into 视频 and 考研資料 into
// 考研数据, which changes what a name says.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace cumulo::server {

// A word, in simplified characters, and the word it is written as in folded text.
struct RegionalWord {
    std::u32string_view from, to;
};

class ChineseScript {
public:
    // The table of the installed OpenCC data; made once, on first use. Throws
    // std::runtime_error naming the file when the table cannot be read.
    static const ChineseScript& instance();

    // The simplified form of one character (the character itself when it has none).
    std::uint32_t simplified(std::uint32_t character) const
    {
        if (character < bmp_.size())
            return bmp_[character] != 0 ? bmp_[character] : character;
        return supplementary(character);
    }

    static std::span<const RegionalWord> regional_words();

    // Changes whenever the table or the regional words do: a snapshot folded with another
    // table is made again rather than searched with keys folded differently.
    std::uint64_t fingerprint() const { return fingerprint_; }

private:
    ChineseScript();
    std::uint32_t supplementary(std::uint32_t character) const;

    std::vector<std::uint32_t> bmp_;  // by code point below U+10000; 0: unchanged
    std::vector<std::pair<std::uint32_t, std::uint32_t>> beyond_bmp_;  // sorted by the first
    std::uint64_t fingerprint_ = 0;
};

}  // namespace cumulo::server
