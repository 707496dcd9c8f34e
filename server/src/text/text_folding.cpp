/*
 * Folds UTF-8 text into the one form used for both indexing and lookup, in the order
 * text_folding.h gives. The bytes are decoded into code points, each with the byte range it came
 * from. The steps then pass one vector of FoldedCharacter along: NFKC_Casefold one normalization
 * unit at a time, then an in-place pass for simplified characters, joiners, separators and leading
 * zeros, then regional words, run only when a CJK ideograph is present. Every output character
 * keeps a byte range of the input, so matches can be highlighted in the original name.
 * folding_fingerprint mixes the ChineseScript table's fingerprint with rules_version.
 */
#include "text/text_folding.h"

#include "text/chinese_script.h"
#include "text/utf8.h"
#include "text/word_separators.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace cumulo::server {

namespace {

// Bumped whenever a rule below changes what text folds to.
constexpr std::uint64_t rules_version = 1;

// The instance is looked up once, in a function-local static. If the initializer throws, the
// static stays uninitialized, so the next call tries again and throws again.
const icu::Normalizer2& nfkc_casefold()
{
    static const icu::Normalizer2* normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFKCCasefoldInstance(status);
        if (U_FAILURE(status))
            throw std::runtime_error(std::string("ICU's NFKC_Casefold is not available: ") + u_errorName(status));
        return instance;
    }();
    return *normalizer;
}

// A decoded code point and its byte range [begin, end) in the input.
struct SourceCharacter {
    std::uint32_t character;
    std::uint32_t begin, end;
};

// Each byte that decode_utf8 rejects (length 0) becomes one U+FFFD spanning just that byte, and
// decoding resumes at the next byte. For example, "a\xFFb" yields a (0–1), U+FFFD (1–2) and b
// (2–3). The reserve is an upper bound, since every character takes at least one byte.
std::vector<SourceCharacter> decoded(std::string_view utf8)
{
    std::vector<SourceCharacter> characters;
    characters.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::uint32_t character = 0xFFFD;
        std::size_t length = decode_utf8(utf8, i, character);
        if (length == 0) {
            character = 0xFFFD;
            length = 1;
        }
        characters.push_back({character, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + length)});
        i += length;
    }
    return characters;
}

// Step 1: NFKC_Casefold, a normalization unit at a time (a character and the combining marks
// after it), so that each folded character knows the unit it came from.
void normalize(const std::vector<SourceCharacter>& source, std::vector<FoldedCharacter>& out)
{
    const icu::Normalizer2& normalizer = nfkc_casefold();
    // A unit runs from `first` up to the next character that has a normalization boundary before
    // it. For example, "e" followed by U+0301 is one unit of two source characters, and the "é" it
    // normalizes to spans the bytes of both.
    for (std::size_t first = 0; first < source.size();) {
        std::size_t end = first + 1;
        while (end < source.size() && !normalizer.hasBoundaryBefore(static_cast<UChar32>(source[end].character)))
            ++end;
        std::uint32_t begin_byte = source[first].begin, end_byte = source[end - 1].end;
        std::uint32_t character = source[first].character;
        // Single ASCII characters skip ICU: NFKC_Casefold changes only A–Z among them, so lowering
        // by hand gives the same result.
        if (end == first + 1 && character < 0x80) {
            if (character >= 'A' && character <= 'Z')
                character += 'a' - 'A';
            out.push_back({character, begin_byte, end_byte});
        } else if (end == first + 1 && normalizer.isInert(static_cast<UChar32>(character))) {
            out.push_back({character, begin_byte, end_byte});
        } else {
            icu::UnicodeString unit;
            for (std::size_t i = first; i < end; ++i)
                unit.append(static_cast<UChar32>(source[i].character));
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeString normalized = normalizer.normalize(unit, status);
            // If normalization fails, the unit goes on unfolded rather than being lost.
            if (U_FAILURE(status))
                normalized = unit;
            // A unit may yield several characters ("ß" gives "ss") or none (dropped format
            // characters), and each one gets the whole unit's byte range. moveIndex32 steps over
            // surrogate pairs.
            for (std::int32_t i = 0; i < normalized.length(); i = normalized.moveIndex32(i, 1))
                out.push_back({static_cast<std::uint32_t>(normalized.char32At(i)), begin_byte, end_byte});
        }
        first = end;
    }
}

bool is_digit(std::uint32_t character)
{
    return character >= '0' && character <= '9';
}

// Steps 2 to 4, in place: simplified characters, joiners dropped, separators as single spaces,
// leading zeros.
void simplify_and_separate(std::vector<FoldedCharacter>& text)
{
    // The first call loads the OpenCC table and throws if it cannot be read.
    const ChineseScript& script = ChineseScript::instance();
    // `kept` is the write index. Output never grows here, so kept <= i, and text[kept - 1] is
    // always the last character written, not the last one read.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        FoldedCharacter c = text[i];
        c.character = script.simplified(c.character);
        if (is_word_joiner(c.character)) {
            continue;
        } else if (is_word_separator(c.character)) {
            // Because the check is against the last written character, a run of separators
            // collapses: "a..b" gives "a b". A separator at the start is dropped.
            if (kept == 0 || text[kept - 1].character == ' ')
                continue;
            c.character = ' ';
        } else if (c.character == '0' && i + 1 < text.size() && is_digit(text[i + 1].character)
                   && (kept == 0 || !is_digit(text[kept - 1].character))) {
            // A leading zero: the digit after it takes its bytes, for the highlights.
            text[i + 1].source_begin = c.source_begin;
            // Dropping happens only before another digit and when the output does not already end
            // in a digit. In "007" both zeros go, and the 7 keeps source_begin 0, so it spans all
            // three bytes. In "00" the second zero has no digit after it and stays. In "2001" the
            // zeros follow 2 and stay.
            continue;
        }
        text[kept++] = c;
    }
    // Separators at the start were never written, so only a trailing space can remain, and this
    // removes it.
    if (kept > 0 && text[kept - 1].character == ' ')
        --kept;
    text.resize(kept);
}

// Step 5: each regional word, at the first place it starts, becomes the mainland's word.
void mainland_words(std::vector<FoldedCharacter>& text)
{
    // `out` stays empty until the first match, so text with no regional word is never copied. At
    // the first match, the characters before it are copied in one go.
    std::vector<FoldedCharacter> out;
    for (std::size_t i = 0; i < text.size();) {
        const RegionalWord* found = nullptr;
        // The first word in list order that matches at i wins.
        for (const RegionalWord& word : ChineseScript::regional_words()) {
            if (i + word.from.size() > text.size())
                continue;
            bool same = true;
            for (std::size_t k = 0; k < word.from.size() && same; ++k)
                same = text[i + k].character == word.from[k];
            if (same) {
                found = &word;
                break;
            }
        }
        if (!found) {
            if (!out.empty())
                out.push_back(text[i]);
            ++i;
            continue;
        }
        if (out.empty())
            out.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i));
        // Every character of the replacement spans the bytes from the first to the last character
        // of the matched word. For example, 软体 becomes 软件 with both characters covering both
        // source characters.
        std::uint32_t begin = text[i].source_begin, end = text[i + found->from.size() - 1].source_end;
        for (char32_t c : found->to)
            out.push_back({static_cast<std::uint32_t>(c), begin, end});
        // Matching resumes after the replaced word, so replacements never overlap and none is
        // matched again inside its own output.
        i += found->from.size();
    }
    if (!out.empty())
        text = std::move(out);
}

bool may_hold_regional_word(const std::vector<FoldedCharacter>& text)
{
    // Every regional word is of CJK ideographs; a text without any needs no look.
    for (const FoldedCharacter& c : text)
        if (c.character >= 0x4E00 && c.character <= 0x9FFF)
            return true;
    return false;
}

}  // namespace

// Normalization must come first: ChineseScript and the separator lists are asked about
// already-folded characters, for example full-width "：" only as ":". The reserve is only a
// starting size, since normalization can expand text.
std::vector<FoldedCharacter> fold_with_sources(std::string_view utf8)
{
    std::vector<FoldedCharacter> text;
    text.reserve(utf8.size());
    normalize(decoded(utf8), text);
    simplify_and_separate(text);
    if (may_hold_regional_word(text))
        mainland_words(text);
    return text;
}

// `characters` and the UTF-8 in `folded` hold the same code points, one for one.
void fold_text(std::string_view utf8, std::string& folded, std::vector<std::uint32_t>& characters)
{
    folded.clear();
    characters.clear();
    for (const FoldedCharacter& c : fold_with_sources(utf8)) {
        characters.push_back(c.character);
        append_utf8(folded, c.character);
    }
}

std::string folded(std::string_view utf8)
{
    std::string text;
    std::vector<std::uint32_t> characters;
    fold_text(utf8, text, characters);
    return text;
}

// rules_version is multiplied by an odd constant, which is one-to-one modulo 2^64. So bumping the
// version changes the fingerprint even when the table is the same.
std::uint64_t folding_fingerprint()
{
    return ChineseScript::instance().fingerprint() ^ (rules_version * 0x9E3779B97F4A7C15ull);
}

}  // namespace cumulo::server
