#include "shell/fs/path_text.hpp"

#include <filesystem>

namespace murmelix::shell::path_text {

namespace fs = std::filesystem;

namespace {

fs::path without_trailing_separator(fs::path path) {
    // "/a/b/" names the same thing as "/a/b"; its file name part is the last component.
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

}  // namespace

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    std::string text = fs::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "." : text;
}

std::string join(const std::vector<std::string>& parts) {
    fs::path out;
    for (const auto& part : parts) out /= part;
    return normalize(out.string());
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    fs::path out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->empty()) continue;
        out = out.empty() ? fs::path(*it) : fs::path(*it) / out;
        if (out.is_absolute()) break;
    }
    if (!out.is_absolute()) out = fs::path(cwd) / out;
    return normalize(out.string());
}

bool is_absolute(std::string_view path) { return fs::path(path).is_absolute(); }

std::expected<std::string, std::string> dirname(std::string_view path) {
    const fs::path p = without_trailing_separator(fs::path(path));
    if (!p.has_relative_path()) return std::unexpected("Couldn't get the parent directory");
    return p.parent_path().string();
}

std::expected<std::string, std::string> extname(std::string_view path) {
    const fs::path p = without_trailing_separator(fs::path(path));
    const std::string ext = p.extension().string();
    if (ext.size() < 2) return std::unexpected("Couldn't get the extension of the file");
    return ext.substr(1);
}

std::expected<std::string, std::string> basename(std::string_view path,
                                                 std::optional<std::string_view> ext) {
    const fs::path p = without_trailing_separator(fs::path(path));
    std::string name = p.filename().string();
    if (name.empty() || name == "/" || name == "." || name == "..")
        return std::unexpected("Couldn't get the basename");
    if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
        name.resize(name.size() - ext->size());
    }
    return name;
}

}  // namespace murmelix::shell::path_text
