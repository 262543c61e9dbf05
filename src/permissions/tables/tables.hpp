// The permission tables as data, one table file per plugin key: its commands (each gives an
// `allow-` and a `deny-` entry), entries of other forms, groups and default-group members;
// per command key the copies of the grant triple with their scope ids; the scope lists. The
// authority builder expands them, patterned families included. Constant data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace murmelix::config {

using Names = std::span<const std::string_view>;

// An entry that does not follow the allow-/deny- rule: a bundle of commands, allowing only.
struct EntryRow {
    std::string_view identifier;
    Names allowed;
};

struct GroupRow {
    std::string_view identifier;
    Names members;
};

// A command whose allow- entry also allows further commands; its deny- twin keeps the rule.
struct WiderAllowRow {
    std::string_view command;
    Names also_allowed;
};

// One base directory of a directory family: its word in identifiers and the path variables it
// stands for. No variables: the word's own, "$" and the word in upper case.
struct DirectoryRow {
    std::string_view word;
    Names roots = {};
};

// One scope entry per directory, "scope-<word><suffix>": per root, in root order, the root
// followed by each pattern tail.
struct ScopeFormRow {
    std::string_view suffix;
    Names tails;
};

// One group per directory, "allow-<word><suffix>": the operation permission, then the
// directory's scope entry of the given form.
struct GroupKindRow {
    std::string_view suffix;
    std::string_view operation;
    std::string_view scope_suffix;
};

struct DirectoryFamily {
    std::span<const DirectoryRow> directories;
    std::span<const ScopeFormRow> forms;
    std::span<const GroupKindRow> kinds;
};

// One copy of the grant triple per element, each with the scope id its three grants carry.
using TripleCopies = std::span<const std::optional<std::uint64_t>>;
inline constexpr std::optional<std::uint64_t> kOneCopy[] = {std::nullopt};
inline constexpr std::optional<std::uint64_t> kTwoCopies[] = {std::nullopt, std::nullopt};

struct CatalogueRow {
    std::string_view plugin_key;
    Names commands;
    Names default_members;
    std::span<const EntryRow> entries = {};
    std::span<const GroupRow> groups = {};
    std::span<const WiderAllowRow> wider_allows = {};
    const DirectoryFamily* directories = nullptr;
    // Non-empty: every command of the row is granted with these copies.
    TripleCopies every_command_granted = {};
};

struct GrantRow {
    std::string_view key;
    TripleCopies copies;
};

// The tables of one plugin key: its catalogue entry and its grants written key by key.
struct PluginTable {
    CatalogueRow catalogue;
    std::span<const GrantRow> grants = {};
};

// A plugin whose every command is granted, once.
constexpr PluginTable every_command_granted(std::string_view plugin_key, Names commands,
                                            Names default_members) {
    return {{.plugin_key = plugin_key,
             .commands = commands,
             .default_members = default_members,
             .every_command_granted = kOneCopy}};
}

struct ScopeRow {
    std::uint64_t id;
    Names allow_paths;
};

struct GlobalScopeRow {
    std::string_view plugin;
    Names allow_paths;
};

// The remote origins of the grant triple, in its order after the local origin.
inline constexpr std::string_view kRemoteOrigins[] = {"http://127.0.0.1:8001",
                                                      "http://localhost:8001"};
inline constexpr std::string_view kGrantWindow = "main";

// One function per table file; the builder walks them all.
const PluginTable& core_table();
const PluginTable& app_table();
const PluginTable& event_table();
const PluginTable& image_table();
const PluginTable& menu_table();
const PluginTable& path_table();
const PluginTable& resources_table();
const PluginTable& tray_table();
const PluginTable& webview_table();
const PluginTable& window_table();
const PluginTable& dialog_table();
const PluginTable& fs_table();
const PluginTable& log_table();
const PluginTable& updater_table();
std::span<const ScopeRow> command_scope_rows();
std::span<const GlobalScopeRow> global_scope_rows();

inline constexpr const PluginTable& (*kPluginTables[])() = {
    core_table, app_table,     event_table,  image_table,  menu_table, path_table, resources_table,
    tray_table, webview_table, window_table, dialog_table, fs_table,   log_table,  updater_table};

}  // namespace murmelix::config
