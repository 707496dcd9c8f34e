// Compression of answers by what the client accepts (Accept-Encoding): the pages' stylesheet,
// script and icon are sent as compressed at build time, pages and other text answers of some
// size are compressed as they go out, and everything else goes as it is.
#pragma once

#include "pages/answer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace cumulo::server {

// Below this a text answer goes as it is: the saving is less than a packet's worth, and the
// JSON search answers, most of them this small, pay no compression on the search workers'
// time (figures: docs/benchmarks.md, cumulo_compression_bench).
inline constexpr std::size_t min_compressed_bytes = 1400;

// Whether `accept_encoding` (an Accept-Encoding value) takes gzip: listed (or "*") with a
// weight above 0.
bool accepts_gzip(std::string_view accept_encoding);

// `body` in gzip form, at the quick level that pages are compressed with as they go out.
std::string gzip_compressed(std::string_view body);

// Makes `answer` what a client with `accept_encoding` gets: gzip where it takes it and the
// answer is text (its own gzip form when it has one, else compressed now when it is large
// enough), with Content-Encoding and an ETag of its own for the compressed form; Vary on
// every answer whose form depends on the header.
void encode_answer(HttpAnswer& answer, std::string_view accept_encoding);

}  // namespace cumulo::server
