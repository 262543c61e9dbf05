/*
 * Every rule works as a ladder: it tries candidates in a fixed order and returns the first that
 * passes its test, so swapping two steps changes which installation wins. All reads of variables
 * and the user database go through the Environment argument, while existence checks still touch
 * the real disk. The executable's location feeds resource_dir and find_ffmpeg; a resource
 * directory is then the input of shipped_runtime and find_python. The two rules returning a plain
 * path end in a fallback that is not checked for existence, so their callers may receive a path to
 * nothing.
 */
#include "paths/rules.hpp"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "paths/paths.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace murmelix::paths::rules {

namespace {

bool usable(const std::optional<std::string>& value) { return value && !value->empty(); }

fs::path current_dir_or_dot() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

}  // namespace

Environment process_environment() {
    return Environment{
        .get = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (!value) return std::nullopt;
            return std::string(value);
        },
        .user_home = []() -> std::optional<std::string> {
            long size = sysconf(_SC_GETPW_R_SIZE_MAX);
            // sysconf gives -1 when the system names no limit, hence the 16384 start; the size is
            // a hint only, and the loop below doubles it while the entry does not fit.
            std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
            passwd entry{};
            passwd* found = nullptr;
            while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
                buffer.resize(buffer.size() * 2);
            }
            // A user without an entry leaves `found` null even though the call succeeded. `pw_dir`
            // points into `buffer`, so the text is copied out before the buffer goes away.
            if (!found || !found->pw_dir) return std::nullopt;
            return std::string(found->pw_dir);
        },
    };
}

std::expected<fs::path, std::string> executable_path() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(support::os_error_text(ec.value()));
    return exe;
}

std::optional<fs::path> parent(const fs::path& path) {
    // The root's parent_path() is the root itself, so without this test ancestor() would stay at
    // "/" instead of reporting that it ran out of levels.
    if (!path.has_relative_path()) return std::nullopt;
    return path.parent_path();
}

std::optional<fs::path> ancestor(const fs::path& path, int generations) {
    std::optional<fs::path> current = path;
    for (int i = 0; i < generations && current; ++i) current = parent(*current);
    return current;
}

std::optional<fs::path> home_dir(const Environment& env) {
    // An empty HOME counts as unset and moves on to the user database.
    if (auto home = env.get("HOME"); usable(home)) return fs::path(*home);
    if (auto home = env.user_home(); usable(home)) return fs::path(*home);
    return std::nullopt;
}

std::optional<fs::path> xdg_dir(const Environment& env, XdgDir dir) {
    struct Rule {
        const char* variable;
        const char* fallback;  // under the home; nullptr: none
    };
    // Indexed by the numeric value of XdgDir, so the rows must stay in the order of its
    // enumerators.
    static constexpr Rule kRules[] = {
        {"XDG_DATA_HOME", ".local/share"}, {"XDG_CONFIG_HOME", ".config"},
        {"XDG_CACHE_HOME", ".cache"},      {"XDG_BIN_HOME", ".local/bin"},
        {"XDG_RUNTIME_DIR", nullptr},
    };
    const Rule& rule = kRules[static_cast<int>(dir)];
    // A relative value is ignored like an unset one: XDG_DATA_HOME=data with HOME=/home/u gives
    // /home/u/.local/share.
    if (auto value = env.get(rule.variable); usable(value) && value->front() == '/') {
        return fs::path(*value);
    }
    if (!rule.fallback) return std::nullopt;
    auto home = home_dir(env);
    if (!home) return std::nullopt;
    return *home / rule.fallback;
}

std::optional<fs::path> xdg_data_home(const Environment& env) { return xdg_dir(env, XdgDir::Data); }

fs::path resource_dir(const std::expected<fs::path, std::string>& exe, const Environment& env) {
    if (!exe) {
        support::log::warn(support::log::kPaths,
                           "Failed to get executable path: {} — falling back to current dir",
                           exe.error());
        return current_dir_or_dot();
    }
    if (auto named = env.get(kResourceDirVariable.data());
        named && support::is_valid_utf8(*named) && paths::exists(fs::path(*named) / "backend")) {
        return fs::path(*named);
    }
    // For /w/x/y/z/app four steps up is /w; for /usr/bin/app the walk passes "/" and yields
    // nothing, so this step is skipped.
    if (auto fourth = ancestor(*exe, 4);
        fourth && paths::exists(*fourth) && paths::exists(*fourth / "backend")) {
        return *fourth;
    }
    // Two steps up from /usr/bin/app is /usr, which makes the candidates /usr/lib/<name>.
    if (auto prefix = ancestor(*exe, 2)) {
        for (std::string_view name : {"Murmelix", "com.murmelix.app", "murmelix"}) {
            auto candidate = *prefix / "lib" / name;
            if (paths::exists(candidate / "backend")) return candidate;
        }
    }
    auto dir = parent(*exe);
    if (!dir) return fs::path("resources");
    if (paths::exists(*dir / "backend")) return *dir;
    return *dir / "resources";
}

std::optional<ShippedRuntime> shipped_runtime(const fs::path& resource_dir) {
    for (const auto& layout : kShippedLayouts) {
        const auto dir = resource_dir / layout.dir;
        for (std::string_view name : layout.interpreters) {
            // Joining an empty name would give the directory itself, which can exist and would
            // then be returned as the interpreter.
            if (name.empty()) continue;
            auto interpreter = dir / name;
            if (paths::exists(interpreter)) return ShippedRuntime{dir, interpreter};
        }
    }
    return std::nullopt;
}

fs::path find_python(const fs::path& resource_dir, const Environment& env) {
    auto data_home = xdg_data_home(env);
    std::optional<fs::path> managed;
    if (data_home) managed = *data_home / kIdentifier / "python" / "bin" / "python3";
    if (managed && paths::exists(*managed)) return *managed;

    if (auto shipped = shipped_runtime(resource_dir)) {
        // The feature environment lives under the data home but is looked up against the shipped
        // runtime's directory, so it is considered only when both are known; otherwise the bare
        // shipped interpreter is used.
        if (data_home) {
            if (auto layered =
                    feature_env_python(*data_home / kIdentifier / kFeatureEnvDir, shipped->dir))
                return *layered;
        }
        return shipped->interpreter;
    }

    if (auto path = env.get("PATH"); path && support::is_valid_utf8(*path)) {
        std::string_view rest = *path;
        while (true) {
            auto colon = rest.find(':');
            auto candidate = fs::path(std::string(rest.substr(0, colon))) / "python3";
            if (paths::exists(candidate)) return candidate;
            // This must come before the removal: npos + 1 wraps to 0, so nothing would be removed
            // and the last entry would be tried forever. With "/a:/b" the first pass drops three
            // characters, the second finds no colon and ends here.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Nothing exists so far, so the answer is where the managed interpreter would be; the path
    // beside the resources serves only when there is no data home.
    if (managed) return *managed;
    return resource_dir / ".venv312" / "bin" / "python3.12";
}

std::optional<fs::path> find_ffmpeg(const std::expected<fs::path, std::string>& exe) {
    if (!exe) return std::nullopt;
    auto dir = parent(*exe);
    if (!dir) return std::nullopt;
    for (auto candidate : {*dir / "ffmpeg", *dir / "binaries" / "ffmpeg"}) {
        if (paths::exists(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace murmelix::paths::rules
