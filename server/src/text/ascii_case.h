// ASCII letter case, for the protocol's words (header names, codings, file extensions), which
// compare without regard to it; never for names, which text_folding.h folds.
#pragma once

#include <algorithm>
#include <string_view>

namespace cumulo::server {

inline char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, {}, lower_ascii, lower_ascii);
}

}  // namespace cumulo::server
