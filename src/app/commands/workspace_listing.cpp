/*
 * Lists one directory level as a JSON array of full paths, keeping subdirectories and names ending
 * in .txt. Names are collected first, then sorted and written, because the system returns entries
 * in no fixed order. A read error partway discards what was collected, so a caller gets a complete
 * list or a message.
 */
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "app/commands/workspace.hpp"
#include "support/io/files.hpp"
#include "support/json/json.hpp"
#include "support/text.hpp"

namespace murmelix::app::workspace {

namespace {

// A path holding a NUL names nothing (the system would read only the part before it).
bool is_directory(const std::string& path) {
    if (support::holds_nul(path)) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The part after the last dot, unless that dot starts the name.
bool has_txt_extension(std::string_view name) {
    // "notes.v2.txt" passes, while ".txt" and "notes.TXT" do not: the comparison is
    // case-sensitive.
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "txt";
}

// Lets unique_ptr close the handle on every return path, including the error inside the loop.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Answer read_directory(const std::string& path) {
    if (!is_directory(path)) return std::unexpected(fmt::format("Not a directory: {}", path));
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir)
        return std::unexpected(
            fmt::format("Cannot read directory: {}", support::files::os_text(errno)));

    // Avoids a doubled slash: "/" gives "/a.txt" and "/home" gives "/home/a.txt".
    const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";
    std::vector<std::string> listed;
    while (true) {
        // readdir returns null both at the end and on failure and leaves errno alone at the end,
        // so only a value cleared before each call tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                return std::unexpected(
                    fmt::format("Cannot read entry: {}", support::files::os_text(errno)));
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string entry_path = prefix + std::string(name);
        // The directory test follows symbolic links, so a link to a directory is listed. A
        // dangling link is listed only if its name ends in .txt.
        if (is_directory(entry_path) || has_txt_extension(name)) {
            listed.push_back(support::lossy_utf8(entry_path));
        }
    }
    std::ranges::stable_sort(listed);

    std::string out = "[";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (i > 0) out += ',';
        support::json::append_string(out, listed[i]);
    }
    out += ']';
    return out;
}

}  // namespace murmelix::app::workspace
