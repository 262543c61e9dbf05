// Unpacking of the llama.cpp server's release archive (gzip + tar) into its bundle directory:
// the archive's top-level directory is dropped, names with ".." or a leading "/" and entries whose
// parent resolves outside the bundle are refused (logged, skipped), every non-directory entry
// becomes a regular file, and execute bits of an entry's mode are kept. Streamed through an
// 8192-byte buffer; the unpack is refused once it would write more than `write_limit` bytes.
// Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace murmelix::bootstrap {

inline constexpr std::uint64_t kBundleWriteLimit = std::uint64_t{4} << 30;  // 4 GiB

// The error: why the archive could not be read, a file could not be written, or the limit.
std::expected<void, std::string> unpack_bundle(const std::filesystem::path& archive,
                                               const std::filesystem::path& bundle,
                                               std::uint64_t write_limit = kBundleWriteLimit);

}  // namespace murmelix::bootstrap
