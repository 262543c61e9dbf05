// Installing an unpacked update: the archive is unpacked into a staging directory inside the
// target directory (same file system), every file is flushed to disk, and only then each file
// replaces its namesake by rename. Any thread but the main one.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace murmelix::updater {

// Replaces the files of `install_dir` by those of the archive; nothing is replaced when the
// directory cannot be written, the archive cannot be unpacked or a file would replace a
// directory.
std::expected<void, std::string> replace_files(const std::filesystem::path& archive,
                                               const std::filesystem::path& install_dir);

}  // namespace murmelix::updater
