#include "updater/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#include "support/io/archive.hpp"
#include "support/io/descriptor.hpp"
#include "support/text.hpp"

namespace murmelix::updater {
namespace fs = std::filesystem;
namespace {

// Removes the staging directory however the install ends.
struct Staging {
    fs::path dir;
    ~Staging() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

bool fsync_path(const fs::path& path, int flags) {
    const support::io::Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
    return fd.is_open() && ::fsync(fd.get()) == 0;
}

std::string cannot_write(const fs::path& dir, int err) {
    return fmt::format("cannot install the update: {} is not writable: {}", dir.string(),
                       support::os_error_text(err));
}

// A link's target stays inside the install directory: relative, climbing no higher than the
// link's own directory lies, and with no ".." after a name (through a link that name could
// lead elsewhere before the ".." is applied).
bool link_stays_inside(const fs::path& relative_link, const fs::path& target) {
    if (target.empty() || target.is_absolute()) return false;
    const fs::path dir = relative_link.parent_path();
    auto depth = std::distance(dir.begin(), dir.end());
    bool climbing = true;
    for (const auto& part : target) {
        if (part == "..") {
            if (!climbing || --depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            climbing = false;
        }
    }
    return true;
}

struct Plan {
    std::vector<fs::path> dirs;   // relative, parents first
    std::vector<fs::path> files;  // relative; regular files and links
};

// Reads the staged tree without following any link in it, and checks every move before one is
// made.
std::expected<Plan, std::string> plan(const fs::path& staged, const fs::path& install_dir) {
    Plan out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(staged, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto relative = it->path().lexically_relative(staged);
        const auto target = install_dir / relative;
        const auto type = it->symlink_status(ec).type();
        if (ec) break;
        const auto existing = fs::symlink_status(target, ec).type();
        ec.clear();
        if (type == fs::file_type::directory) {
            if (existing != fs::file_type::not_found && existing != fs::file_type::directory)
                return std::unexpected(fmt::format(
                    "cannot install the update: {} is not a directory", target.string()));
            out.dirs.push_back(relative);
            continue;
        }
        if (existing == fs::file_type::directory)
            return std::unexpected(
                fmt::format("cannot install the update: {} is a directory", target.string()));
        if (type == fs::file_type::symlink) {
            const auto link = fs::read_symlink(it->path(), ec);
            if (ec) break;
            if (!link_stays_inside(relative, link))
                return std::unexpected(fmt::format(
                    "cannot install the update: the link {} points outside the install directory",
                    target.string()));
        } else if (type == fs::file_type::regular) {
            if (!fsync_path(it->path(), O_RDONLY))
                return std::unexpected(fmt::format("cannot install the update: cannot flush {}: {}",
                                                   it->path().string(),
                                                   support::os_error_text(errno)));
        } else {
            return std::unexpected(fmt::format(
                "cannot install the update: {} is neither a file nor a link", relative.string()));
        }
        out.files.push_back(relative);
    }
    if (ec) return std::unexpected(fmt::format("cannot install the update: {}", ec.message()));
    if (out.files.empty()) return std::unexpected("the update archive holds no files");
    std::sort(out.files.begin(), out.files.end());
    return out;
}

// The moves made so far, undone in reverse order when a later one fails: a replaced file comes
// back from its hard link in `old`, a new file or directory is removed.
class Journal {
  public:
    Journal(fs::path install_dir, fs::path old)
        : install_(std::move(install_dir)), old_(std::move(old)) {}
    ~Journal() {
        if (committed_) return;
        std::error_code ec;
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
            const auto target = install_ / it->relative;
            if (it->kept)
                std::rename((old_ / it->relative).c_str(), target.c_str());
            else
                fs::remove(target, ec);
        }
    }
    void made(const fs::path& relative) { steps_.push_back({relative, false}); }
    void replaced(const fs::path& relative) { steps_.push_back({relative, true}); }
    void commit() { committed_ = true; }

  private:
    struct Step {
        fs::path relative;
        bool kept;
    };
    fs::path install_, old_;
    std::vector<Step> steps_;
    bool committed_ = false;
};

}  // namespace

std::expected<void, std::string> replace_files(const fs::path& archive,
                                               const fs::path& install_dir) {
    std::error_code ec;
    if (!fs::is_directory(install_dir, ec))
        return std::unexpected(
            fmt::format("cannot install the update: {} is not a directory", install_dir.string()));

    std::string pattern = (install_dir / ".update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(cannot_write(install_dir, errno));
    Staging staging{pattern};
    const fs::path staged = staging.dir / "new";
    const fs::path old = staging.dir / "old";

    if (auto unpacked = support::archive::extract(archive, staged); !unpacked)
        return std::unexpected(fmt::format("cannot unpack the update: {}", unpacked.error()));
    auto moves = plan(staged, install_dir);
    if (!moves) return std::unexpected(moves.error());

    Journal journal(install_dir, old);
    std::set<fs::path> touched{install_dir};
    for (const auto& dir : moves->dirs) {
        const auto target = install_dir / dir;
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        if (!fs::create_directory(target, ec))
            return std::unexpected(cannot_write(target, ec.value()));
        journal.made(dir);
    }
    for (const auto& file : moves->files) {
        const auto target = install_dir / file;
        const bool exists = fs::exists(fs::symlink_status(target, ec));
        if (exists) {
            // The old file stays reachable under `old` until every file is in place.
            fs::create_directories((old / file).parent_path(), ec);
            if (ec || ::link(target.c_str(), (old / file).c_str()) != 0)
                return std::unexpected(
                    fmt::format("cannot install the update: cannot keep {}: {}", target.string(),
                                support::os_error_text(ec ? ec.value() : errno)));
        }
        if (std::rename((staged / file).c_str(), target.c_str()) != 0)
            return std::unexpected(fmt::format("cannot install the update: cannot replace {}: {}",
                                               target.string(), support::os_error_text(errno)));
        exists ? journal.replaced(file) : journal.made(file);
        touched.insert(target.parent_path());
    }
    journal.commit();
    for (const auto& dir : touched) fsync_path(dir, O_RDONLY | O_DIRECTORY);
    return {};
}

}  // namespace murmelix::updater
