// Whole-file reads and writes and directory creation with plain system calls (a C++ stream over
// a directory throws instead of failing) and the "<strerror> (os error N)" texts that messages
// carry. New files get 0666 and new directories 0777, both reduced by the file-creation mask.
// Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelix::support::files {

struct Failure {
    int errnum = 0;    // 0 for a file that is not valid UTF-8
    std::string text;  // what the message shows
};

std::string os_text(int errnum);

// Appends what `fd` gives to `out` until its end, retrying on EINTR; 0, or the errno of a
// failed read (what came before it stays in `out`). Does not close `fd`.
int append_to_end(int fd, std::string& out);

// Reads `fd` to its end; the error is the errno. Does not close `fd`.
std::expected<std::string, int> read_to_end(int fd);

// The file's bytes; the error is the errno of the failed open or read.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

// Hands the file's bytes to `take` in pieces of at most 64 KiB, so that it need not be held
// whole; the error is the errno of the failed open or read.
std::expected<void, int> read_pieces(const std::filesystem::path& path,
                                     const std::function<void(std::string_view)>& take);

// The whole file as UTF-8 text.
std::expected<std::string, Failure> read_utf8_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes` (open flags beyond O_WRONLY|O_CREAT: `flags`;
// a new file gets `mode`, reduced by the file-creation mask).
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view bytes, int flags,
                                            unsigned mode = 0666);

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames it over `path`,
// so `path` holds either the old or the new content, never a part. A symbolic link at `path`
// stays a link (its target is replaced), and an existing file keeps its permission bits; a new
// one gets `mode`, reduced by the file-creation mask.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes, unsigned mode = 0666);

// Removes the temporary files that interrupted `replace_file` calls of `path` left beside it
// (named "<name>.<pid>-<n>.tmp"), and nothing else; the removed paths. Call it only while no
// other process can be replacing `path`.
std::expected<std::vector<std::filesystem::path>, std::string> remove_replace_leftovers(
    const std::filesystem::path& path);

// Whether both paths name one existing file (same device and inode, links followed), whatever
// their texts: "a/./b" and a link to b are b.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Creates `path` with all missing parents; an existing directory is fine.
std::expected<void, std::string> make_dirs(const std::filesystem::path& path);

}  // namespace murmelix::support::files
