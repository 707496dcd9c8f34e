// The pinyin fallback: the Chinese words a toneless pinyin key word may spell ("dianying" ->
// 电影, "santi" -> 三体), as the catalogue holds them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cumulo::server {

// How many names hold a gram (grams.h), for the words the catalogue holds.
using GramCount = std::function<std::uint64_t(std::uint64_t gram)>;

// Reads the syllables of every character (a fraction of a second), so that the first search
// that needs them does not wait. Searches read them on first use otherwise; one made while
// another thread reads them finds no spelling rather than wait for it.
void prepare_pinyin_table();

// The words of two or more Chinese characters that `word` (folded: lower-case ASCII letters)
// spells in toneless pinyin, one syllable a character, and that the catalogue holds as
// adjacent characters: the most common first, at most `most`. Empty for anything that is
// not two or more syllables.
std::vector<std::string> pinyin_spellings(const std::string& word, const GramCount& gram_count, std::size_t most = 16);

}  // namespace cumulo::server
