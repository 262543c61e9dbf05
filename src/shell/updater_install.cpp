/*
 * Installs an update by unpacking its archive into a staging directory and renaming the files over
 * the installed ones. The work runs in stages: unpack, check and flush everything, create missing
 * directories, move the files, then flush the directories that changed. Installed files that the
 * archive does not name are left alone.
 */
#include "shell/updater_install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#include "support/archive.hpp"
#include "support/text.hpp"

namespace murmelix::shell::updater {
namespace fs = std::filesystem;
namespace {

// Removes the staging directory however the install ends.
struct Staging {
    fs::path dir;
    ~Staging() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

// Directories can be flushed too, by passing O_DIRECTORY in the flags.
bool fsync_path(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string cannot_write(const fs::path& dir, int err) {
    return fmt::format("cannot install the update: {} is not writable: {}", dir.string(),
                       support::os_error_text(err));
}

}  // namespace

std::expected<void, std::string> replace_files(const fs::path& archive,
                                               const fs::path& install_dir) {
    std::error_code ec;
    if (!fs::is_directory(install_dir, ec))
        return std::unexpected(
            fmt::format("cannot install the update: {} is not a directory", install_dir.string()));

    // Staging lies inside install_dir because rename cannot cross file systems. mkdtemp writes the
    // chosen name over the X's in place, so the string must be mutable.
    std::string pattern = (install_dir / ".update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(cannot_write(install_dir, errno));
    // Takes charge before unpacking, so a half-unpacked archive is removed as well.
    Staging staging{pattern};

    if (auto unpacked = support::archive::extract(archive, staging.dir); !unpacked)
        return std::unexpected(fmt::format("cannot unpack the update: {}", unpacked.error()));

    // Plan every move first so that a conflict stops the install before anything changes.
    std::vector<fs::path> files;
    std::vector<fs::path> dirs;
    for (auto it = fs::recursive_directory_iterator(staging.dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // For example, bin/app under the staging directory gives the relative path bin/app and the
        // target install_dir/bin/app.
        const auto relative = fs::relative(it->path(), staging.dir);
        const auto target = install_dir / relative;
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            if (fs::exists(fs::symlink_status(target, ec)) &&
                !fs::is_directory(fs::symlink_status(target, ec)))
                return std::unexpected(fmt::format(
                    "cannot install the update: {} is not a directory", target.string()));
            dirs.push_back(relative);
        } else {
            if (fs::is_directory(fs::symlink_status(target, ec)))
                return std::unexpected(
                    fmt::format("cannot install the update: {} is a directory", target.string()));
            // File data is flushed before any rename, so that after a crash a new name does not
            // lead to contents that never reached the disk.
            if (it->is_regular_file(ec) && !fsync_path(it->path(), O_RDONLY))
                return std::unexpected(fmt::format("cannot install the update: cannot flush {}: {}",
                                                   it->path().string(),
                                                   support::os_error_text(errno)));
            files.push_back(relative);
        }
    }
    // A listing cut short by an error leaves ec set; going on would install only part of the
    // update.
    if (ec) return std::unexpected(fmt::format("cannot install the update: {}", ec.message()));
    if (files.empty()) return std::unexpected("the update archive holds no files");

    std::set<fs::path> touched{install_dir};
    // The walk lists a directory before what is in it, so creating one level at a time is enough.
    for (const auto& dir : dirs) {
        if (!fs::exists(install_dir / dir, ec) && !fs::create_directory(install_dir / dir, ec))
            return std::unexpected(cannot_write(install_dir / dir, ec.value()));
    }
    for (const auto& file : files) {
        const auto target = install_dir / file;
        // rename swaps each file in one step, and a process that has the old file open keeps the
        // old contents. Files moved before a failure stay moved.
        if (std::rename((staging.dir / file).c_str(), target.c_str()) != 0)
            return std::unexpected(fmt::format("cannot install the update: cannot replace {}: {}",
                                               target.string(), support::os_error_text(errno)));
        touched.insert(target.parent_path());
    }
    // Makes the new names durable, once per directory however many files it received. The results
    // are not checked, as the files are already in place.
    for (const auto& dir : touched) fsync_path(dir, O_RDONLY | O_DIRECTORY);
    return {};
}

}  // namespace murmelix::shell::updater
