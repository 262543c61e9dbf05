// Archive unpacking (libarchive): gzip+tar and zip (xz/zstd/bz2 entries). Extraction is secure:
// no absolute paths, no "..", no writing through symbolic links. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace murmelix::support::archive {

std::expected<void, std::string> extract(const std::filesystem::path& archive,
                                         const std::filesystem::path& destination);

}  // namespace murmelix::support::archive
