/*
 * Decides per answer whether it goes in gzip form. accepts_gzip splits the Accept-Encoding list
 * into items and weight_refuses reads each item's q parameter. encode_answer weighs that against
 * the content type, any Content-Encoding already set and the body size, and takes the prepared
 * gzip_body when there is one, else compresses now.
 */
#include "http/answer_encoding.h"

#include "text/ascii_case.h"

#include <zlib.h>

#include <stdexcept>

namespace cumulo::server {

namespace {

// Strips only spaces and tabs, the optional whitespace around list items and parameters.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A weight of 0 ("q=0", "q=0.000") refuses the coding; any other weight, or none, takes it.
bool weight_refuses(std::string_view parameters)
{
    for (std::size_t at = 0; at < parameters.size();) {
        std::size_t end = parameters.find(';', at);
        if (end == std::string_view::npos)
            end = parameters.size();
        std::string_view parameter = trimmed(parameters.substr(at, end - at));
        at = end + 1;
        // Other parameters, or ones too short to hold a weight, are passed over; the first q
        // parameter decides.
        if (parameter.size() < 2 || lower_ascii(parameter[0]) != 'q' || parameter[1] != '=')
            continue;
        std::string_view weight = trimmed(parameter.substr(2));
        // Refuses only a weight made wholly of '0' and '.': "q=0.000" refuses, "q=0.5" takes, and
        // an empty "q=" takes the coding.
        return !weight.empty() && weight.find_first_not_of("0.") == std::string_view::npos;
    }
    return false;
}

bool is_text(std::string_view content_type)
{
    return content_type.starts_with("text/") || content_type.starts_with("application/json")
           || content_type.starts_with("image/svg+xml");
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding)
{
    bool gzip = false, star = false, gzip_named = false;
    for (std::size_t at = 0; at < accept_encoding.size();) {
        std::size_t end = accept_encoding.find(',', at);
        if (end == std::string_view::npos)
            end = accept_encoding.size();
        std::string_view item = accept_encoding.substr(at, end - at);
        at = end + 1;
        std::size_t semicolon = item.find(';');
        std::string_view coding = trimmed(item.substr(0, semicolon));
        bool taken = semicolon == std::string_view::npos || !weight_refuses(item.substr(semicolon + 1));
        if (equal_ignoring_ascii_case(coding, "gzip") || equal_ignoring_ascii_case(coding, "x-gzip")) {
            gzip_named = true;
            gzip = gzip || taken;
        } else if (coding == "*") {
            star = taken;
        }
    }
    // A named gzip or x-gzip overrides "*": "*;q=0, gzip" takes gzip, "gzip;q=0, *" refuses it,
    // and an empty header takes nothing.
    return gzip_named ? gzip : star;
}

std::string gzip_compressed(std::string_view body)
{
    z_stream stream{};
    // 15 window bits plus 16: the gzip wrapper. Level 1: most of level 9's saving on pages
    // of a few kilobytes, at a fraction of its time.
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: deflateInit2 failed");
    // deflateBound sizes the buffer for the whole output, so one deflate call with Z_FINISH
    // suffices.
    std::string out(deflateBound(&stream, body.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("zlib: deflate did not finish");
    return out;
}

void encode_answer(HttpAnswer& answer, std::string_view accept_encoding)
{
    if (!is_text(answer.content_type) || !answer.header("Content-Encoding").empty())
        return;
    const bool made_ahead = !answer.gzip_body.empty();
    // An answer with a prepared gzip form is handled whatever its size; smaller ones go unchanged
    // and get no Vary.
    if (!made_ahead && answer.body.size() < min_compressed_bytes)
        return;
    // Vary goes on before the client's header is read, so caches keep both forms apart even when
    // this client gets the plain one.
    answer.headers.emplace_back("Vary", "Accept-Encoding");
    if (!accepts_gzip(accept_encoding)) {
        answer.gzip_body.clear();
        return;
    }
    answer.body = made_ahead ? std::move(answer.gzip_body) : gzip_compressed(answer.body);
    answer.gzip_body.clear();
    answer.headers.emplace_back("Content-Encoding", "gzip");
    // The compressed form is another representation: its own validator.
    for (auto& [name, value] : answer.headers) {
        // The suffix goes inside the closing quote: "abc" becomes "abc-gzip".
        if (equal_ignoring_ascii_case(name, "ETag") && value.size() >= 2 && value.back() == '"')
            value.insert(value.size() - 1, "-gzip");
    }
}

}  // namespace cumulo::server
