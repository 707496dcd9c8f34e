// The pages' stylesheet, script and icon, built into the binary (server/src/pages/assets,
// embedded by server/cmake/embed_assets.cmake) and served under names made from their
// content's hash, with a year's cache lifetime and an ETag; and the two files clients look for
// by their fixed names, /robots.txt and /favicon.ico (the desktop tool's 32 x 32 icon).
#pragma once

#include "pages/answer.h"

#include <optional>
#include <string_view>

namespace cumulo::server {

struct StaticAsset {
    std::string_view path;  // "/static/site.<hash>.css"
    std::string_view content_type;
    std::string_view body;
    std::string_view etag;  // the hash, quoted
    std::string_view gzip_body;  // the body compressed at build time
};

extern const StaticAsset stylesheet_asset;
extern const StaticAsset script_asset;
extern const StaticAsset icon_asset;
extern const StaticAsset small_icon_asset;  // PNG

// The asset at `path` with its caching headers, or nothing when no asset has that path.
std::optional<HttpAnswer> static_asset_answer(std::string_view path);

}  // namespace cumulo::server
