/*
 * Prepares the process before the shell exists: claims the instance lock, fills the environment
 * from `.env` and starts crash reporting from it. The environment is the state these steps share,
 * so reading `.env` has to come before reading SENTRY_DSN. Only a refused lock stops the start;
 * trouble with `.env` is logged and passed over.
 */
#include "app/startup.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "instance_lock/instance_lock.hpp"
#include "paths/paths.hpp"
#include "support/crash/crash.hpp"
#include "support/io/files.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace murmelix::app {

namespace {

namespace log = support::log;

// A variable set to empty text still counts as set, so `.env` does not replace it.
bool needs_value(const std::string& key) {
    const char* current = std::getenv(key.c_str());
    return current == nullptr || !support::is_valid_utf8(current);
}

}  // namespace

std::expected<instance_lock::Held, std::string> acquire_instance_lock() {
    auto data_home = paths::xdg_data_home();
    // Without a data home there is no path to lock, and an empty handle lets the start go on
    // unlocked.
    if (!data_home) return instance_lock::Held{};
    auto lock_path = *data_home / paths::kIdentifier / instance_lock::kFileName;
    auto acquired = instance_lock::acquire(lock_path);
    if (!acquired) log::error(log::kApp, "{}", acquired.error());
    return acquired;
}

void apply_dotenv(std::string_view text) {
    // The first line of a key wins by itself: once set, its value is valid UTF-8.
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // The last line may lack a newline: `end` is then npos, the whole rest is the line, and
        // removing all of it ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = support::trim_unicode_whitespace(line);
        if (line.empty() || line.front() == '#') continue;
        // The first equals sign splits the line, so "A = b=c" sets A to "b=c". Quotes are not
        // treated specially and stay in the value.
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string key(support::trim_unicode_whitespace(line.substr(0, equals)));
        std::string value(support::trim_unicode_whitespace(line.substr(equals + 1)));
        // The environment cannot hold a NUL; such a line is passed over.
        if (key.empty() || key.find('\0') != std::string::npos ||
            value.find('\0') != std::string::npos) {
            continue;
        }
        // Overwriting is needed for a variable whose present value is not valid UTF-8; setenv
        // would otherwise leave it.
        if (needs_value(key)) ::setenv(key.c_str(), value.c_str(), 1);
    }
}

void load_dotenv() {
    auto path = paths::resource_dir() / ".env";
    if (!paths::exists(path)) return;
    auto text = support::files::read_utf8_file(path);
    if (!text) {
        log::warn(log::kApp, "Failed to read .env: {}", text.error().text);
        return;
    }
    apply_dotenv(*text);
    log::info(log::kApp, "Loaded .env from {}", support::lossy_utf8(path.string()));
}

bool start_crash_reporting() {
    const char* dsn = std::getenv("SENTRY_DSN");
    if (dsn == nullptr || !support::is_valid_utf8(dsn)) return false;
    auto data_dir = paths::app_data_dir();
    const bool active = support::crash::init(support::crash::Options{
        .dsn = dsn,
        .release = build_release_name(),
        .environment = "production",
        .report_dir = data_dir ? *data_dir / "crash-reports" : std::filesystem::path(),
    });
    log::info(log::kApp, "Sentry initialized (DSN configured)");
    return active;
}

const std::string& build_release_name() {
    // A function-local static is initialized once even when threads race for it, and the returned
    // reference stays valid afterwards.
    static const std::string release = fmt::format("{}@{}", "app", "0.2.63");
    return release;
}

}  // namespace murmelix::app
