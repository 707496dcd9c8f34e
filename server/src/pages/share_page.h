// A share's page (name, type, size, sharer, its address with a copy button, a search for
// similar names) and the pages for a missing share, an unknown address or a refused request.
#pragma once

#include "pages/answer.h"

#include <string>
#include <string_view>

namespace cumulo::server {

HttpAnswer share_page(const Share& share);

// A page in the same look for a 4xx or 5xx answer; `detail` says what went wrong, `key` fills
// its search box.
HttpAnswer error_page(int status, std::string_view detail, std::string_view key = {});

// The page of a request the service refuses (400, 404, 405, 413, 414, 421, 431, 503...): the
// reason in Chinese, and the search box holding the request's key, if it carried one, cut to
// the bound.
HttpAnswer refusal_page(int status, std::string_view raw_query);

// What to search for to find shares named like `name`: the name without its extension, a
// leading year or 【tag】, and what follows the first number, bracket or underscore
// ("三体第12集 高清.mp4" -> "三体"); the name itself when too little is left.
std::string similar_key(std::string_view name);

}  // namespace cumulo::server
