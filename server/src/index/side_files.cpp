#include "index/side_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace cumulo::server {

namespace {

constexpr std::array<std::string_view, 23> side_extensions = {
    "srt", "ass", "ssa", "vtt", "sub", "idx", "sup", "lrc",    // subtitles and lyrics
    "torrent", "nzb", "url",                                   // pointers to the thing itself
    "nfo", "txt", "md5", "sha1", "sfv",                        // release notes and checksums
    "jpg", "jpeg", "png", "gif", "bmp", "webp", "ico",         // covers and screenshots
};

}  // namespace

bool is_side_file(std::string_view name)
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() - dot - 1 > 7)
        return false;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(side_extensions.begin(), side_extensions.end(), extension) != side_extensions.end();
}

}  // namespace cumulo::server
