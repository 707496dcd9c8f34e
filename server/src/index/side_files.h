// The files that accompany a film, a series or an album rather than being what a user looks
// for: subtitles, torrents, release notes, checksums, text and pictures. The one list.
#pragma once

#include <string_view>

namespace cumulo::server {

// Whether the name ends in the extension of a side file (letter case ignored).
bool is_side_file(std::string_view name);

}  // namespace cumulo::server
