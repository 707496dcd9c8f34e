// The one folding of names and keys, so that what is indexed and what is looked up can never
// differ. In this order:
// 1. Unicode NFKC with full case folding (ICU's NFKC_Casefold): full-width "Ｐｙｔｈｏｎ１０８０" is
//    "python1080", "ß" is "ss", compatibility forms unify, and invisible format characters
//    (zero-width spaces, direction overrides) are dropped.
// 2. Traditional Chinese characters to simplified (chinese_script.h).
// 3. Separators (word_separators.h) become spaces; runs of them one space; none at either end.
//    Joiners (apostrophes, middle dots) are dropped.
// 4. Numbers: leading zeros of a run of digits are dropped, one digit always kept, so "第01集"
//    and "第1集" fold alike, and "S01E02" is "s1e2". A run starts after anything that is not a
//    digit, so "2001" and "1080" keep their zeros, "007" is "7" and "00" is "0".
// 5. Regional words to the mainland's (chinese_script.h: 软体 -> 软件).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cumulo::server {

// A character of folded text and the bytes of the original text it came from.
struct FoldedCharacter {
    std::uint32_t character = 0;
    std::uint32_t source_begin = 0, source_end = 0;
};

// Bytes that are not well-formed UTF-8 fold as U+FFFD.
std::vector<FoldedCharacter> fold_with_sources(std::string_view utf8);

// The folded text as UTF-8 into `folded` and its characters into `characters` (both cleared
// first).
void fold_text(std::string_view utf8, std::string& folded, std::vector<std::uint32_t>& characters);

std::string folded(std::string_view utf8);

// Changes whenever the folding would fold some text otherwise: stored with a snapshot.
std::uint64_t folding_fingerprint();

}  // namespace cumulo::server
