// What the file-system, image and tray operations share: a call's path arguments with their
// optional base directory, binary data in and out, and the check of a path against the call's
// file-system scope (the global scope of `fs` and the command scopes of the call's grants),
// done before any file is touched. Any thread (the scope comes from the shell's context, which
// never changes); the scope of the ShellRuntime overload is taken on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/core/plugin.hpp"
#include "shell/fs/scope.hpp"

namespace murmelix::config {
struct AppContext;
}

namespace murmelix::shell {

// The call's "options" object; an empty object when it has none.
std::expected<nlohmann::json, std::string> call_options(const PluginCall& call);

// The directory of a page's base-directory number.
std::expected<std::filesystem::path, std::string> base_directory_path(std::int64_t number,
                                                                      const BaseDirs& dirs);

// `path` joined to the base directory `options.<base_key>` when it is relative and one is given.
std::expected<std::filesystem::path, std::string> join_base_dir(std::filesystem::path path,
                                                                const nlohmann::json& options,
                                                                std::string_view base_key,
                                                                const BaseDirs& dirs);
// The text `path_key` of the call, joined as join_base_dir() does.
std::expected<std::filesystem::path, std::string> requested_path(const PluginCall& call,
                                                                 std::string_view path_key,
                                                                 std::string_view base_key,
                                                                 const BaseDirs& dirs);

FsScope call_scope(const ShellRuntime& shell, const PluginCall& call, const BaseDirs& dirs);
FsScope call_scope(const config::AppContext* context, const PluginCall& call, const BaseDirs& dirs);

// The refusal of a path argument holding a NUL character: such a path names no file (the
// system would take only the part before the NUL).
std::string nul_path_text(std::string_view key, std::string_view operation);

// Opens `path` with `flags` (O_CLOEXEC added; a new file gets `mode`) without waiting on a
// FIFO or a device. Where the operation reads a file (`regular_only`) anything but a regular
// file is refused. The descriptor, in blocking mode, or the error text.
std::expected<int, std::string> open_file(const std::filesystem::path& path, int flags,
                                          unsigned mode, bool regular_only);
// The text for what is not a regular file where one is read.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// The resolved path to work on, or "forbidden path: {}" naming the path as requested.
std::expected<std::filesystem::path, std::string> allowed_path(
    const FsScope& scope, const std::filesystem::path& requested, LastLink last = LastLink::Follow);

// Binary data from a page: an array of bytes, or a typed array as JSON gives it ({"0": 1, ...}).
std::expected<std::string, std::string> bytes_of(const nlohmann::json& value, std::string_view key);
// The call's member `key` as binary data.
std::expected<std::string, std::string> bytes_arg(const PluginCall& call, std::string_view key);
nlohmann::json bytes_json(std::string_view bytes);

}  // namespace murmelix::shell
