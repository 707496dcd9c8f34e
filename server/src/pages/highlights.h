// The parts of a result's name that hold the search's words, marked for the reader. The name is
// folded as the index folds it (text_folding.h) and each word looked up in the folded text, so
// that what is marked is what matched: "三體" for 三体, "Ｐｙｔｈｏｎ" for python, "01" for 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cumulo::server {

// `name` as html_escaped writes it, with every part whose folded text is one of `words` (folded
// words, SearchResult::words) in <mark>...</mark>. Parts that touch or overlap are one mark.
// A folded character that came from several characters of the name (a regional word, a
// compatibility form, a number's leading zeros) marks all of them.
std::string highlighted_name(std::string_view name, const std::vector<std::string>& words);

}  // namespace cumulo::server
