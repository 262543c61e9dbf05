/*
 * Streams a gzip-compressed tar into a bundle directory, one entry at a time. Each entry loses its
 * first path component, passes a check of its name and one of its resolved parent, and then
 * becomes a directory or a regular file. A refused entry is logged and skipped while the unpack
 * goes on; a read error, a write error or the byte limit ends it. What was written before such an
 * end stays on disk. The byte count runs across all files of one Unpack, so an object serves a
 * single run.
 */
#include "bootstrap/bundle_unpack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "support/io/archive_api.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace murmelix::bootstrap {

namespace fs = std::filesystem;
namespace log = support::log;
namespace la = support::libarchive;

namespace {

// Used both as the block size for reading the archive and as the size of the piece copied to a
// file.
constexpr std::size_t kBuffer = 8192;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // The close's own result: data the kernel could not keep shows up here.
    int release() { return ::close(std::exchange(fd, -1)); }
};

std::string shown(const fs::path& path) { return support::lossy_utf8(path.native()); }

// The entry's path without its first component ("" for the top level or a name without "/").
std::string relative_name(std::string_view path) {
    // For example, top/bin/server gives bin/server, while top/ and a bare top give an empty name,
    // which entry_step skips.
    const auto slash = path.find('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
}

// The name must not be empty, since front() is read; entry_step returns earlier for that case. Two
// dots are refused anywhere, so a plain name such as a..b is skipped as well.
bool unsafe(std::string_view name) {
    return name.find("..") != std::string_view::npos || name.front() == '/';
}

// Whether `path` starts with every component of `dir`.
bool begins_with(const fs::path& path, const fs::path& dir) {
    // Compares whole components, not characters: /data/bundle2 does not begin with /data/bundle.
    // The directory is taken as passed in, so it should already be in resolved form, or resolved
    // parents will not match it.
    auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return d == dir.end();
}

// The parent of the target resolves inside the bundle. Checked once before creating it, with
// only its existing part resolved, so nothing is made through a link that leads outside; and
// again after, made canonical (as formed when that fails).
bool parent_inside(const fs::path& parent, const fs::path& bundle) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(parent, ec);
    if (!begins_with(ec ? parent : resolved, bundle)) return false;
    fs::create_directories(parent, ec);  // a failure shows when the file is created
    resolved = fs::canonical(parent, ec);
    return begins_with(ec ? parent : resolved, bundle);
}

std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size,
                                           const fs::path& target) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the data, and the loop then goes on with the rest. A
        // result of 0 sets no errno, so it is reported as EIO instead of looping forever.
        if (n <= 0)
            return std::unexpected(fmt::format("Failed to write {}: {}", shown(target),
                                               support::os_error_text(n < 0 ? errno : EIO)));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

class Unpack {
  public:
    Unpack(const fs::path& archive, const fs::path& bundle, std::uint64_t limit)
        : archive_(archive), bundle_(bundle), limit_(limit) {}

    std::expected<void, std::string> run() {
        // Tested before the first use of lib(), so a missing library ends in an error message.
        if (!la::api()) return std::unexpected(std::string("archive reader unavailable"));
        la::ReadHandle in(la::lib().read_new());
        if (!in) return std::unexpected(std::string("archive reader unavailable"));
        // Only gzip and tar are enabled; an archive of another kind ends in a read failure.
        la::lib().read_support_filter_gzip(in.get());
        la::lib().read_support_format_tar(in.get());
        if (la::lib().read_open_filename(in.get(), archive_.c_str(), kBuffer) != ARCHIVE_OK)
            return read_failure(in.get());
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int r = la::lib().read_next_header(in.get(), &entry);
            if (r == ARCHIVE_EOF) return {};
            // Codes below ARCHIVE_WARN are failures. A mere warning still delivers a usable entry,
            // so the unpack continues with it.
            if (r < ARCHIVE_WARN) return read_failure(in.get());
            if (auto done = entry_step(in.get(), entry); !done) return done;
        }
    }

  private:
    std::expected<void, std::string> read_failure(struct archive* in) const {
        return std::unexpected(
            fmt::format("Failed to read archive {}: {}", shown(archive_), la::error_text(in)));
    }

    std::expected<void, std::string> entry_step(struct archive* in, struct archive_entry* entry) {
        const char* raw = la::lib().entry_pathname(entry);
        const std::string name = relative_name(support::lossy_utf8(raw ? raw : ""));
        if (name.empty()) return {};
        if (unsafe(name)) {
            log::error(log::kBootstrap, "Refusing unsafe archive entry: {}", name);
            return {};
        }
        // With the slash left on, parent_path() of lib/ would be lib itself and not the directory
        // above it. The loop cannot use up the name, because one starting with a slash was refused
        // above.
        std::string_view trimmed = name;
        while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
        // Joining with an absolute path would discard the bundle directory, which is why the name
        // check has to come first.
        const fs::path target = bundle_ / trimmed;
        if (!parent_inside(target.parent_path(), bundle_)) {
            log::error(log::kBootstrap, "Refusing archive entry escaping bundle dir: {}", name);
            return {};
        }
        if (la::lib().entry_filetype(entry) == AE_IFDIR) {
            std::error_code ignored;
            // A failure shows later, when a file inside this directory cannot be created.
            fs::create_directories(target, ignored);
            return {};
        }
        return write_file(in, entry, target);
    }

    // Links and special files too become regular files with the entry's data. An existing
    // link at the target is not written through.
    std::expected<void, std::string> write_file(struct archive* in, struct archive_entry* entry,
                                                const fs::path& target) {
        // O_TRUNC lets a later entry of the same name replace the earlier one's content.
        Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
        if (out.fd < 0)
            return std::unexpected(fmt::format("Failed to create {}: {}", shown(target),
                                               support::os_error_text(errno)));
        char buffer[kBuffer];
        for (;;) {
            const la_ssize_t n = la::lib().read_data(in, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) return read_failure(in);
            // Tested before the piece is written, so the limit is not passed. With a limit of
            // 10000, a first piece of 8192 bytes is written, and a second of 8192 would make 16384
            // and is refused. Reaching the limit exactly is allowed.
            if (written_ + static_cast<std::uint64_t>(n) > limit_) {
                log::error(log::kBootstrap, "Refusing to unpack {}: it writes more than {} bytes",
                           shown(archive_), limit_);
                return std::unexpected(fmt::format("archive {} unpacks to more than {} bytes",
                                                   shown(archive_), limit_));
            }
            written_ += static_cast<std::uint64_t>(n);
            if (auto ok = write_all(out.fd, buffer, static_cast<std::size_t>(n), target); !ok)
                return ok;
        }
        // Execute bits keep the entry's permission bits; set-id and sticky bits are not taken.
        if (const auto mode = la::lib().entry_mode(entry); mode & 0111)
            (void)::fchmod(out.fd, mode & 0777);
        // Closed by hand because the destructor cannot report an error. release() sets the
        // descriptor to -1 first, so the destructor does not close it again.
        if (out.release() != 0)
            return std::unexpected(fmt::format("Failed to write {}: {}", shown(target),
                                               support::os_error_text(errno)));
        return {};
    }

    // Both paths are references to the caller's objects, so an Unpack must not outlive them;
    // unpack_bundle uses it within one expression.
    const fs::path& archive_;
    const fs::path& bundle_;
    std::uint64_t limit_;
    std::uint64_t written_ = 0;
};

}  // namespace

std::expected<void, std::string> unpack_bundle(const fs::path& archive, const fs::path& bundle,
                                               std::uint64_t write_limit) {
    return Unpack(archive, bundle, write_limit).run();
}

}  // namespace murmelix::bootstrap
