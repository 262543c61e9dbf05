// Application, event and resource operations, and the core catalogue entry that names the
// default groups of every core plugin.
#include "config/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

constexpr std::string_view kAppCommands[] = {"app_hide",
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
constexpr std::string_view kAppDefault[] = {"allow-version",        "allow-name",
                                            "allow-shell-version",  "allow-identifier",
                                            "allow-bundle-type",    "allow-register-listener",
                                            "allow-remove-listener"};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                              "allow-emit-to"};

constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kResourcesDefault[] = {"allow-close"};

constexpr CatalogueRow kCatalogue[] = {
    {"core", {}, kCoreDefault},
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
};

constexpr GrantRow kGrants[] = {
    {"plugin:app|bundle_type", kOneCopy},
    {"plugin:app|identifier", kOneCopy},
    {"plugin:app|name", kOneCopy},
    {"plugin:app|register_listener", kOneCopy},
    {"plugin:app|remove_listener", kOneCopy},
    {"plugin:app|shell_version", kOneCopy},
    {"plugin:app|version", kOneCopy},
    {"plugin:event|emit", kOneCopy},
    {"plugin:event|emit_to", kOneCopy},
    {"plugin:event|listen", kOneCopy},
    {"plugin:event|unlisten", kOneCopy},
    {"plugin:resources|close", kOneCopy},
};

}  // namespace

std::span<const CatalogueRow> core_catalogue() { return kCatalogue; }
std::span<const GrantRow> core_grants() { return kGrants; }

}  // namespace murmelix::config
