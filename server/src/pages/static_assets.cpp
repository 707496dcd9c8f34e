#include "pages/static_assets.h"

#include <array>
#include <string>

namespace cumulo::server {

namespace {

// Crawlers may read the pages; the search API is for programs.
constexpr std::string_view robots_text = "User-agent: *\nDisallow: /api/\n";

// An icon file holding the 32 x 32 PNG as its one image: the 6-byte header (type 1, one image)
// and the 16-byte entry (32 x 32, 32 bits a pixel, the PNG's length and offset 22).
std::string icon_file()
{
    const std::uint32_t length = static_cast<std::uint32_t>(small_icon_asset.body.size());
    std::string file = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0};
    for (int shift = 0; shift < 32; shift += 8)
        file += static_cast<char>((length >> shift) & 0xFF);
    file += std::string{22, 0, 0, 0};
    file += small_icon_asset.body;
    return file;
}

HttpAnswer fixed_name_answer(std::string_view content_type, std::string body)
{
    return HttpAnswer{200, std::string(content_type), std::move(body), {{"Cache-Control", "public, max-age=86400"}}, {}};
}

}  // namespace

std::optional<HttpAnswer> static_asset_answer(std::string_view path)
{
    if (path == "/robots.txt")
        return fixed_name_answer("text/plain; charset=utf-8", std::string(robots_text));
    if (path == "/favicon.ico") {
        static const std::string icon = icon_file();
        return fixed_name_answer("image/x-icon", icon);
    }
    for (const StaticAsset* asset : std::array{&stylesheet_asset, &script_asset, &icon_asset, &small_icon_asset}) {
        if (asset->path != path)
            continue;
        return HttpAnswer{200, std::string(asset->content_type), std::string(asset->body),
                          {{"Cache-Control", "public, max-age=31536000, immutable"}, {"ETag", std::string(asset->etag)}},
                          std::string(asset->gzip_body)};
    }
    return std::nullopt;
}

}  // namespace cumulo::server
