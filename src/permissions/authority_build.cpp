/*
 * Turns the constant plugin tables into the maps that PermissionAuthority searches. A first pass
 * over the tables fills one manifest per plugin with permissions and groups, a second fills
 * `allowed` with grants, and the scope rows follow. The two results are independent: check()
 * consults the grants, and no grant is derived from a manifest's permissions or default group, so
 * a change to one table part needs the matching change in the other. Errors travel up as text, and
 * the first one ends the build without a partial authority.
 */
#include "permissions/authority_build.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

std::vector<std::string> texts(Names names) { return {names.begin(), names.end()}; }

std::vector<nlohmann::json> scope_values(const std::vector<std::string>& paths) {
    std::vector<nlohmann::json> values;
    // The double braces matter: they make an object such as {"path": "$HOME/x"}, whereas a single
    // pair would make an array of two strings.
    for (const auto& path : paths) values.push_back(nlohmann::json{{"path", path}});
    return values;
}
std::vector<nlohmann::json> scope_values(Names paths) { return scope_values(texts(paths)); }

// Permission identifiers use hyphens where command names use underscores, so app_hide becomes
// app-hide and yields allow-app-hide and deny-app-hide.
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

// Adds a permission or a group under its identifier; an identifier is defined once.
template <class Map, class Item>
std::expected<void, std::string> insert(Map& map, std::string_view kind, std::string_view plugin,
                                        Item item) {
    // Copied before the item is moved into the map, because the error text still needs it. emplace
    // leaves an existing entry untouched and reports false, which becomes the error.
    const std::string id = item.identifier;
    if (!map.emplace(id, std::move(item)).second)
        return std::unexpected(fmt::format("{} {}:{} is defined twice", kind, plugin, id));
    return {};
}
std::expected<void, std::string> add(PermissionManifest& m, std::string_view plugin,
                                     PermissionEntry entry) {
    return insert(m.permissions, "permission", plugin, std::move(entry));
}
std::expected<void, std::string> add(PermissionManifest& m, std::string_view plugin,
                                     PermissionGroup group) {
    return insert(m.groups, "permission group", plugin, std::move(group));
}

std::expected<void, std::string> widen(PermissionManifest& manifest, std::string_view plugin,
                                       const WiderAllowRow& row) {
    // Finds the entry by the identifier that fill_manifest made for the command, so the command
    // loop has to run first. The extra commands are appended after the command's own; the deny
    // entry stays as it was.
    auto it = manifest.permissions.find("allow-" + stem(row.command));
    if (it == manifest.permissions.end())
        return std::unexpected(
            fmt::format("permission {} widens the unknown command {}", plugin, row.command));
    auto& allowed = it->second.commands_allowed;
    allowed.insert(allowed.end(), row.also_allowed.begin(), row.also_allowed.end());
    return {};
}

std::vector<std::string> roots_of(const DirectoryRow& dir) {
    if (!dir.roots.empty()) return texts(dir.roots);
    // Without explicit roots the word itself names the variable: "desktop" becomes "$DESKTOP".
    std::string root = "$" + std::string(dir.word);
    // The parameter is unsigned char because toupper is undefined for negative values other than
    // EOF.
    std::ranges::transform(root, root.begin(), [](unsigned char c) { return std::toupper(c); });
    return {root};
}

// Per directory: one scope entry per form, then one group per kind.
std::expected<void, std::string> expand_directories(PermissionManifest& manifest,
                                                    std::string_view plugin,
                                                    const DirectoryFamily& family) {
    for (const auto& dir : family.directories) {
        const auto roots = roots_of(dir);
        for (const auto& form : family.forms) {
            std::vector<std::string> paths;
            // Every root is combined with every tail, roots outermost: two roots and three tails
            // give six paths in a single scope entry.
            for (const auto& root : roots)
                for (const auto tail : form.tails) paths.push_back(root + std::string(tail));
            PermissionEntry entry =
                make_entry(fmt::format("scope-{}{}", dir.word, form.suffix), {}, {});
            entry.scope_allow = scope_values(paths);
            if (auto r = add(manifest, plugin, std::move(entry)); !r) return r;
        }
        for (const auto& kind : family.kinds) {
            // Ties one operation to one scope entry of the same directory. The member names are
            // stored as text and not looked up, so `scope_suffix` has to equal the suffix of one
            // of the family's forms.
            PermissionGroup group{fmt::format("allow-{}{}", dir.word, kind.suffix),
                                  "",
                                  {std::string(kind.operation),
                                   fmt::format("scope-{}{}", dir.word, kind.scope_suffix)}};
            if (auto r = add(manifest, plugin, std::move(group)); !r) return r;
        }
    }
    return {};
}

std::expected<void, std::string> fill_manifest(PermissionManifest& manifest,
                                               const CatalogueRow& row) {
    const auto plugin = row.plugin_key;
    // Each command gets a pair of entries, one that allows it and one that denies it. Everything
    // added later shares the same identifier space, so a table entry named like a generated one,
    // such as allow-version beside the command version, fails as defined twice.
    for (const auto command : row.commands) {
        const std::string c(command);
        if (auto r = add(manifest, plugin, make_entry("allow-" + stem(c), {c}, {})); !r) return r;
        if (auto r = add(manifest, plugin, make_entry("deny-" + stem(c), {}, {c})); !r) return r;
    }
    for (const auto& w : row.wider_allows)
        if (auto r = widen(manifest, plugin, w); !r) return r;
    for (const auto& e : row.entries)
        if (auto r =
                add(manifest, plugin, make_entry(std::string(e.identifier), texts(e.allowed), {}));
            !r)
            return r;
    // Few words are needed in the table for a family, since its entries and groups are generated
    // here. Groups are kept in a map apart from permissions, so a group may bear the name of a
    // permission.
    if (row.directories)
        if (auto r = expand_directories(manifest, plugin, *row.directories); !r) return r;
    for (const auto& g : row.groups)
        if (auto r = add(manifest, plugin,
                         PermissionGroup{std::string(g.identifier), "", texts(g.members)});
            !r)
            return r;
    // Kept in its own field and not in `groups`, so it takes no part in the duplicate check.
    manifest.default_group = PermissionGroup{"default", "", texts(row.default_members)};
    return {};
}

// One copy of the grant triple: the local origin, then each remote origin; each grant gets
// patterns of its own.
std::expected<void, std::string> append_triple(std::vector<CommandGrant>& list,
                                               std::optional<std::uint64_t> scope) {
    auto window = GlobPattern::compile(kGrantWindow);
    if (!window) return std::unexpected(window.error());
    // The webview list stays empty, which leaves the window pattern alone to decide the target in
    // target_matches().
    list.push_back(CommandGrant{LocalOrigin{}, {std::move(*window)}, {}, scope});
    for (const auto remote : kRemoteOrigins) {
        auto pattern = UrlPattern::compile(remote);
        // Compiled anew on each round because the pattern is moved into the grant.
        auto remote_window = GlobPattern::compile(kGrantWindow);
        if (!pattern) return std::unexpected(pattern.error());
        if (!remote_window) return std::unexpected(remote_window.error());
        list.push_back(CommandGrant{
            RemoteOrigin{std::move(*pattern)}, {std::move(*remote_window)}, {}, scope});
    }
    return {};
}

std::expected<void, std::string> grant(GrantMap& allowed, std::string key, TripleCopies copies) {
    std::vector<CommandGrant> list;
    // One local grant plus one per remote origin, for each copy: two copies with three remote
    // origins would make eight.
    list.reserve(copies.size() * (1 + std::size(kRemoteOrigins)));
    for (const auto scope : copies)
        if (auto r = append_triple(list, scope); !r) return r;
    // The key is passed as an lvalue and so copied, which keeps it readable for the error text. A
    // key already present is an error and is not merged, so all copies for a command must come
    // from one row.
    if (!allowed.emplace(key, std::move(list)).second)
        return std::unexpected(fmt::format("grants of {} are defined twice", key));
    return {};
}

std::expected<void, std::string> add_grants(GrantMap& allowed, const PluginTable& table) {
    const auto& row = table.catalogue;
    // A plugin can have all its commands granted alike, by catalogue key, and also list single
    // grants. The two must not overlap: a command covered here and named again in `table.grants`
    // fails as defined twice.
    if (!row.every_command_granted.empty())
        for (const auto command : row.commands)
            if (auto r =
                    grant(allowed, command_key(row.plugin_key, command), row.every_command_granted);
                !r)
                return r;
    for (const auto& g : table.grants)
        if (auto r = grant(allowed, std::string(g.key), g.copies); !r) return r;
    return {};
}

}  // namespace

std::expected<PermissionAuthority, std::string> build_authority(const Url& app_url) {
    PermissionAuthority authority;
    authority.app_url = app_url;

    // The array holds functions that return the tables, hence the call. The row is a reference
    // into the table and is only read; names are copied into the manifest.
    for (const auto table : kPluginTables) {
        const auto& row = table().catalogue;
        PermissionManifest manifest;
        // Wrapped again because the helper's result type differs from this function's, so its
        // result cannot be returned directly.
        if (auto r = fill_manifest(manifest, row); !r) return std::unexpected(r.error());
        if (!authority.catalogue.emplace(std::string(row.plugin_key), std::move(manifest)).second)
            return std::unexpected(
                fmt::format("catalogue entry {} is defined twice", row.plugin_key));
    }
    for (const auto table : kPluginTables)
        if (auto r = add_grants(authority.allowed, table()); !r) return std::unexpected(r.error());
    for (const auto& row : command_scope_rows()) {
        authority.command_scopes.emplace(row.id, ScopeLists{scope_values(row.allow_paths), {}});
        // The store starts empty under the same id as its JSON lists, so command_scope() and
        // command_scope_store() answer for the same ids.
        authority.command_scope_stores.emplace(row.id, std::make_unique<ScopeStore>());
    }
    for (const auto& row : global_scope_rows())
        authority.global_scopes.emplace(std::string(row.plugin),
                                        ScopeLists{scope_values(row.allow_paths), {}});
    return authority;
}

}  // namespace murmelix::config
