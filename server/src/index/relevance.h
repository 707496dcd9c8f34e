// How well a name answers a key's words, for the relevance order. Higher is better; equal
// scores are ordered by size, largest first. In order of weight:
// 1. every word found as a whole word or at a word's start ("potter" in "harry potter 2001")
//    above any word found only inside another ("otter" in "potter");
// 2. a name that is not a side file above a side file (side_files.h: subtitles, torrents,
//    NFO, text and images that accompany a film or a series);
// 3. more words found whole;
// 4. more of the name covered by the words, in twentieths.
// A word's edge is a space of the folded name, its start or end, or a change between Latin
// letters, digits and other characters ("三体" is whole in "三体s1e2", "1080" in "1080p").
#pragma once

#include "index/key_words.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace cumulo::server {

using RelevanceScore = std::uint32_t;

RelevanceScore relevance_of(std::string_view name, std::string_view folded_name, const std::vector<KeyWord>& words);

}  // namespace cumulo::server
