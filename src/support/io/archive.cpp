#include "support/io/archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "support/io/archive_api.hpp"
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

std::string shown(const fs::path& path) { return lossy_utf8(path.native()); }

// An entry name stays inside the destination: relative, with no ".." component.
bool stays_inside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::expected<void, std::string> copy_data(struct archive* in, struct archive* out,
                                           const fs::path& archive_path) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = la::lib().read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN)
            return std::unexpected(fmt::format("Failed to read archive {}: {}", shown(archive_path),
                                               la::error_text(in)));
        // The disk writer reports a failed or short write only as a warning.
        if (la::lib().write_data_block(out, block, size, offset) < ARCHIVE_OK)
            return std::unexpected(fmt::format("Failed to unpack archive {}: {}",
                                               shown(archive_path), la::error_text(out)));
    }
}

// The entry lies under the directory `prefix` ("python" takes "python/..." and "python").
bool under(std::string_view name, std::string_view prefix) {
    if (prefix.empty()) return true;
    if (!name.starts_with(prefix)) return false;
    return name.size() == prefix.size() || name[prefix.size()] == '/';
}

// Closes a descriptor on every path out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<void, std::string> extract(const fs::path& archive_path, const fs::path& destination,
                                         std::string_view only_under) {
    if (!la::api()) return std::unexpected(std::string("archive reader unavailable"));
    ReadHandle in(la::lib().read_new());
    WriteHandle out(la::lib().write_disk_new());
    if (!in || !out) return std::unexpected(std::string("archive reader unavailable"));
    la::lib().read_support_filter_all(in.get());
    la::lib().read_support_format_tar(in.get());
    la::lib().read_support_format_gnutar(in.get());
    la::lib().read_support_format_zip(in.get());

    // Set-id and sticky bits are not restored (no ARCHIVE_EXTRACT_PERM); the rwx bits are, so
    // executables stay executable. Absolute and ".." names are refused below, before the
    // destination is put in front.
    la::lib().write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME |
                                                    ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                    ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    la::lib().write_disk_set_standard_lookup(out.get());

    if (la::lib().read_open_filename(in.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
        // A file that is there but no archive is a reading failure, not a system error.
        const int errnum = la::lib().error_number(in.get());
        if (errnum > 0 && errnum != EILSEQ)  // libarchive reports unknown formats as EILSEQ
            return std::unexpected(fmt::format("Failed to open archive {}: {}", shown(archive_path),
                                               os_error_text(errnum)));
        return std::unexpected(fmt::format("Failed to read archive {}: {}", shown(archive_path),
                                           la::error_text(in.get())));
    }

    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return std::unexpected(
            fmt::format("Failed to create {}: {}", shown(destination), os_error_text(ec.value())));
    // Without symbolic links in the prefix, the link check applies to what the archive makes.
    const fs::path root = fs::canonical(destination, ec);
    if (ec)
        return std::unexpected(
            fmt::format("Failed to open {}: {}", shown(destination), os_error_text(ec.value())));

    // Opened before the first write, so that the final syncfs reports any write-back error of
    // the unpack (what a failed close would say on file systems that defer errors).
    Fd root_fd{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root_fd.fd < 0)
        return std::unexpected(
            fmt::format("Failed to open {}: {}", shown(destination), os_error_text(errno)));

    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = la::lib().read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN)
            return std::unexpected(fmt::format("Failed to read archive {}: {}", shown(archive_path),
                                               la::error_text(in.get())));
        const char* raw_name = la::lib().entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        const auto refused = [&] {
            return std::unexpected(
                fmt::format("Refused archive entry {} of {}: it points outside the destination",
                            lossy_utf8(name), shown(archive_path)));
        };
        if (!stays_inside(name)) return refused();
        if (!under(name, only_under)) {
            if (la::lib().read_data_skip(in.get()) < ARCHIVE_WARN)
                return std::unexpected(fmt::format("Failed to read archive {}: {}",
                                                   shown(archive_path), la::error_text(in.get())));
            continue;
        }
        la::lib().entry_set_pathname(entry, (root / name).c_str());
        if (const char* link = la::lib().entry_hardlink(entry)) {
            if (!stays_inside(link)) return refused();
            la::lib().entry_set_hardlink(entry, (root / link).c_str());
        }
        if (la::lib().write_header(out.get(), entry) != ARCHIVE_OK)
            return std::unexpected(fmt::format("Failed to unpack {} from {}: {}", lossy_utf8(name),
                                               shown(archive_path), la::error_text(out.get())));
        if (la::lib().entry_size(entry) > 0 || !la::lib().entry_size_is_set(entry))
            if (auto copied = copy_data(in.get(), out.get(), archive_path); !copied) return copied;
        if (la::lib().write_finish_entry(out.get()) != ARCHIVE_OK)
            return std::unexpected(fmt::format("Failed to unpack {} from {}: {}", lossy_utf8(name),
                                               shown(archive_path), la::error_text(out.get())));
    }
    if (la::lib().write_close(out.get()) != ARCHIVE_OK)
        return std::unexpected(fmt::format("Failed to unpack archive {}: {}", shown(archive_path),
                                           la::error_text(out.get())));
    if (::syncfs(root_fd.fd) != 0)
        return std::unexpected(fmt::format("Failed to unpack archive {}: {}", shown(archive_path),
                                           os_error_text(errno)));
    return {};
}

}  // namespace murmelix::support::archive
