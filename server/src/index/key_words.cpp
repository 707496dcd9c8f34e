/*
 * Turns a key into the words the search looks up. key_words folds the key and cuts it at each
 * space. words_of_folded drops empty pieces, records each word's characters, orders the words
 * longest first, and keeps a word only when no longer kept word contains it. holds_every_word then
 * checks a folded name for each word by substring search.
 */
#include "index/key_words.h"

#include "text/text_folding.h"
#include "text/utf8.h"

#include <algorithm>

namespace cumulo::server {

std::vector<KeyWord> words_of_folded(const std::vector<std::string>& folded_words)
{
    std::vector<KeyWord> words;
    for (const std::string& text : folded_words) {
        // Empty pieces come from spaces at either end or next to each other.
        if (text.empty())
            continue;
        KeyWord word{text, {}};
        for_each_shown_character(text, [&](std::uint32_t c) { word.characters.push_back(c); });
        words.push_back(std::move(word));
    }
    // The sort is stable, so words of equal byte length keep the key's order. A repeated word is
    // held by its first copy, so "ab abc ab" keeps only "abc".
    std::stable_sort(words.begin(), words.end(),
                     [](const KeyWord& a, const KeyWord& b) { return a.text.size() > b.text.size(); });
    std::vector<KeyWord> kept;
    for (KeyWord& word : words) {
        bool held = std::any_of(kept.begin(), kept.end(), [&](const KeyWord& longer) {
            return longer.text.find(word.text) != std::string::npos;
        });
        if (!held)
            kept.push_back(std::move(word));
    }
    return kept;
}

std::vector<KeyWord> key_words(std::string_view key)
{
    std::string text = folded(key);
    std::vector<std::string> pieces;
    // A trailing space moves start to the end, so no empty last piece is added.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t space = text.find(' ', start);
        if (space == std::string::npos)
            space = text.size();
        pieces.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    return words_of_folded(pieces);
}

bool holds_every_word(std::string_view folded_name, const std::vector<KeyWord>& words)
{
    return std::all_of(words.begin(), words.end(),
                       [folded_name](const KeyWord& word) { return folded_name.find(word.text) != std::string_view::npos; });
}

}  // namespace cumulo::server
