#include "index/side_files.h"

#include "text/ascii_case.h"

#include <algorithm>
#include <array>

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
    if (dot == std::string_view::npos)
        return false;
    std::string_view extension = name.substr(dot + 1);
    return std::any_of(side_extensions.begin(), side_extensions.end(), [extension](std::string_view side) {
        return equal_ignoring_ascii_case(extension, side);
    });
}

}  // namespace cumulo::server
