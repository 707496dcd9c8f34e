// The toneless pinyin readings of every CJK ideograph Unihan reads, written at build time by
// server/cmake/pinyin_readings.py: one line a character, "<code point in decimal> <syllable>...",
// each syllable lower-case ASCII letters, rising code points.
#pragma once

#include <string_view>

namespace cumulo::server {

extern const std::string_view pinyin_readings;

}  // namespace cumulo::server
