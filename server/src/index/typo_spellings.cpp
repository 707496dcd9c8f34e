/*
 * Makes the one-edit variants of a folded word in a fixed order and keeps those the caller's
 * predicate accepts, up to a limit; starts_one_of is such a predicate over a sorted word list,
 * found by binary search.
 */
#include "index/typo_spellings.h"

#include <algorithm>

namespace cumulo::server {

std::vector<std::string> typo_spellings(const std::string& word,
                                        const std::function<bool(std::string_view)>& starts_a_word, std::size_t most)
{
    std::vector<std::string> spellings;
    // Words under least_letters_of_a_typo letters, or with anything but a to z, give no spellings,
    // and the predicate is never called for them.
    if (word.size() < least_letters_of_a_typo
        || !std::all_of(word.begin(), word.end(), [](char l) { return l >= 'a' && l <= 'z'; }))
        return spellings;
    // A candidate is kept only while fewer than `most` are held, when it differs from the word and
    // is not already held; the predicate is tested last, so it runs only for those.
    auto consider = [&](std::string candidate) {
        if (spellings.size() < most && candidate != word
            && std::find(spellings.begin(), spellings.end(), candidate) == spellings.end() && starts_a_word(candidate))
            spellings.push_back(std::move(candidate));
    };
    for (std::size_t i = 0; i + 1 < word.size(); ++i) {
        std::string swapped = word;
        std::swap(swapped[i], swapped[i + 1]);
        consider(std::move(swapped));
    }
    for (std::size_t i = 0; i <= word.size(); ++i) {
        for (char letter = 'a'; letter <= 'z'; ++letter)
            consider(word.substr(0, i) + letter + word.substr(i));
    }
    for (std::size_t i = 0; i < word.size(); ++i)
        consider(word.substr(0, i) + word.substr(i + 1));
    for (std::size_t i = 0; i < word.size(); ++i) {
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            std::string changed = word;
            changed[i] = letter;
            consider(std::move(changed));
        }
    }
    return spellings;
}

bool starts_one_of(const std::vector<std::string>& sorted_words, std::string_view prefix)
{
    // lower_bound finds the first word not below the prefix, where any word starting with it must
    // sort; for prefix "pot" among "pig" and "potter" it lands on "potter".
    auto found = std::lower_bound(sorted_words.begin(), sorted_words.end(), prefix,
                                  [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
    return found != sorted_words.end() && std::string_view(*found).starts_with(prefix);
}

}  // namespace cumulo::server
