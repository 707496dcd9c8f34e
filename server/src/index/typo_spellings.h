// The typo fallback: what a misspelt Latin word may have meant ("pyhton" -> "python",
// "poter" -> "potter"): the words one edit away (a letter missing, extra, changed, or two
// adjacent letters swapped) that start a word of the catalogue.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cumulo::server {

// Only words of this many letters or more are taken for misspelt: a shorter word is one edit
// from too many others.
inline constexpr std::size_t least_letters_of_a_typo = 5;

// The spellings of `word` (folded: lower-case ASCII letters, at least least_letters_of_a_typo
// of them) one edit away for which `starts_a_word` holds, at most `most`, in the order they
// were made: swaps, then missing, extra and changed letters. Empty for any other word.
std::vector<std::string> typo_spellings(const std::string& word,
                                        const std::function<bool(std::string_view)>& starts_a_word,
                                        std::size_t most = 8);

// Whether `prefix` starts one of `sorted_words`.
bool starts_one_of(const std::vector<std::string>& sorted_words, std::string_view prefix);

}  // namespace cumulo::server
