// A key as the search looks it up: folded (text_folding.h) and cut into words at the spaces
// folding left (every separator became one). A name matches when its folded text holds every
// word, anywhere and in any order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cumulo::server {

struct KeyWord {
    std::string text;                     // folded UTF-8
    std::vector<std::uint32_t> characters;
};

// The distinct words, longest first; a word that another word holds is left out, as any name
// that holds the longer one holds it too. Empty when the key is only separators.
std::vector<KeyWord> key_words(std::string_view key);

// The same, for words already folded (a fallback's spellings).
std::vector<KeyWord> words_of_folded(const std::vector<std::string>& folded_words);

// Whether `folded_name` holds every word.
bool holds_every_word(std::string_view folded_name, const std::vector<KeyWord>& words);

}  // namespace cumulo::server
