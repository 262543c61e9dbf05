// Webview operations; the default group's four are granted.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kCommands[] = {"clear_all_browsing_data",
                                          "create_webview",
                                          "create_webview_window",
                                          "get_all_webviews",
                                          "internal_toggle_devtools",
                                          "print",
                                          "reparent",
                                          "set_webview_auto_resize",
                                          "set_webview_background_color",
                                          "set_webview_focus",
                                          "set_webview_position",
                                          "set_webview_size",
                                          "set_webview_zoom",
                                          "webview_close",
                                          "webview_hide",
                                          "webview_position",
                                          "webview_show",
                                          "webview_size"};

constexpr std::string_view kDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                         "allow-webview-size", "allow-internal-toggle-devtools"};

constexpr GrantRow kGrants[] = {
    {"plugin:webview|get_all_webviews", kOneCopy},
    {"plugin:webview|internal_toggle_devtools", kOneCopy},
    {"plugin:webview|webview_position", kOneCopy},
    {"plugin:webview|webview_size", kOneCopy},
};

constexpr PluginTable kTable{{"core:webview", kCommands, kDefault}, kGrants};

}  // namespace

const PluginTable& webview_table() { return kTable; }

}  // namespace murmelix::config
