// Menu operations, all granted; the two `_for_nsapp` ones name no platform.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"append",
                                          "create_default",
                                          "get",
                                          "insert",
                                          "is_checked",
                                          "is_enabled",
                                          "items",
                                          "new",
                                          "popup",
                                          "prepend",
                                          "remove",
                                          "remove_at",
                                          "set_accelerator",
                                          "set_as_app_menu",
                                          "set_as_help_menu_for_nsapp",
                                          "set_as_window_menu",
                                          "set_as_windows_menu_for_nsapp",
                                          "set_checked",
                                          "set_enabled",
                                          "set_icon",
                                          "set_text",
                                          "text"};
constexpr std::string_view kDefault[] = {"allow-new",
                                         "allow-append",
                                         "allow-prepend",
                                         "allow-insert",
                                         "allow-remove",
                                         "allow-remove-at",
                                         "allow-items",
                                         "allow-get",
                                         "allow-popup",
                                         "allow-create-default",
                                         "allow-set-as-app-menu",
                                         "allow-set-as-window-menu",
                                         "allow-text",
                                         "allow-set-text",
                                         "allow-is-enabled",
                                         "allow-set-enabled",
                                         "allow-set-accelerator",
                                         "allow-set-as-windows-menu-for-nsapp",
                                         "allow-set-as-help-menu-for-nsapp",
                                         "allow-is-checked",
                                         "allow-set-checked",
                                         "allow-set-icon"};

constexpr PluginTable kTable = every_command_granted("core:menu", kCommands, kDefault);

}  // namespace

const PluginTable& menu_table() { return kTable; }

}  // namespace murmelix::config
