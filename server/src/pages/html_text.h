// Texts as they go into the pages: escaped for HTML, encoded for an address, sizes as the
// desktop window writes them. Names in the catalogue are hostile input, so every one of
// them goes through html_escaped.
#pragma once

#include "catalogue/share.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace cumulo::server {

// &, <, >, " and ' as character references: safe in element content and quoted attributes.
// Characters come as for_each_shown_character gives them (the pages are declared UTF-8): a byte
// that begins no well-formed character, and a NUL, as U+FFFD. A character that would hide or
// reorder text (is_hidden_control) is shown as a small visible escape, "‹U+202E›", so that a
// name like "zqx5 \u202Eexe.txt" cannot pass for "zqx5 txt.exe".
std::string html_escaped(std::string_view text);

// As html_escaped, for the value of a box the user edits and sends again: the hidden controls
// are left out, since an escape in their place would become part of the next search.
std::string html_escaped_value(std::string_view text);

// The characters a page never shows raw: bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) and marks (U+200E, U+200F, U+061C), zero-width characters
// (U+200B-U+200D, U+2060-U+2064, U+FEFF), and the C0 and C1 controls with DEL.
bool is_hidden_control(std::uint32_t code_point);

// A query value for an address: letters, digits and -._~ as they are, every other byte as %XX.
std::string query_encoded(std::string_view text);

// A size as the pages write it: under a kilobyte in Chinese ("0 字节", "532 字节"), above as
// the desktop window writes it ("2.28 MB").
std::string size_text(std::uint64_t bytes);

// 1234567 -> "1,234,567": byte counts and the number of matches.
std::string grouped_digits(std::uint64_t number);

// The share page's address, relative to the service: /share/link?uk=..&shareid=.. or /s/<code>,
// the same as the desktop window builds.
std::string share_path(const Share& share);

// The window's Chinese word for a type: 相册, 文件, 文件夹.
std::string_view chinese_type_word(ShareType type);

}  // namespace cumulo::server
