#include "support/io/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "support/text.hpp"

namespace murmelix::support::files {

namespace {

// Writes everything to `fd`; the error is errno.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

bool names_directory(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Follows `path` while it is a symbolic link; a link whose target does not exist gives that
// target. The error is errno (ELOOP after too many links).
std::expected<std::filesystem::path, int> final_target(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::error_code ec;
        auto target = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(ec.value());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::unexpected(ELOOP);
}

}  // namespace

std::string os_text(int errnum) { return support::os_error_text(errnum); }

// Reads straight into `out`, in steps of the file's size where it has one (one read for most
// files), else of 64 KiB.
int append_to_end(int fd, std::string& out) {
    struct stat st {};
    std::size_t step = std::size_t{64} << 10;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        step = std::max(step, static_cast<std::size_t>(st.st_size) + 1);
    while (true) {
        const std::size_t used = out.size();
        ssize_t n = 0;
        out.resize_and_overwrite(used + step, [&](char* data, std::size_t) {
            n = ::read(fd, data + used, step);
            return used + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n == 0) return 0;
        if (n < 0 && errno != EINTR) return errno;
    }
}

std::expected<std::string, int> read_to_end(int fd) {
    std::string bytes;
    if (const int err = append_to_end(fd, bytes); err != 0) return std::unexpected(err);
    return bytes;
}

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    auto bytes = read_to_end(fd);
    ::close(fd);
    return bytes;
}

std::expected<void, int> read_pieces(const std::filesystem::path& path,
                                     const std::function<void(std::string_view)>& take) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    char buffer[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            take(std::string_view(buffer, static_cast<std::size_t>(n)));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    ::close(fd);
    if (err != 0) return std::unexpected(err);
    return {};
}

std::expected<std::string, Failure> read_utf8_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::unexpected(Failure{text.error(), os_text(text.error())});
    if (!support::is_valid_utf8(*text)) {
        return std::unexpected(Failure{0, std::string(support::kInvalidUtf8Stream)});
    }
    return std::move(*text);
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view bytes, int flags, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
    if (fd < 0) return std::unexpected(os_text(errno));
    int err = write_all(fd, bytes);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return std::unexpected(os_text(err));
    return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& link_or_file,
                                              std::string_view bytes) {
    // A symbolic link stays a link: its final target is the file replaced.
    auto path = final_target(link_or_file);
    if (!path) return std::unexpected(os_text(path.error()));
    static std::atomic<unsigned> counter{0};
    auto temp = *path;
    temp += fmt::format(".{}-{}.tmp", ::getpid(), counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_text(errno));
    // The permission bits the user gave the file stay.
    struct stat old {};
    int err = 0;
    if (::stat(path->c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
    if (err == 0) err = write_all(fd, bytes);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path->c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(os_text(err));
    }
    return {};
}

std::expected<void, std::string> make_dirs(const std::filesystem::path& path) {
    if (path.empty() || names_directory(path)) return {};
    if (auto parent = path.parent_path(); parent != path) {
        if (auto made = make_dirs(parent); !made) return made;
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        int err = errno;
        // Another process may have made it meanwhile; only a directory will do.
        if (names_directory(path)) return {};
        return std::unexpected(os_text(err));
    }
    return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace murmelix::support::files
