// Tray-icon operations, all granted.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"get_by_id",
                                          "new",
                                          "remove_by_id",
                                          "set_icon",
                                          "set_icon_as_template",
                                          "set_menu",
                                          "set_show_menu_on_left_click",
                                          "set_temp_dir_path",
                                          "set_title",
                                          "set_tooltip",
                                          "set_visible"};
constexpr std::string_view kDefault[] = {"allow-new",
                                         "allow-get-by-id",
                                         "allow-remove-by-id",
                                         "allow-set-icon",
                                         "allow-set-menu",
                                         "allow-set-tooltip",
                                         "allow-set-title",
                                         "allow-set-visible",
                                         "allow-set-temp-dir-path",
                                         "allow-set-icon-as-template",
                                         "allow-set-show-menu-on-left-click"};

constexpr PluginTable kTable = every_command_granted("core:tray", kCommands, kDefault);

}  // namespace

const PluginTable& tray_table() { return kTable; }

}  // namespace murmelix::config
