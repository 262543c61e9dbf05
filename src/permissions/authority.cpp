/*
 * Decides whether a page's call may run. check() parses the origin once, classes it as local or
 * not, and then takes one of two routes: commands without the plugin prefix depend on the window
 * and origin alone, while plugin commands are looked up in `denied` and then in `allowed`. The
 * lookups return pointers into the authority's own maps, with nullptr for an absent key, so the
 * authority has to outlive what they return. The text helpers at the end build and split the
 * "plugin:name|operation" keys under which grants are stored.
 */
#include "permissions/authority.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace murmelix::config {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// The two kinds exclude each other: a local page never matches a remote grant, even if its URL
// fits the pattern, and an origin that did not parse matches neither kind.
bool origin_matches(const OriginContext& context, bool local, const std::optional<Url>& url) {
    if (std::holds_alternative<LocalOrigin>(context)) return local;
    return !local && url && std::get<RemoteOrigin>(context).pattern.matches(*url);
}

// One hit in either list is enough, and an empty list matches nothing, so a grant with both lists
// empty applies nowhere.
bool target_matches(const CommandGrant& grant, std::string_view window, std::string_view webview) {
    return std::ranges::any_of(grant.webviews,
                               [&](const GlobPattern& p) { return p.matches(webview); }) ||
           std::ranges::any_of(grant.windows,
                               [&](const GlobPattern& p) { return p.matches(window); });
}

// The local backend serves the interface on the loopback interface.
bool is_backend_origin(const std::optional<Url>& url, std::uint16_t port) {
    return url && url->scheme == "http" && (url->host == "127.0.0.1" || url->host == "localhost") &&
           url->port == std::to_string(port);
}

// Drops the parser's error text; callers treat a malformed origin simply as one that is not local.
std::optional<Url> parse_origin(std::string_view origin) {
    auto url = parse_url(origin);
    if (!url) return std::nullopt;
    return std::move(*url);
}

}  // namespace

PermissionAuthority::PermissionAuthority(PermissionAuthority&&) noexcept = default;
PermissionAuthority& PermissionAuthority::operator=(PermissionAuthority&&) noexcept = default;

const PermissionManifest* PermissionAuthority::manifest(std::string_view plugin_key) const {
    auto it = catalogue.find(plugin_key);
    return it == catalogue.end() ? nullptr : &it->second;
}

const PermissionEntry* PermissionAuthority::permission(std::string_view plugin_key,
                                                       std::string_view identifier) const {
    const auto* m = manifest(plugin_key);
    if (!m) return nullptr;
    // The size test comes first so that the index is in range. For key "core:window" and
    // "core:window:allow-close", position 11 is the colon and 12 characters go, leaving
    // "allow-close"; a longer word that merely starts with the key is left whole.
    if (identifier.size() > plugin_key.size() && identifier.starts_with(plugin_key) &&
        identifier[plugin_key.size()] == ':')
        identifier.remove_prefix(plugin_key.size() + 1);
    auto it = m->permissions.find(identifier);
    return it == m->permissions.end() ? nullptr : &it->second;
}

const std::vector<CommandGrant>* PermissionAuthority::grants(std::string_view key) const {
    auto it = allowed.find(key);
    return it == allowed.end() ? nullptr : &it->second;
}

const ScopeLists* PermissionAuthority::command_scope(std::uint64_t id) const {
    auto it = command_scopes.find(id);
    return it == command_scopes.end() ? nullptr : &it->second;
}

const ScopeLists* PermissionAuthority::global_scope(std::string_view plugin_key) const {
    auto it = global_scopes.find(plugin_key);
    return it == global_scopes.end() ? nullptr : &it->second;
}

const ScopeStore* PermissionAuthority::command_scope_store(std::uint64_t id) const {
    auto it = command_scope_stores.find(id);
    return it == command_scope_stores.end() ? nullptr : it->second.get();
}

bool PermissionAuthority::is_local(std::string_view origin) const {
    return is_local(parse_origin(origin));
}

bool PermissionAuthority::is_local(const std::optional<Url>& url) const {
    if (!url) return false;
    // The own protocol ignores the port, the application URL needs scheme, host and port to agree,
    // and a registered scheme is enough by itself whatever the host.
    if (url->scheme == kOwnProtocolScheme && url->host == kOwnProtocolHost) return true;
    if (url->scheme == app_url.scheme && url->host == app_url.host && url->port == app_url.port)
        return true;
    return std::ranges::find(registered_schemes, url->scheme) != registered_schemes.end();
}

std::expected<AccessGrant, std::string> PermissionAuthority::check(
    const AccessRequest& request) const {
    const auto refuse = [&] { return std::unexpected(not_allowed_text(request.command)); };
    const auto url = parse_origin(request.origin);
    const bool local = is_local(url);

    if (!request.command.starts_with(kPluginPrefix)) {
        // The application's own commands write files and run scripts: only the interface in
        // the main window, from the local origin or the local backend, may call them.
        if (request.window_label == kMainWindowLabel &&
            (local || is_backend_origin(url, request.backend_port)))
            return AccessGrant{true, {}};
        return refuse();
    }
    // Answered ahead of both maps, so an entry in `denied` has no effect on this command.
    if (request.command == kChannelFetchCommand) return AccessGrant{};

    // A denial outranks every grant and looks at the origin only; its window and webview patterns
    // are not consulted.
    if (auto it = denied.find(request.command); it != denied.end()) {
        if (std::ranges::any_of(it->second, [&](const CommandGrant& g) {
                return origin_matches(g.origin, local, url);
            }))
            return refuse();
    }
    const auto* list = grants(request.command);
    if (!list) return refuse();
    AccessGrant grant;
    // Collects every match instead of stopping at the first, because each may carry a different
    // scope id. The stored pointers refer to elements of `allowed`, so that map must not change
    // while an AccessGrant is in use.
    for (const auto& g : *list)
        if (origin_matches(g.origin, local, url) &&
            target_matches(g, request.window_label, request.webview_label))
            grant.grants.push_back(&g);
    if (grant.grants.empty()) return refuse();
    return grant;
}

std::string not_allowed_text(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}
std::string plugin_not_found_text(std::string_view plugin) {
    return fmt::format("plugin {} not found", plugin);
}
std::string command_not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

std::optional<PluginCommand> split_plugin_command(std::string_view command) {
    if (!command.starts_with(kPluginPrefix)) return std::nullopt;
    command.remove_prefix(kPluginPrefix.size());
    // Only the first bar separates: "plugin:a|b|c" gives "a" and "b|c". Both parts are views into
    // the caller's text and live no longer than it does.
    const auto bar = command.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    return PluginCommand{command.substr(0, bar), command.substr(bar + 1)};
}

std::string command_key(std::string_view plugin_key, std::string_view command) {
    // Only the "core:" prefix is dropped; any other plugin key enters the command key whole.
    if (plugin_key.starts_with("core:")) plugin_key.remove_prefix(5);
    return fmt::format("plugin:{}|{}", plugin_key, command);
}

}  // namespace murmelix::config
