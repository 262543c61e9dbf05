/*
 * Filters addresses by scheme and passes the accepted ones to the desktop's default handler;
 * refusals and launch failures are only logged, so callers learn of neither.
 */
#include "shell/web/external_open.hpp"

#include <gio/gio.h>

#include <string>

#include "shell/core/gobject.hpp"
#include "support/log.hpp"

namespace murmelix::shell {

bool may_open_externally(std::string_view uri) {
    GCharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
    // Text without a scheme, such as a bare path, is refused.
    if (!scheme) return false;
    const std::string_view s = scheme.get();
    return g_ascii_strcasecmp(s.data(), "http") == 0 || g_ascii_strcasecmp(s.data(), "https") == 0;
}

void open_externally(std::string_view uri) {
    const std::string text(uri);
    if (!may_open_externally(text)) {
        support::log::warn(support::log::kApp, "Not opening {} outside the window", text);
        return;
    }
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
        GErrorPtr error(raw);
        support::log::warn(support::log::kApp, "Failed to open {} in the browser: {}", text,
                           error ? error->message : "unknown error");
    }
}

}  // namespace murmelix::shell
