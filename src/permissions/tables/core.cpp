// The core catalogue entry: no permission of its own, it names the default groups of every
// core plugin.
#include "permissions/tables/tables.hpp"

namespace murmelix::config {
namespace {

constexpr std::string_view kDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

constexpr PluginTable kTable{{"core", {}, kDefault}};

}  // namespace

const PluginTable& core_table() { return kTable; }

}  // namespace murmelix::config
