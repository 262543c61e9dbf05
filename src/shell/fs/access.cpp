#include "shell/fs/access.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/app_context.hpp"
#include "paths/paths.hpp"
#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"
#include "support/text.hpp"

namespace murmelix::shell {

namespace fs = std::filesystem;

std::expected<nlohmann::json, std::string> call_options(const PluginCall& call) {
    auto options = op_args::member(call, "options");
    if (!options) return std::unexpected(options.error());
    if (!*options) return nlohmann::json::object();
    if (!(*options)->is_object()) {
        return std::unexpected(fmt::format(
            "invalid args `options` for command `{}`: expected an object", call.operation));
    }
    return **options;
}

std::expected<fs::path, std::string> base_directory_path(std::int64_t number,
                                                         const BaseDirs& dirs) {
    const auto dir = base_directory_from_number(number);
    if (!dir) return std::unexpected(fmt::format("unknown base directory {}", number));
    auto path = dirs.get(*dir);
    if (!path) return std::unexpected(std::string(paths::kUnknownPath));
    return *path;
}

std::expected<fs::path, std::string> requested_path(const PluginCall& call,
                                                    std::string_view path_key,
                                                    std::string_view base_key,
                                                    const BaseDirs& dirs) {
    auto text = op_args::req_string(call, path_key);
    if (!text) return std::unexpected(text.error());
    if (text->empty())
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: the path is empty",
                                           path_key, call.operation));
    if (support::holds_nul(*text)) return std::unexpected(nul_path_text(path_key, call.operation));
    auto options = call_options(call);
    if (!options) return std::unexpected(options.error());
    return join_base_dir(fs::path(*text), *options, base_key, dirs);
}

std::expected<fs::path, std::string> join_base_dir(fs::path path, const nlohmann::json& options,
                                                   std::string_view base_key,
                                                   const BaseDirs& dirs) {
    auto base = options.find(base_key);
    if (base == options.end() || base->is_null() || path.is_absolute()) return path;
    if (!base->is_number_integer()) {
        return std::unexpected(
            fmt::format("invalid args `options.{}`: expected a base directory number", base_key));
    }
    auto dir = base_directory_path(base->get<std::int64_t>(), dirs);
    if (!dir) return std::unexpected(dir.error());
    return *dir / path;
}

std::string nul_path_text(std::string_view key, std::string_view operation) {
    return fmt::format("invalid args `{}` for command `{}`: the path holds a NUL character", key,
                       operation);
}

FsScope call_scope(const ShellRuntime& shell, const PluginCall& call, const BaseDirs& dirs) {
    return call_scope(shell.context().get(), call, dirs);
}

FsScope call_scope(const config::AppContext* context, const PluginCall& call,
                   const BaseDirs& dirs) {
    FsScope scope;
    if (!context) return scope;
    const auto& authority = context->authority;
    if (const auto* global = authority.global_scope("fs")) scope.add(*global, dirs);
    for (const config::CommandGrant* grant : call.grants) {
        if (!grant || !grant->scope_id) continue;
        if (const auto* lists = authority.command_scope(*grant->scope_id)) scope.add(*lists, dirs);
    }
    return scope;
}

std::expected<fs::path, std::string> allowed_path(const FsScope& scope, const fs::path& requested,
                                                  LastLink last) {
    auto resolved = resolve_path(requested, last);
    if (!resolved || !scope.allows(*resolved))
        return std::unexpected(forbidden_path_text(requested));
    return *resolved;
}

std::expected<int, std::string> open_file(const fs::path& path, int flags, unsigned mode,
                                          bool regular_only) {
    // Non-blocking only for the open itself: a FIFO would wait there for its other end.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(support::os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(support::os_error_text(err));
    }
    if (regular_only && !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return std::unexpected(support::os_error_text(EISDIR));
        return std::unexpected(std::string(kNotRegularFile));
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

std::expected<std::string, std::string> bytes_of(const nlohmann::json& value,
                                                 std::string_view key) {
    auto bad = [&] {
        return std::unexpected(fmt::format("invalid args `{}`: expected an array of bytes", key));
    };
    std::string out;
    auto put = [&](const nlohmann::json& b) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return false;
        out.push_back(static_cast<char>(b.get<std::uint64_t>()));
        return true;
    };
    if (value.is_array()) {
        out.reserve(value.size());
        for (const auto& b : value) {
            if (!put(b)) return bad();
        }
        return out;
    }
    if (value.is_object()) {
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto it = value.find(std::to_string(i));
            if (it == value.end() || !put(*it)) return bad();
        }
        return out;
    }
    return bad();
}

std::expected<std::string, std::string> bytes_arg(const PluginCall& call, std::string_view key) {
    auto value = op_args::any(call, key);
    if (!value) return std::unexpected(value.error());
    return bytes_of(*value, key);
}

nlohmann::json bytes_json(std::string_view bytes) {
    auto out = nlohmann::json::array();
    for (unsigned char b : bytes) out.push_back(b);
    return out;
}

}  // namespace murmelix::shell
