/*
 * Copies a directory tree depth first, merging it into whatever the destination already holds:
 * files of the same name are overwritten, others stay. The first error stops the copy, and what
 * was copied until then remains.
 */
#include <system_error>

#include "bootstrap/provisioning.hpp"
#include "support/text.hpp"

namespace murmelix::bootstrap {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> failure(const std::error_code& ec) {
    return std::unexpected(support::os_error_text(ec.value()));
}

}  // namespace

// `destination` must not lie inside `source`: it is created before the listing starts, so the walk
// would meet it and keep descending into its own copy.
std::expected<void, std::string> copy_dir_recursive(const fs::path& source,
                                                    const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return failure(ec);
    fs::directory_iterator it(source, ec);
    if (ec) return failure(ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return failure(ec);
        // The link itself is examined, not its target, so the recursion never follows a link and
        // cannot be caught in a cycle.
        const auto type = it->symlink_status(ec).type();
        if (ec) return failure(ec);
        const auto target = destination / it->path().filename();
        if (type == fs::file_type::directory) {
            if (auto copied = copy_dir_recursive(it->path(), target); !copied) return copied;
            continue;
        }
        // Content and permission bits; a link to a file gives its target's content, a link to a
        // directory fails the copy.
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) return failure(ec);
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply stops;
    // without this test a partial listing would pass for a full copy.
    if (ec) return failure(ec);
    return {};
}

}  // namespace murmelix::bootstrap
