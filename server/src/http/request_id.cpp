/*
 * Checks a request id a client sent (1 to 64 characters from a fixed set) and makes new ids as a
 * random hex prefix, a dash and a running count.
 */
#include "http/request_id.h"

#include "text/random_hex.h"

#include <algorithm>

namespace cumulo::server {

bool is_sane_request_id(std::string_view id)
{
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.'
               || c == '_' || c == ':';
    });
}

RequestIds::RequestIds() : prefix_(random_hex(4) + "-") {}

std::string RequestIds::next()
{
    // Incremented before use, so the first id ends in "-1".
    return prefix_ + std::to_string(++count_);
}

}  // namespace cumulo::server
