// Archive unpacking (libarchive): gzip+tar and zip (xz/zstd/bz2 entries), the one extractor of the
// program (updates, the runtime, the llama.cpp server). Extraction is secure: a name that is
// absolute or has a ".." component, and a place reached through a symbolic link (one already on
// disk or one the archive made), are bad entries, refused or skipped as the options say; nothing
// is written outside the destination, whose own path may hold links. Every write, short write or
// deferred write error is a failure. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace murmelix::support::archive {

enum class BadEntry {
    Unsafe,    // an absolute name, or one with a ".." component
    Escaping,  // its place, or a hard link's target, is reached through a symbolic link
};

struct Options {
    // When given, the one top directory whose entries are written; the others are skipped.
    std::string_view only_under = {};
    // Drops the first component of every name; an entry with nothing left (the top directory
    // itself, a name without "/") is skipped.
    bool strip_top = false;
    // The unpack fails once the entries' data would come to more than this many bytes.
    std::uint64_t write_limit = std::numeric_limits<std::uint64_t>::max();
    // Every entry but a directory (links and special files too) becomes a regular file with the
    // entry's data, created as a new file is (0666 less the mask) or, when the entry's mode has
    // an execute bit, with the entry's permission bits. Otherwise the archive's links are made,
    // and files keep the entry's rwx bits less the mask. Set-id and sticky bits are never set.
    bool links_as_files = false;
    // Unset: a bad entry fails the unpack. Set: it is skipped and told here with the name it
    // would have been written under.
    std::function<void(BadEntry, std::string_view name)> skip_bad = {};
    // Flushes the destination's file system at the end, so that a write error the kernel reports
    // only later fails the unpack.
    bool flush = true;
};

std::expected<void, std::string> extract(const std::filesystem::path& archive,
                                         const std::filesystem::path& destination,
                                         const Options& options = {});

}  // namespace murmelix::support::archive
