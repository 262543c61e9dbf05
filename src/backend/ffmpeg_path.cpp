/*
 * Looks everything up anew on each call: ffmpeg in /opt/a/bin and PATH=/usr/bin give
 * "/opt/a/bin:/usr/bin", while an unusable PATH still leaves the directory filled in.
 */
#include "backend/ffmpeg_path.hpp"

#include <cstdlib>

#include "paths/paths.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

std::optional<FfmpegPathEntry> ffmpeg_path_entry() {
    auto ffmpeg = paths::find_ffmpeg();
    if (!ffmpeg) return std::nullopt;
    FfmpegPathEntry entry;
    entry.directory = support::lossy_utf8(ffmpeg->parent_path().native());
    const char* path = std::getenv("PATH");
    if (path && support::is_valid_utf8(path)) entry.new_path = entry.directory + ":" + path;
    return entry;
}

}  // namespace murmelix::backend
