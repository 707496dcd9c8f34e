// The id a request is logged under and that its answer carries (X-Request-Id): the client's, or
// the proxy's in front, when it is sane; one made here otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cumulo::server {

// 1 to 64 characters of letters, digits and "-._:", so that a log line cannot be forged by it.
bool is_sane_request_id(std::string_view id);

// Ids unique within the process and, by a random prefix, across its starts.
class RequestIds {
public:
    RequestIds();
    // Called on one thread (the event loop's).
    std::string next();

private:
    std::string prefix_;
    std::uint64_t count_ = 0;
};

}  // namespace cumulo::server
