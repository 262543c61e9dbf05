#include "updater/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#include "support/io/archive.hpp"
#include "support/io/descriptor.hpp"
#include "support/io/files.hpp"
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

// The install's journal, written into the staging directory once every file is staged and every
// file it replaces is kept under `old`: from then on a start after a kill can finish the install,
// or undo it. Entries end with a NUL, so any file name fits: 'd' a directory to make, 'n' a new
// file, 'r' a file that replaces one kept under `old`.
constexpr std::string_view kJournalHeader = "murmelix-update-journal 1";
constexpr const char* kJournal = "journal";
// Marks a switch that failed and is being undone: a later start undoes it too.
constexpr const char* kRollingBack = "rolling-back";

struct Entry {
    char kind;
    fs::path relative;
};

std::string journal_text(const std::vector<Entry>& entries) {
    std::string text(kJournalHeader);
    text.push_back('\0');
    for (const auto& e : entries) {
        text.push_back(e.kind);
        text += e.relative.native();
        text.push_back('\0');
    }
    return text;
}

std::expected<std::vector<Entry>, std::string> read_journal(const fs::path& staging) {
    const auto path = staging / kJournal;
    auto text = support::files::read_file(path);
    if (!text)
        return std::unexpected(
            fmt::format("cannot read {}: {}", path.string(), support::os_error_text(text.error())));
    std::string_view rest = *text;
    const auto damaged = fmt::format("{} is damaged", path.string());
    if (!rest.starts_with(kJournalHeader) || rest.size() <= kJournalHeader.size() ||
        rest[kJournalHeader.size()] != '\0')
        return std::unexpected(damaged);
    rest.remove_prefix(kJournalHeader.size() + 1);
    std::vector<Entry> entries;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        if (end == std::string_view::npos || end < 2) return std::unexpected(damaged);
        const char kind = rest[0];
        fs::path relative(std::string(rest.substr(1, end - 1)));
        const bool climbs = std::any_of(relative.begin(), relative.end(),
                                        [](const fs::path& part) { return part == ".."; });
        if ((kind != 'd' && kind != 'n' && kind != 'r') || relative.is_absolute() || climbs)
            return std::unexpected(damaged);
        entries.push_back({kind, std::move(relative)});
        rest.remove_prefix(end + 1);
    }
    return entries;
}

// Written whole, flushed, then renamed into place: the file is there entire or not at all.
std::expected<void, std::string> write_marker(const fs::path& staging, const char* name,
                                              std::string_view text) {
    const auto path = staging / name;
    const auto failed = [&](const std::string& why) {
        return std::unexpected(
            fmt::format("cannot install the update: cannot write {}: {}", path.string(), why));
    };
    if (auto written = support::files::replace_file(path, text); !written)
        return failed(written.error());
    if (!fsync_path(staging, O_RDONLY | O_DIRECTORY)) return failed(support::os_error_text(errno));
    return {};
}

// Puts every staged file in place; a file moved already is passed over, so a start after a kill
// runs it again from where it stopped.
std::expected<void, std::string> finish(const fs::path& staging, const fs::path& install_dir,
                                        const std::vector<Entry>& entries) {
    std::error_code ec;
    std::set<fs::path> touched{install_dir};
    for (const auto& e : entries) {
        const auto target = install_dir / e.relative;
        if (e.kind == 'd') {
            if (fs::exists(fs::symlink_status(target, ec))) continue;
            if (!fs::create_directory(target, ec))
                return std::unexpected(cannot_write(target, ec.value()));
            continue;
        }
        const auto staged = staging / "new" / e.relative;
        if (!fs::exists(fs::symlink_status(staged, ec))) continue;
        if (std::rename(staged.c_str(), target.c_str()) != 0)
            return std::unexpected(fmt::format("cannot install the update: cannot replace {}: {}",
                                               target.string(), support::os_error_text(errno)));
        touched.insert(target.parent_path());
    }
    for (const auto& dir : touched) fsync_path(dir, O_RDONLY | O_DIRECTORY);
    return {};
}

// Undoes what `finish` did, last step first: a moved file (gone from `new`) is removed, or gives
// way to the old file kept under `old`; the directories made are removed. Safe to run again.
std::expected<void, std::string> undo(const fs::path& staging, const fs::path& install_dir,
                                      const std::vector<Entry>& entries) {
    std::error_code ec;
    std::string first_error;
    const auto note = [&](std::string message) {
        if (first_error.empty()) first_error = std::move(message);
    };
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto target = install_dir / it->relative;
        if (it->kind == 'd') {
            if (fs::is_directory(fs::symlink_status(target, ec)) && !fs::remove(target, ec) && ec)
                note(fmt::format("cannot remove {}: {}", target.string(), ec.message()));
            continue;
        }
        if (fs::exists(fs::symlink_status(staging / "new" / it->relative, ec))) continue;
        const auto kept = staging / "old" / it->relative;
        if (it->kind == 'r') {
            if (fs::exists(fs::symlink_status(kept, ec)) &&
                std::rename(kept.c_str(), target.c_str()) != 0)
                note(fmt::format("cannot restore {}: {}", target.string(),
                                 support::os_error_text(errno)));
        } else if (!fs::remove(target, ec) && ec) {
            note(fmt::format("cannot remove {}: {}", target.string(), ec.message()));
        }
    }
    if (!first_error.empty()) return std::unexpected(first_error);
    return {};
}

// The journal goes first: a staging directory left without one holds nothing to put back.
void remove_staging(const fs::path& staging) {
    std::error_code ec;
    fs::remove(staging / kJournal, ec);
    fsync_path(staging, O_RDONLY | O_DIRECTORY);
    fs::remove_all(staging, ec);
}

struct Settled {
    std::expected<void, std::string> finished;  // the error of a failed finish
    bool undone = false;                        // the old files are back
};

// Finishes a journalled install, or undoes it when it cannot be finished or was being undone.
Settled settle(const fs::path& staging, const fs::path& install_dir,
               const std::vector<Entry>& entries) {
    std::error_code ec;
    Settled out;
    if (!fs::exists(staging / kRollingBack, ec)) {
        out.finished = finish(staging, install_dir, entries);
        if (out.finished) return out;
        if (auto marked = write_marker(staging, kRollingBack, ""); !marked) {
            out.finished = std::unexpected(out.finished.error() + "; " + marked.error());
            return out;
        }
    } else {
        out.finished = std::unexpected("an earlier attempt failed");
    }
    auto undone = undo(staging, install_dir, entries);
    if (!undone)
        out.finished = std::unexpected(out.finished.error() + "; undoing it: " + undone.error());
    out.undone = undone.has_value();
    return out;
}

// An exclusive lock on the install directory itself, held while an install runs: another
// instance's start never recovers an install that is still going on.
class DirLock {
  public:
    DirLock(const fs::path& dir, bool wait)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!fd_.is_open()) {
            err_ = errno;
            return;
        }
        int rc;
        do rc = ::flock(fd_.get(), LOCK_EX | (wait ? 0 : LOCK_NB));
        while (rc != 0 && errno == EINTR);
        if (rc != 0) err_ = errno;
    }
    bool held() const { return fd_.is_open() && err_ == 0; }
    int error() const { return err_; }

  private:
    support::io::Fd fd_;
    int err_ = 0;
};

constexpr std::string_view kStagingPrefix = ".update-";

bool is_staging_name(const std::string& name) {
    return name.size() == kStagingPrefix.size() + 6 && name.starts_with(kStagingPrefix);
}

}  // namespace

std::expected<void, std::string> replace_files(const fs::path& archive,
                                               const fs::path& install_dir) {
    std::error_code ec;
    if (!fs::is_directory(install_dir, ec))
        return std::unexpected(
            fmt::format("cannot install the update: {} is not a directory", install_dir.string()));
    DirLock lock(install_dir, true);
    if (!lock.held()) return std::unexpected(cannot_write(install_dir, lock.error()));

    std::string pattern = (install_dir / kStagingPrefix).string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::unexpected(cannot_write(install_dir, errno));
    Staging staging{pattern};
    const fs::path staged = staging.dir / "new";
    const fs::path old = staging.dir / "old";

    if (auto unpacked = support::archive::extract(archive, staged); !unpacked)
        return std::unexpected(fmt::format("cannot unpack the update: {}", unpacked.error()));
    auto moves = plan(staged, install_dir);
    if (!moves) return std::unexpected(moves.error());

    std::vector<Entry> entries;
    for (const auto& dir : moves->dirs)
        if (!fs::exists(fs::symlink_status(install_dir / dir, ec))) entries.push_back({'d', dir});
    for (const auto& file : moves->files) {
        const auto target = install_dir / file;
        if (!fs::exists(fs::symlink_status(target, ec))) {
            entries.push_back({'n', file});
            continue;
        }
        // The old file stays reachable under `old` until the install is settled.
        fs::create_directories((old / file).parent_path(), ec);
        if (ec || ::link(target.c_str(), (old / file).c_str()) != 0)
            return std::unexpected(fmt::format("cannot install the update: cannot keep {}: {}",
                                               target.string(),
                                               support::os_error_text(ec ? ec.value() : errno)));
        entries.push_back({'r', file});
    }
    if (auto journal = write_marker(staging.dir, kJournal, journal_text(entries)); !journal)
        return std::unexpected(journal.error());
    auto settled = settle(staging.dir, install_dir, entries);
    // Neither finished nor undone: the journal stays, for the next start to settle.
    if (!settled.finished && !settled.undone) staging.dir.clear();
    if (!staging.dir.empty()) remove_staging(staging.dir);
    return settled.finished;
}

std::vector<std::string> recover_installs(const fs::path& install_dir) {
    std::vector<std::string> report;
    std::error_code ec;
    std::vector<fs::path> found;
    for (auto it = fs::directory_iterator(install_dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (is_staging_name(it->path().filename().string()) &&
            it->symlink_status(ec).type() == fs::file_type::directory)
            found.push_back(it->path());
    if (found.empty()) return report;
    DirLock lock(install_dir, false);
    if (!lock.held()) {
        report.push_back(
            fmt::format("cannot recover the updates cut off in {}: {}", install_dir.string(),
                        lock.error() == EWOULDBLOCK ? std::string("an install is running")
                                                    : support::os_error_text(lock.error())));
        return report;
    }
    std::sort(found.begin(), found.end());
    for (const auto& staging : found) {
        if (!fs::exists(fs::symlink_status(staging / kJournal, ec))) {
            remove_staging(staging);
            report.push_back(fmt::format(
                "removed {}: its update was cut off before it changed a file", staging.string()));
            continue;
        }
        auto entries = read_journal(staging);
        if (!entries) {
            // Which files to put back is unknown: left for a person to look at.
            report.push_back(fmt::format("cannot recover the update cut off in {}: {}",
                                         staging.string(), entries.error()));
            continue;
        }
        auto settled = settle(staging, install_dir, *entries);
        if (settled.finished) {
            report.push_back(
                fmt::format("finished the update that was cut off in {}", staging.string()));
        } else if (settled.undone) {
            report.push_back(fmt::format("undid the update that was cut off in {}: {}",
                                         staging.string(), settled.finished.error()));
        } else {
            report.push_back(fmt::format("cannot recover the update cut off in {}: {}",
                                         staging.string(), settled.finished.error()));
            continue;
        }
        remove_staging(staging);
    }
    return report;
}

}  // namespace murmelix::updater
