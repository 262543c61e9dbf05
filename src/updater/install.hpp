// Installing an unpacked update: the archive is unpacked into a staging directory inside the
// target directory (same file system), every file is flushed to disk, every file it replaces is
// kept as a hard link, and a journal is written before the first file replaces its namesake by
// rename; a start after a kill finishes or undoes what the journal names. An install holds a lock
// on the target directory. Any thread but the main one.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace murmelix::updater {

// Replaces the files of `install_dir` by those of the archive; nothing is replaced when the
// directory cannot be written, the archive cannot be unpacked or a file would replace a
// directory.
std::expected<void, std::string> replace_files(const std::filesystem::path& archive,
                                               const std::filesystem::path& install_dir);

// Settles the installs into `install_dir` that a killed process left: a journalled one is
// finished (undone when it cannot be), an earlier one's staging directory removed. Passes over
// an install that a live process holds. One line per staging directory found.
std::vector<std::string> recover_installs(const std::filesystem::path& install_dir);

}  // namespace murmelix::updater
