// The one rule for putting the shipped ffmpeg's directory in front of PATH, shared by the
// start-up hook (the program's own PATH) and the backend start (the service's PATH). Any thread.
#pragma once

#include <optional>
#include <string>

namespace murmelix::backend {

struct FfmpegPathEntry {
    std::string directory;  // the ffmpeg executable's directory, as text
    std::optional<std::string>
        new_path;  // "<directory>:<PATH>"; nullopt when PATH is unset or not UTF-8
};

// nullopt when no ffmpeg is shipped beside the program.
std::optional<FfmpegPathEntry> ffmpeg_path_entry();

}  // namespace murmelix::backend
