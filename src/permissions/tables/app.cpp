// Application operations: the queries of the default group are granted, the controls are not.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

// Each name gives an allow and a deny entry in the manifest; listing a command here grants nothing
// by itself.
constexpr std::string_view kCommands[] = {"app_hide",
                                          "app_show",
                                          "bundle_type",
                                          "default_window_icon",
                                          "fetch_data_store_identifiers",
                                          "identifier",
                                          "name",
                                          "register_listener",
                                          "remove_data_store",
                                          "remove_listener",
                                          "set_app_theme",
                                          "set_dock_visibility",
                                          "shell_version",
                                          "version"};
// Hyphenated identifiers of the generated entries: shell_version appears as allow-shell-version.
// The builder copies them as text without a lookup, so a renamed command must be renamed here too.
constexpr std::string_view kDefault[] = {"allow-version",        "allow-name",
                                         "allow-shell-version",  "allow-identifier",
                                         "allow-bundle-type",    "allow-register-listener",
                                         "allow-remove-listener"};

// These keys are what check() looks up, so they carry "plugin:app" and underscores, as
// command_key() would produce. They cover the same seven commands as kDefault; keep both in step.
constexpr GrantRow kGrants[] = {
    {"plugin:app|bundle_type", kOneCopy},
    {"plugin:app|identifier", kOneCopy},
    {"plugin:app|name", kOneCopy},
    {"plugin:app|register_listener", kOneCopy},
    {"plugin:app|remove_listener", kOneCopy},
    {"plugin:app|shell_version", kOneCopy},
    {"plugin:app|version", kOneCopy},
};

// The catalogue fields not given here keep their defaults, so the grants come from kGrants alone.
constexpr PluginTable kTable{{"core:app", kCommands, kDefault}, kGrants};

}  // namespace

const PluginTable& app_table() { return kTable; }

}  // namespace murmelix::config
