#include "config/authority_build.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "config/tables.hpp"

namespace murmelix::config {
namespace {

using Names = std::span<const std::string_view>;

std::vector<std::string> texts(Names names) { return {names.begin(), names.end()}; }

std::vector<nlohmann::json> scope_values(Names paths) {
    std::vector<nlohmann::json> values;
    for (const auto path : paths) values.push_back(nlohmann::json{{"path", std::string(path)}});
    return values;
}

// The identifier form of a command: set_title becomes set-title. Command keys and the command
// lists of an entry keep the underscores.
std::string stem(std::string_view command) {
    std::string out(command);
    std::ranges::replace(out, '_', '-');
    return out;
}

PermissionEntry make_entry(std::string identifier, std::vector<std::string> allowed,
                           std::vector<std::string> denied) {
    PermissionEntry entry;
    entry.identifier = std::move(identifier);
    entry.commands_allowed = std::move(allowed);
    entry.commands_denied = std::move(denied);
    return entry;
}

std::expected<void, std::string> insert(PermissionManifest& manifest, std::string_view plugin,
                                        PermissionEntry entry) {
    const std::string id = entry.identifier;
    if (!manifest.permissions.emplace(id, std::move(entry)).second)
        return std::unexpected(fmt::format("permission {}:{} is defined twice", plugin, id));
    return {};
}

std::expected<PermissionManifest, std::string> build_manifest(const CatalogueRow& row) {
    PermissionManifest manifest;
    for (const auto command : row.commands) {
        const std::string c(command);
        PermissionEntry allow = make_entry("allow-" + stem(c), {c}, {});
        PermissionEntry deny = make_entry("deny-" + stem(c), {}, {c});
        if (auto r = insert(manifest, row.plugin_key, std::move(allow)); !r)
            return std::unexpected(r.error());
        if (auto r = insert(manifest, row.plugin_key, std::move(deny)); !r)
            return std::unexpected(r.error());
    }
    for (const auto& e : row.entries) {
        PermissionEntry entry =
            make_entry(std::string(e.identifier), texts(e.allowed), texts(e.denied));
        if (e.has_scope) entry.scope_allow = scope_values(e.scope_paths);
        if (auto r = insert(manifest, row.plugin_key, std::move(entry)); !r)
            return std::unexpected(r.error());
    }
    for (const auto& g : row.groups) {
        PermissionGroup group{std::string(g.identifier), "", texts(g.members)};
        if (!manifest.groups.emplace(group.identifier, group).second)
            return std::unexpected(fmt::format("permission group {}:{} is defined twice",
                                               row.plugin_key, g.identifier));
    }
    manifest.default_group = PermissionGroup{"default", "", texts(row.default_members)};
    return manifest;
}

// One copy of the grant triple: the local origin, then each remote origin; each grant gets
// patterns of its own.
std::expected<void, std::string> append_triple(std::vector<CommandGrant>& list,
                                               std::optional<std::uint64_t> scope) {
    // The compiled pattern is moved into its grant, so each grant needs a compile of its own. The
    // webviews list stays empty.
    auto window = GlobPattern::compile(kGrantWindow);
    if (!window) return std::unexpected(window.error());
    list.push_back(CommandGrant{LocalOrigin{}, {std::move(*window)}, {}, scope});
    for (const auto remote : kRemoteOrigins) {
        auto pattern = UrlPattern::compile(remote);
        auto remote_window = GlobPattern::compile(kGrantWindow);
        if (!pattern) return std::unexpected(pattern.error());
        if (!remote_window) return std::unexpected(remote_window.error());
        list.push_back(CommandGrant{
            RemoteOrigin{std::move(*pattern)}, {std::move(*remote_window)}, {}, scope});
    }
    return {};
}

}  // namespace

std::expected<PermissionAuthority, std::string> build_authority(const Url& app_url) {
    PermissionAuthority authority;
    authority.app_url = app_url;

    for (const auto table : kCatalogueTables) {
        for (const auto& row : table()) {
            auto manifest = build_manifest(row);
            if (!manifest) return std::unexpected(manifest.error());
            if (!authority.catalogue.emplace(std::string(row.plugin_key), std::move(*manifest))
                     .second)
                return std::unexpected(
                    fmt::format("catalogue entry {} is defined twice", row.plugin_key));
        }
    }
    for (const auto table : kGrantTables) {
        for (const auto& row : table()) {
            std::vector<CommandGrant> list;
            list.reserve(row.copies.size() * (1 + std::size(kRemoteOrigins)));
            for (const auto scope : row.copies)
                if (auto r = append_triple(list, scope); !r) return std::unexpected(r.error());
            if (!authority.allowed.emplace(std::string(row.key), std::move(list)).second)
                return std::unexpected(fmt::format("grants of {} are defined twice", row.key));
        }
    }
    for (const auto& row : command_scope_rows()) {
        authority.command_scopes.emplace(row.id, ScopeLists{scope_values(row.allow_paths), {}});
        authority.command_scope_stores.emplace(row.id, std::make_unique<ScopeStore>());
    }
    for (const auto& row : global_scope_rows())
        authority.global_scopes.emplace(std::string(row.plugin),
                                        ScopeLists{scope_values(row.allow_paths), {}});
    return authority;
}

}  // namespace murmelix::config
