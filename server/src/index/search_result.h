// What a search found: the page, how many matched, and how the key was matched.
#pragma once

#include "catalogue/share.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cumulo::server {

// How the answer's names hold the key: as it is, or, when nothing does, through a fallback.
enum class MatchKind { exact, pinyin, typo };

// The answer's word for it (none holds "album", "file" or "folder": the desktop tool replaces
// those throughout an answer).
inline std::string_view match_kind_word(MatchKind kind)
{
    switch (kind) {
    case MatchKind::pinyin:
        return "pinyin";
    case MatchKind::typo:
        return "typo";
    case MatchKind::exact:
        break;
    }
    return "exact";
}

struct SearchResult {
    std::vector<Share> page;
    // Matches counted up to max_window (search_query.h); `total_at_least` when more match.
    std::uint64_t total = 0;
    bool total_at_least = false;
    MatchKind matched = MatchKind::exact;
    // The folded words the page's names hold (a fallback's spellings when one was used), for
    // the page's highlights.
    std::vector<std::string> words;
};

}  // namespace cumulo::server
