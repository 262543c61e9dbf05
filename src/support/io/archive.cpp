#include "support/io/archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "support/io/archive_api.hpp"
#include "support/io/descriptor.hpp"
#include "support/text.hpp"

namespace murmelix::support::archive {

namespace fs = std::filesystem;
namespace la = murmelix::support::libarchive;

namespace {

struct WriteDeleter {
    void operator()(struct archive* a) const { la::lib().write_free(a); }
};
using la::ReadHandle;
using WriteHandle = std::unique_ptr<struct archive, WriteDeleter>;

// Calls `each` with every component of a "/"-separated name, empty ones and "." left out; stops
// when `each` returns false.
template <typename Each>
void for_components(std::string_view name, Each each) {
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (!each(part)) return;
    }
}

// An entry name stays inside the destination: relative, with no ".." component (a file named
// "x..y" is fine).
bool stays_inside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    bool inside = true;
    for_components(name, [&](std::string_view part) { return inside = part != ".."; });
    return inside;
}

// Whether the way from `root` to `root/name` meets a symbolic link already on disk, the place
// itself included: writing there could reach outside. `root` itself is canonical.
bool through_link(const fs::path& root, std::string_view name) {
    std::string path = root.native();
    bool link = false;
    for_components(name, [&](std::string_view part) {
        path += '/';
        path += part;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return false;  // nothing further exists yet
        link = S_ISLNK(info.st_mode);
        return S_ISDIR(info.st_mode);
    });
    return link;
}

// The name without its first component ("" for the top level or a name without "/").
std::string_view below_top(std::string_view name) {
    const auto slash = name.find('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
}

// The entry lies under the directory `prefix` ("python" takes "python/..." and "python").
bool under(std::string_view name, std::string_view prefix) {
    if (prefix.empty()) return true;
    if (!name.starts_with(prefix)) return false;
    return name.size() == prefix.size() || name[prefix.size()] == '/';
}

class Unpack {
  public:
    Unpack(const fs::path& archive, const Options& options)
        : archive_(archive), options_(options) {}

    std::expected<void, std::string> run(const fs::path& destination) {
        if (!la::api()) return std::unexpected(std::string("archive reader unavailable"));
        ReadHandle in(la::lib().read_new());
        WriteHandle out(la::lib().write_disk_new());
        if (!in || !out) return std::unexpected(std::string("archive reader unavailable"));
        la::lib().read_support_filter_all(in.get());
        la::lib().read_support_format_tar(in.get());
        la::lib().read_support_format_gnutar(in.get());
        la::lib().read_support_format_zip(in.get());

        // Set-id and sticky bits are not restored (no ARCHIVE_EXTRACT_PERM); the rwx bits are,
        // so executables stay executable. Absolute and ".." names and paths through links are
        // refused below, before the destination is put in front; libarchive checks again.
        la::lib().write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME |
                                                        ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS);
        la::lib().write_disk_set_standard_lookup(out.get());

        if (la::lib().read_open_filename(in.get(), archive_.c_str(), 65536) != ARCHIVE_OK) {
            // A file that is there but no archive is a reading failure, not a system error.
            const int errnum = la::lib().error_number(in.get());
            if (errnum > 0 && errnum != EILSEQ)  // libarchive reports unknown formats as EILSEQ
                return std::unexpected(fmt::format("Failed to open archive {}: {}",
                                                   path_text(archive_), os_error_text(errnum)));
            return read_failure(in.get());
        }

        std::error_code ec;
        fs::create_directories(destination, ec);
        if (ec)
            return std::unexpected(fmt::format("Failed to create {}: {}", path_text(destination),
                                               os_error_text(ec.value())));
        // Without symbolic links in the prefix, the link checks apply to what lies below it: a
        // destination reached through a link is as good as its target.
        root_ = fs::canonical(destination, ec);
        if (ec)
            return std::unexpected(fmt::format("Failed to open {}: {}", path_text(destination),
                                               os_error_text(ec.value())));

        // Opened before the first write, so that the final syncfs reports any write-back error
        // of the unpack (what a failed close would say on file systems that defer errors).
        const io::Fd root_fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root_fd.is_open())
            return std::unexpected(
                fmt::format("Failed to open {}: {}", path_text(destination), os_error_text(errno)));

        for (;;) {
            struct archive_entry* entry = nullptr;
            const int r = la::lib().read_next_header(in.get(), &entry);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) return read_failure(in.get());
            if (auto done = entry_step(in.get(), out.get(), entry); !done) return done;
        }
        if (la::lib().write_close(out.get()) != ARCHIVE_OK)
            return std::unexpected(fmt::format("Failed to unpack archive {}: {}",
                                               path_text(archive_), la::error_text(out.get())));
        if (options_.flush && ::syncfs(root_fd.get()) != 0)
            return std::unexpected(fmt::format("Failed to unpack archive {}: {}",
                                               path_text(archive_), os_error_text(errno)));
        return {};
    }

  private:
    std::unexpected<std::string> read_failure(struct archive* in) const {
        return std::unexpected(
            fmt::format("Failed to read archive {}: {}", path_text(archive_), la::error_text(in)));
    }

    // The name an entry (or a hard link's target) is written under; "" when there is none.
    std::string_view written_name(std::string_view name) const {
        return options_.strip_top ? below_top(name) : name;
    }

    // What is wrong with writing `name` (and linking it to `link`), if anything.
    std::optional<BadEntry> fault(std::string_view name, const char* link) const {
        if (!stays_inside(name) || (link && !stays_inside(written_name(link))))
            return BadEntry::Unsafe;
        if (through_link(root_, name) || (link && through_link(root_, written_name(link))))
            return BadEntry::Escaping;
        return std::nullopt;
    }

    std::expected<void, std::string> skip_data(struct archive* in) const {
        if (la::lib().read_data_skip(in) < ARCHIVE_WARN) return read_failure(in);
        return {};
    }

    std::expected<void, std::string> entry_step(struct archive* in, struct archive* out,
                                                struct archive_entry* entry) {
        const char* raw_name = la::lib().entry_pathname(entry);
        const std::string full = raw_name ? raw_name : "";
        if (!under(full, options_.only_under)) return skip_data(in);
        const std::string name(written_name(full));
        if (options_.strip_top && name.find_first_not_of('/') == std::string::npos)
            return skip_data(in);

        const bool as_file = options_.links_as_files && la::lib().entry_filetype(entry) != AE_IFDIR;
        const char* link = as_file ? nullptr : la::lib().entry_hardlink(entry);
        if (const auto bad = fault(name, link)) {
            if (!options_.skip_bad)
                return std::unexpected(
                    fmt::format("Refused archive entry {} of {}: it points outside the destination",
                                lossy_utf8(name), path_text(archive_)));
            options_.skip_bad(*bad, name);
            return skip_data(in);
        }

        if (as_file) {
            const auto mode = la::lib().entry_mode(entry);
            la::lib().entry_set_hardlink(entry, nullptr);
            la::lib().entry_set_symlink(entry, nullptr);
            la::lib().entry_set_filetype(entry, AE_IFREG);
            la::lib().entry_set_perm(entry, (mode & 0111) ? (mode & 0777) : 0666);
        }
        la::lib().entry_set_pathname(entry, (root_ / name).c_str());
        if (link) la::lib().entry_set_hardlink(entry, (root_ / written_name(link)).c_str());
        if (la::lib().write_header(out, entry) != ARCHIVE_OK) return entry_failure(name, out);
        if (la::lib().entry_size(entry) > 0 || !la::lib().entry_size_is_set(entry))
            if (auto copied = copy_data(in, out); !copied) return copied;
        if (la::lib().write_finish_entry(out) != ARCHIVE_OK) return entry_failure(name, out);
        return {};
    }

    std::unexpected<std::string> entry_failure(std::string_view name, struct archive* out) const {
        return std::unexpected(fmt::format("Failed to unpack {} from {}: {}", lossy_utf8(name),
                                           path_text(archive_), la::error_text(out)));
    }

    std::expected<void, std::string> copy_data(struct archive* in, struct archive* out) {
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = la::lib().read_data_block(in, &block, &size, &offset);
            if (r == ARCHIVE_EOF) return {};
            if (r < ARCHIVE_WARN) return read_failure(in);
            if (size > options_.write_limit - written_)
                return std::unexpected(fmt::format("archive {} unpacks to more than {} bytes",
                                                   path_text(archive_), options_.write_limit));
            written_ += size;
            // The disk writer reports a failed or short write only as a warning.
            if (la::lib().write_data_block(out, block, size, offset) < ARCHIVE_OK)
                return std::unexpected(fmt::format("Failed to unpack archive {}: {}",
                                                   path_text(archive_), la::error_text(out)));
        }
    }

    const fs::path& archive_;
    const Options& options_;
    fs::path root_;
    std::uint64_t written_ = 0;
};

}  // namespace

std::expected<void, std::string> extract(const fs::path& archive, const fs::path& destination,
                                         const Options& options) {
    return Unpack(archive, options).run(destination);
}

}  // namespace murmelix::support::archive
