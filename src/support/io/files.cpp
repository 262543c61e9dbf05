/*
 * Reads, writes and replaces whole files with plain system calls, handing errors back as errno
 * values or as finished texts. The readers share one loop that grows a string until the end of the
 * file, while the writers share `io::write_all` and close explicitly so that a late write error is
 * seen. Replacing goes through a temporary file beside the target, whose name pattern the clean-up
 * function recognises again.
 */
#include "support/io/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "support/io/descriptor.hpp"
#include "support/text.hpp"

namespace murmelix::support::files {

namespace {

// Follows links, so a link to a directory counts as one; a failed `stat` of whatever cause counts
// as no directory.
bool names_directory(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Follows `path` while it is a symbolic link; a link whose target does not exist gives that
// target. The error is errno (ELOOP after too many links).
std::expected<std::filesystem::path, int> final_target(std::filesystem::path path) {
    // The bound ends a cycle such as a -> b -> a, which would otherwise be followed for ever.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        // A path that cannot be examined is returned as it stands, which lets `replace_file`
        // create a file that does not exist yet; other troubles show at its open.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::error_code ec;
        auto target = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(ec.value());
        // A relative target counts from the link's own directory: /etc/a -> ../b/c becomes
        // /etc/../b/c. The ".." is left for the kernel to resolve, because dropping it as text
        // goes wrong where a directory is itself a link.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::unexpected(ELOOP);
}

// The name of `replace_file`'s temporary file is the target's name with this suffix.
std::string temp_suffix(pid_t pid, unsigned n) { return fmt::format(".{}-{}.tmp", pid, n); }

// "<name>.<pid>-<n>.tmp", as `temp_suffix` makes it.
bool is_temp_of(std::string_view entry, std::string_view name) {
    if (!entry.starts_with(name) || !entry.ends_with(".tmp")) return false;
    entry.remove_prefix(name.size());
    entry.remove_suffix(4);
    if (!entry.starts_with('.')) return false;
    entry.remove_prefix(1);
    // For the name "conf.json", the entry "conf.json.812-3.tmp" is down to "812-3" here and
    // matches. "conf.json.old.812-3.tmp", a temporary file of "conf.json.old", is down to
    // "old.812-3" and fails the digit test, so a neighbour's file is left alone.
    const auto dash = entry.find('-');
    return dash != std::string_view::npos && all_digits(entry.substr(0, dash)) &&
           all_digits(entry.substr(dash + 1));
}

}  // namespace

std::string os_text(int errnum) { return support::os_error_text(errnum); }

// Reads straight into `out`, in steps of the file's size where it has one (one read for most
// files), else of 64 KiB.
int append_to_end(int fd, std::string& out) {
    struct stat st {};
    std::size_t step = std::size_t{64} << 10;
    // A file of 200000 bytes gives a step of 200001: one read takes it all and the next returns 0.
    // Files that report size 0, as many under /proc do, keep the 64 KiB step. The size is only a
    // hint, since the loop runs until a read returns 0.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        step = std::max(step, static_cast<std::size_t>(st.st_size) + 1);
    while (true) {
        const std::size_t used = out.size();
        ssize_t n = 0;
        // Spares zeroing the new space before the read fills it. The returned length cuts the
        // string back to what arrived: with 100 bytes held, a read of 10 leaves 110, and a failed
        // one leaves 100.
        out.resize_and_overwrite(used + step, [&](char* data, std::size_t) {
            n = ::read(fd, data + used, step);
            return used + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n == 0) return 0;
        if (n < 0 && errno != EINTR) return errno;
    }
}

// Unlike `append_to_end`, gives no partial content: the bytes read before an error are dropped.
std::expected<std::string, int> read_to_end(int fd) {
    std::string bytes;
    if (const int err = append_to_end(fd, bytes); err != 0) return std::unexpected(err);
    return bytes;
}

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
    // Opening a directory for reading succeeds on Linux; its error, EISDIR, comes from the read.
    const io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return std::unexpected(errno);
    return read_to_end(fd.get());
}

std::expected<void, int> read_pieces(const std::filesystem::path& path,
                                     const std::function<void(std::string_view)>& take) {
    const io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return std::unexpected(errno);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            // The view points into the stack buffer and holds only during the call; `take` must
            // copy what it wants to keep. After a later read error it has already seen the earlier
            // pieces.
            take(std::string_view(buffer, static_cast<std::size_t>(n)));
        } else if (n == 0) {
            return {};
        } else if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
}

std::expected<std::string, Failure> read_utf8_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::unexpected(Failure{text.error(), os_text(text.error())});
    if (!support::is_valid_utf8(*text)) {
        return std::unexpected(Failure{0, std::string(support::kInvalidUtf8Stream)});
    }
    return std::move(*text);
}

// Whether old content is cut off, added to or refused depends on `flags` (O_TRUNC, O_APPEND,
// O_EXCL). A failure midway leaves the bytes written so far in the file; `replace_file` is for
// content that must stay whole.
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view bytes, int flags, unsigned mode) {
    io::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
    if (!fd.is_open()) return std::unexpected(os_text(errno));
    if (auto written = io::write_all(fd.get(), bytes); !written)
        return std::unexpected(io::write_failure_text(written.error()));
    // The destructor would close too but drop the result, and some file systems report a lost
    // write only here.
    if (auto closed = fd.close(); !closed) return std::unexpected(os_text(closed.error()));
    return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& link_or_file,
                                              std::string_view bytes, unsigned mode) {
    // A symbolic link stays a link: its final target is the file replaced.
    auto path = final_target(link_or_file);
    if (!path) return std::unexpected(os_text(path.error()));
    // The process id tells processes apart and the counter tells calls within one process apart,
    // so parallel replacements of one file do not share a temporary file.
    static std::atomic<unsigned> counter{0};
    auto temp = *path;
    temp += temp_suffix(::getpid(), counter++);
    // The temporary file lies in the target's directory, since a rename cannot cross file systems.
    // O_EXCL makes a leftover of the same name an error instead of writing into it.
    io::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.is_open()) return std::unexpected(os_text(errno));
    // The message is built as the argument, before the close and unlink here can change errno.
    // After an explicit close, `reset` finds -1 and closes nothing.
    const auto fail = [&](std::string text) {
        fd.reset();
        ::unlink(temp.c_str());
        return std::unexpected(std::move(text));
    };
    // The permission bits the user gave the file stay.
    struct stat old {};
    // The mask drops the file type: st_mode 0100600 gives 0600. When there is no old file, `stat`
    // fails and the mode from the open stays.
    if (::stat(path->c_str(), &old) == 0 && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        return fail(os_text(errno));
    if (auto written = io::write_all(fd.get(), bytes); !written)
        return fail(io::write_failure_text(written.error()));
    // Must come before the rename: otherwise a power cut could leave the new name on disk without
    // its data.
    if (::fsync(fd.get()) != 0) return fail(os_text(errno));
    if (auto closed = fd.close(); !closed) return fail(os_text(closed.error()));
    if (::rename(temp.c_str(), path->c_str()) != 0) return fail(os_text(errno));
    return {};
}

std::expected<std::vector<std::filesystem::path>, std::string> remove_replace_leftovers(
    const std::filesystem::path& path) {
    // A bare file name has an empty parent, which cannot be listed; "." stands for it.
    const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const std::string name = path.filename().string();
    std::vector<std::filesystem::path> removed;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) {
        // Without the directory there can be no leftovers, so this is an empty result and no
        // error.
        if (ec == std::errc::no_such_file_or_directory) return removed;
        return std::unexpected(fmt::format("cannot list {}: {}", support::lossy_utf8(dir.native()),
                                           os_text(ec.value())));
    }
    for (; !ec && it != end; it.increment(ec)) {
        const auto entry = it->path();
        if (!is_temp_of(entry.filename().native(), name)) continue;
        // Only a file of our own making: a directory or link of that name is someone else's.
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // A file that vanished since the listing counts as removed.
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(fmt::format(
                "cannot remove {}: {}", support::lossy_utf8(entry.native()), os_text(errno)));
        removed.push_back(entry);
    }
    // A failed `increment` ends the loop just as the last entry does; only `ec` tells the two
    // apart.
    if (ec)
        return std::unexpected(fmt::format("cannot list {}: {}", support::lossy_utf8(dir.native()),
                                           os_text(ec.value())));
    return removed;
}

std::expected<void, std::string> make_dirs(const std::filesystem::path& path) {
    if (path.empty() || names_directory(path)) return {};
    // For "a/b/c" the calls go down to "a", whose parent is empty, and the directories are then
    // made from the top. The root is its own parent, so the comparison ends the recursion there.
    if (auto parent = path.parent_path(); parent != path) {
        if (auto made = make_dirs(parent); !made) return made;
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        // Saved because the check below makes a system call that may overwrite errno. That check
        // also accepts "a/b/": its parent "a/b" has just been made, so `mkdir` reports EEXIST.
        int err = errno;
        // Another process may have made it meanwhile; only a directory will do.
        if (names_directory(path)) return {};
        return std::unexpected(os_text(err));
    }
    return {};
}

// False when either path cannot be examined, even if both texts are equal.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace murmelix::support::files
