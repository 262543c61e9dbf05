// plugin:path — the standard directories by a page's base-directory number, and path texts:
// resolve, normalize, join, dirname, extname, basename, is_absolute.
#include <filesystem>

#include "shell/core/op_args.hpp"
#include "shell/fs/access.hpp"
#include "shell/fs/path_text.hpp"

namespace murmelix::shell {

namespace {

using nlohmann::json;
using Result = std::expected<json, std::string>;

// Copying stops at the first element that is not a string, and the size comparison then tells a
// partial copy from a full one: ["a", 1, "b"] copies one of three and ends in the error below. An
// empty list passes, since 0 equals 0, so the callers must cope with no paths at all.
std::expected<std::vector<std::string>, std::string> path_list(const PluginCall& c) {
    auto paths = op_args::any(c, "paths");
    if (!paths) return std::unexpected(paths.error());
    std::vector<std::string> out;
    if (paths->is_array()) {
        for (const auto& p : *paths) {
            if (!p.is_string()) break;
            out.push_back(p.get<std::string>());
        }
        if (out.size() == paths->size()) return out;
    }
    return std::unexpected("invalid args `paths` for command `" + c.operation +
                           "`: expected a list of paths");
}

// Moves the text out of a path_text answer into JSON and hands an error on unchanged, so that
// dirname, extname and basename can end in a single return.
template <class T>
Result value_or_error(std::expected<T, std::string> value) {
    if (!value) return std::unexpected(value.error());
    return json(std::move(*value));
}

// The number is read as a raw member, so a missing `directory` and one of the wrong type end in
// the same message.
Result resolve_directory(ShellRuntime&, PluginCall& c) {
    auto directory = op_args::member(c, "directory");
    if (!directory) return std::unexpected(directory.error());
    if (!*directory || !(*directory)->is_number_integer()) {
        return std::unexpected(
            "invalid args `directory` for command `resolve_directory`: expected a base directory "
            "number");
    }
    auto path = op_args::opt_string(c, "path");
    if (!path) return std::unexpected(path.error());
    auto dir = base_directory_path((*directory)->get<std::int64_t>(), process_base_dirs());
    if (!dir) return std::unexpected(dir.error());
    // Without a path the directory goes back exactly as it was looked up; only a joined path is
    // normalized.
    if (!*path || (*path)->empty()) return dir->string();
    // The `/` of std::filesystem drops the left side when the right one is absolute: "/data" /
    // "a/../b" is normalized from "/data/a/../b", while "/data" / "/etc/x" is just "/etc/x".
    return path_text::normalize((*dir / **path).string());
}

Result resolve(ShellRuntime&, PluginCall& c) {
    auto paths = path_list(c);
    if (!paths) return std::unexpected(paths.error());
    std::error_code ec;
    // The error_code form does not throw when the working directory cannot be read; it gives an
    // empty path, and the list is then resolved against an empty text.
    return path_text::resolve(*paths, std::filesystem::current_path(ec).string());
}

Result normalize(ShellRuntime&, PluginCall& c) {
    auto path = op_args::req_string(c, "path");
    if (!path) return std::unexpected(path.error());
    return path_text::normalize(*path);
}

Result join(ShellRuntime&, PluginCall& c) {
    auto paths = path_list(c);
    if (!paths) return std::unexpected(paths.error());
    return path_text::join(*paths);
}

Result dirname(ShellRuntime&, PluginCall& c) {
    auto path = op_args::req_string(c, "path");
    if (!path) return std::unexpected(path.error());
    return value_or_error(path_text::dirname(*path));
}

Result extname(ShellRuntime&, PluginCall& c) {
    auto path = op_args::req_string(c, "path");
    if (!path) return std::unexpected(path.error());
    return value_or_error(path_text::extname(*path));
}

Result basename(ShellRuntime&, PluginCall& c) {
    auto path = op_args::req_string(c, "path");
    if (!path) return std::unexpected(path.error());
    auto ext = op_args::opt_string(c, "ext");
    if (!ext) return std::unexpected(ext.error());
    // The view points into the string held by `ext`, which lives until the call returns. A missing
    // `ext` is passed as nullopt, distinct from an empty suffix.
    return value_or_error(
        path_text::basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
}

Result is_absolute(ShellRuntime&, PluginCall& c) {
    auto path = op_args::req_string(c, "path");
    if (!path) return std::unexpected(path.error());
    return path_text::is_absolute(*path);
}

}  // namespace

Plugin path_plugin() {
    // The functions above only return a value or an error; `answered` makes command handlers of
    // them.
    return {"path",
            {{"resolve_directory", answered<resolve_directory>},
             {"resolve", answered<resolve>},
             {"normalize", answered<normalize>},
             {"join", answered<join>},
             {"dirname", answered<dirname>},
             {"extname", answered<extname>},
             {"basename", answered<basename>},
             {"is_absolute", answered<is_absolute>}}};
}

}  // namespace murmelix::shell
