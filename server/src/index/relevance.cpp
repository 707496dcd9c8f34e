/*
 * Scores how well a folded name holds a key's words by packing four criteria into one integer, so
 * that a plain comparison ranks them. Bit 12 is set when every word sits at edges and bit 11 when
 * the name is not a side file. Bits 5 to 8 hold the whole-word count, capped at 15, and bits 0 to
 * 4 hold the coverage in twentieths, from 0 to 20. Each word's placement comes from its first
 * eight occurrences, judged by the class of the characters on either side of it.
 */
#include "index/relevance.h"

#include "index/side_files.h"
#include "text/utf8.h"

#include <algorithm>

namespace cumulo::server {

namespace {

enum class CharacterClass { space, latin, digit, other };

CharacterClass class_of(std::uint32_t c)
{
    if (c == ' ')
        return CharacterClass::space;
    if (c >= '0' && c <= '9')
        return CharacterClass::digit;
    // Latin, Greek, Cyrillic and their accented forms are spelled in letters; CJK is not.
    if ((c >= 'a' && c <= 'z') || (c >= 0xC0 && c < 0x530))
        return CharacterClass::latin;
    return CharacterClass::other;
}

std::uint32_t character_at(std::string_view text, std::size_t i)
{
    std::uint32_t c = 0xFFFD;
    decode_utf8(text, i, c);
    return c;
}

// The character that ends just before byte `i`.
std::uint32_t character_before(std::string_view text, std::size_t i)
{
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. It needs i > 0, which
    // placement_of ensures by testing at == 0 first.
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return character_at(text, start);
}

bool edge_between(std::uint32_t outside, std::uint32_t inside)
{
    CharacterClass a = class_of(outside);
    // A space outside is always an edge; otherwise only a change of class is. "otter" in "potter"
    // has 'p' outside and 'o' inside, both Latin, so there is no left edge.
    return a == CharacterClass::space || a != class_of(inside);
}

// The values rise with quality, so that std::max keeps the better placement.
enum Placement { inside = 0, at_start = 1, whole = 2 };

// The best placement of the word among its first few places in the name.
Placement placement_of(std::string_view name, const KeyWord& word)
{
    constexpr int places_looked_at = 8;
    Placement best = inside;
    std::size_t at = name.find(word.text);
    // Stops at a whole placement, which cannot be bettered, or after eight occurrences. Searching
    // again from at + 1 also finds overlapping occurrences.
    for (int looked = 0; at != std::string_view::npos && looked < places_looked_at && best != whole; ++looked) {
        std::size_t end = at + word.text.size();
        bool left = at == 0 || edge_between(character_before(name, at), word.characters.front());
        bool right = end == name.size() || edge_between(character_at(name, end), word.characters.back());
        best = std::max(best, left && right ? whole : left ? at_start : inside);
        at = name.find(word.text, at + 1);
    }
    return best;
}

}  // namespace

RelevanceScore relevance_of(std::string_view name, std::string_view folded_name, const std::vector<KeyWord>& words)
{
    bool all_at_edges = true;
    std::uint32_t whole_words = 0, covered = 0;
    for (const KeyWord& word : words) {
        Placement placement = placement_of(folded_name, word);
        all_at_edges = all_at_edges && placement != inside;
        whole_words += placement == whole;
        // Words that overlap or repeat can cover more characters than the name holds, so the min
        // below caps the share at 20. For example, 6 covered characters of a 10-character name
        // give 12.
        covered += static_cast<std::uint32_t>(word.characters.size());
    }
    // A folded name is well-formed UTF-8: its characters are the bytes that begin one.
    std::uint32_t name_characters = 0;
    for (char byte : folded_name)
        name_characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 && byte != ' ';
    // A name with no characters but spaces scores 0 rather than dividing by zero.
    std::uint32_t twentieths = name_characters == 0 ? 0 : std::min(20u, covered * 20 / name_characters);
    return (RelevanceScore{all_at_edges} << 12) | (RelevanceScore{!is_side_file(name)} << 11)
           | (std::min(whole_words, 15u) << 5) | twentieths;
}

}  // namespace cumulo::server
