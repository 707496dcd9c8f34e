// The characters that separate words, in names and in keys alike: a name's separators fold to
// spaces and a key is cut into words at them, so "Harry.Potter", "Harry Potter" and
// "【Harry】Potter" hold the same words. And the few that join the parts of one word, which
// folding drops: apostrophes ("Director’s" is "directors", as users type it) and the middle
// dots of a transcribed name ("哈利·波特" is "哈利波特"). The one list; everything that cuts text
// into words asks it.
#pragma once

#include <unicode/uchar.h>

#include <cstdint>

namespace cumulo::server {

inline bool is_word_joiner(std::uint32_t character)
{
    switch (character) {
    case '\'':
    case 0x2018: case 0x2019:                           // ‘ ’
    case 0x00B7: case 0x30FB: case 0x2027: case 0x2022:  // middle dots · ・ ‧ •
        return true;
    default:
        return false;
    }
}

// `character` is already folded (text_folding.h): full-width forms have become ASCII, so "：" is
// asked as ":". Kept as characters of words: letters, digits, "#" (C#), "&", "@", "%", "$".
inline bool is_word_separator(std::uint32_t character)
{
    switch (character) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '.': case '_': case '-': case '"': case ':': case ';': case ',': case '!': case '?':
    case '/': case '\\': case '|': case '~': case '+': case '*': case '=': case '`': case '^':
    case '(': case ')': case '[': case ']': case '{': case '}': case '<': case '>':
    case 0x00A0:                                        // no-break space
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015:  // hyphens and dashes
    case 0x201C: case 0x201D:                           // “ ”
    case 0x2026:                                        // …
    case 0x3000: case 0x3001: case 0x3002:              // ideographic space, 、 。
    case 0x3008: case 0x3009: case 0x300A: case 0x300B: case 0x300C: case 0x300D:  // 〈〉《》「」
    case 0x300E: case 0x300F: case 0x3010: case 0x3011: case 0x3014: case 0x3015:  // 『』【】〔〕
    case 0x3016: case 0x3017: case 0x301C:              // 〖〗〜
        return true;
    default:
        // Emoji decorate a name rather than spell it ("🎬电影合集").
        return character >= 0x2000 && (u_hasBinaryProperty(static_cast<UChar32>(character), UCHAR_EXTENDED_PICTOGRAPHIC)
                                       || u_hasBinaryProperty(static_cast<UChar32>(character), UCHAR_EMOJI_MODIFIER));
    }
}

}  // namespace cumulo::server
