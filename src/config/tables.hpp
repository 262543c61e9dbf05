// The permission tables as data: per plugin its commands (each gives an `allow-` and a `deny-`
// entry), entries of other forms, groups and default-group members; per command key the
// copies of the grant triple with their scope ids; the scope lists. The authority builder
// expands them. Constant data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace murmelix::config {

// An entry that does not follow the allow-/deny- rule. Scope values are "path" texts;
// `has_scope` false leaves the entry's scope allow values absent.
struct EntryRow {
    std::string_view identifier;
    std::span<const std::string_view> allowed;
    std::span<const std::string_view> denied;
    bool has_scope = false;
    std::span<const std::string_view> scope_paths;
};

struct GroupRow {
    std::string_view identifier;
    std::span<const std::string_view> members;
};

struct CatalogueRow {
    std::string_view plugin_key;
    std::span<const std::string_view> commands;
    std::span<const std::string_view> default_members;
    std::span<const EntryRow> entries = {};
    std::span<const GroupRow> groups = {};
};

// One copy of the grant triple per element, each with the scope id its three grants carry.
using TripleCopies = std::span<const std::optional<std::uint64_t>>;
inline constexpr std::optional<std::uint64_t> kOneCopy[] = {std::nullopt};
inline constexpr std::optional<std::uint64_t> kTwoCopies[] = {std::nullopt, std::nullopt};

struct GrantRow {
    std::string_view key;
    TripleCopies copies;
};

struct ScopeRow {
    std::uint64_t id;
    std::span<const std::string_view> allow_paths;
};

struct GlobalScopeRow {
    std::string_view plugin;
    std::span<const std::string_view> allow_paths;
};

// The remote origins of the grant triple, in its order after the local origin.
inline constexpr std::string_view kRemoteOrigins[] = {"http://127.0.0.1:8001",
                                                      "http://localhost:8001"};
inline constexpr std::string_view kGrantWindow = "main";

// One span per table file; the builder walks them all.
std::span<const CatalogueRow> core_catalogue();    // core, core:app, core:event, core:resources
std::span<const CatalogueRow> shell_catalogue();   // core:window, core:webview
std::span<const CatalogueRow> plugin_catalogue();  // dialog, log, updater
std::span<const GrantRow> core_grants();
std::span<const GrantRow> window_grants();  // plugin:webview|, plugin:window|
std::span<const GrantRow> plugin_grants();  // plugin:dialog|, plugin:updater|
std::span<const ScopeRow> command_scope_rows();
std::span<const GlobalScopeRow> global_scope_rows();

inline constexpr std::span<const CatalogueRow> (*kCatalogueTables[])() = {
    core_catalogue, shell_catalogue, plugin_catalogue};
inline constexpr std::span<const GrantRow> (*kGrantTables[])() = {core_grants, window_grants,
                                                                  plugin_grants};

}  // namespace murmelix::config
