// Archive unpacking (libarchive): gzip+tar and zip (xz/zstd/bz2 entries). Extraction is secure:
// no absolute paths, no "..", no writing through symbolic links. Every write, short write or
// deferred write error is a failure. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmelix::support::archive {

// `only_under`, when given, names the one top directory whose entries are written; the others
// are skipped.
std::expected<void, std::string> extract(const std::filesystem::path& archive,
                                         const std::filesystem::path& destination,
                                         std::string_view only_under = {});

}  // namespace murmelix::support::archive
