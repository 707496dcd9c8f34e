#include "pages/highlights.h"

#include "pages/html_text.h"
#include "text/text_folding.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace cumulo::server {

std::string highlighted_name(std::string_view name, const std::vector<std::string>& words)
{
    const std::vector<FoldedCharacter> folded = fold_with_sources(name);
    // Byte ranges [begin, end) of the name that hold a word.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> marked;
    std::vector<std::uint32_t> word_characters;
    for (const std::string& word : words) {
        word_characters.clear();
        for_each_shown_character(word, [&](std::uint32_t c) { word_characters.push_back(c); });
        const std::size_t length = word_characters.size();
        if (length == 0 || length > folded.size())
            continue;
        for (std::size_t at = 0; at + length <= folded.size(); ++at) {
            bool same = true;
            for (std::size_t k = 0; k < length && same; ++k)
                same = folded[at + k].character == word_characters[k];
            if (!same)
                continue;
            std::uint32_t begin = folded[at].source_begin, end = folded[at].source_end;
            for (std::size_t k = 1; k < length; ++k) {
                begin = std::min(begin, folded[at + k].source_begin);
                end = std::max(end, folded[at + k].source_end);
            }
            marked.emplace_back(begin, end);
        }
    }
    std::sort(marked.begin(), marked.end());

    // The source ranges lie on the characters' boundaries as html_escaped reads them (both
    // take a byte that begins no well-formed character for one character), so the escaped
    // pieces join into the escaped name.
    std::string html;
    std::size_t written = 0;
    for (std::size_t i = 0; i < marked.size();) {
        auto [begin, end] = marked[i];
        for (++i; i < marked.size() && marked[i].first <= end; ++i)
            end = std::max(end, marked[i].second);
        html += html_escaped(name.substr(written, begin - written));
        html += "<mark>";
        html += html_escaped(name.substr(begin, end - begin));
        html += "</mark>";
        written = end;
    }
    html += html_escaped(name.substr(written));
    return html;
}

}  // namespace cumulo::server
