/*
 * Parsing, pattern compiling and the two builders report "not built yet", both pattern types match
 * nothing, and the window lookups give an empty string or a null pointer. A permission check
 * refuses each request and takes its wording from the text function for denied commands. The
 * origin string and the three message texts are computed from their input.
 */
#include "config/app_context.hpp"

namespace murmelix::config {
std::string Url::origin() const { return scheme + "://" + host + (port.empty() ? "" : ":" + port); }
std::expected<Url, std::string> parse_url(std::string_view) { return std::unexpected("not built yet"); }
std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view) { return std::unexpected("not built yet"); }
bool UrlPattern::matches(const Url&) const { return false; }
bool UrlPattern::matches(std::string_view) const { return false; }
std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view) { return std::unexpected("not built yet"); }
bool GlobPattern::matches(std::string_view) const { return false; }
std::expected<BuiltinConfig, std::string> build_configuration() { return std::unexpected("not built yet"); }
std::string BuiltinConfig::window_address(const WindowSettings&) const { return {}; }
const WindowSettings* BuiltinConfig::window(std::string_view) const { return nullptr; }
PermissionAuthority::PermissionAuthority(PermissionAuthority&&) noexcept = default;
PermissionAuthority& PermissionAuthority::operator=(PermissionAuthority&&) noexcept = default;
// No grant is consulted; the command name is the one part of the request that reaches the result.
std::expected<AccessGrant, std::string> PermissionAuthority::check(const AccessRequest& r) const {
    return std::unexpected(not_allowed_text(r.command));
}
std::string not_allowed_text(std::string_view c) { return "Command " + std::string(c) + " not allowed by ACL"; }
std::string plugin_not_found_text(std::string_view c) { return "plugin " + std::string(c) + " not found"; }
std::string command_not_found_text(std::string_view c) { return "Command " + std::string(c) + " not found"; }
std::expected<std::shared_ptr<const AppContext>, std::string> build_app_context_on_thread(AssetTable) {
    return std::unexpected("not built yet");
}
}  // namespace murmelix::config
