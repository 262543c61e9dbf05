// Window and webview operations. Their catalogue entries carry no permissions yet; the grants
// are the window default group's 26 queries (twice each, as the capability lists them twice),
// the four window actions, and the webview default group.
#include "config/tables.hpp"

namespace murmelix::config {
namespace {

// Empty command and member lists: the rows register the two plugin keys and yield no allow- or
// deny- names.
constexpr CatalogueRow kCatalogue[] = {
    {"core:webview", {}, {}},
    {"core:window", {}, {}},
};

// The 34 rows are sorted by key. Four webview rows and four window actions have one copy, the
// other 26 rows two, which makes 60 copies or 180 single grants. Mind the similar names:
// internal_toggle_maximize belongs to the doubled default group, toggle_maximize is one of the
// four actions and stands once. As the catalogue rows above hold no commands, a grant added here
// has no catalogue entry to be checked against.
constexpr GrantRow kGrants[] = {
    {"plugin:webview|get_all_webviews", kOneCopy},
    {"plugin:webview|internal_toggle_devtools", kOneCopy},
    {"plugin:webview|webview_position", kOneCopy},
    {"plugin:webview|webview_size", kOneCopy},
    {"plugin:window|available_monitors", kTwoCopies},
    {"plugin:window|close", kOneCopy},
    {"plugin:window|current_monitor", kTwoCopies},
    {"plugin:window|cursor_position", kTwoCopies},
    {"plugin:window|get_all_windows", kTwoCopies},
    {"plugin:window|inner_position", kTwoCopies},
    {"plugin:window|inner_size", kTwoCopies},
    {"plugin:window|internal_toggle_maximize", kTwoCopies},
    {"plugin:window|is_always_on_top", kTwoCopies},
    {"plugin:window|is_closable", kTwoCopies},
    {"plugin:window|is_decorated", kTwoCopies},
    {"plugin:window|is_enabled", kTwoCopies},
    {"plugin:window|is_focused", kTwoCopies},
    {"plugin:window|is_fullscreen", kTwoCopies},
    {"plugin:window|is_maximizable", kTwoCopies},
    {"plugin:window|is_maximized", kTwoCopies},
    {"plugin:window|is_minimizable", kTwoCopies},
    {"plugin:window|is_minimized", kTwoCopies},
    {"plugin:window|is_resizable", kTwoCopies},
    {"plugin:window|is_visible", kTwoCopies},
    {"plugin:window|minimize", kOneCopy},
    {"plugin:window|monitor_from_point", kTwoCopies},
    {"plugin:window|outer_position", kTwoCopies},
    {"plugin:window|outer_size", kTwoCopies},
    {"plugin:window|primary_monitor", kTwoCopies},
    {"plugin:window|scale_factor", kTwoCopies},
    {"plugin:window|start_dragging", kOneCopy},
    {"plugin:window|theme", kTwoCopies},
    {"plugin:window|title", kTwoCopies},
    {"plugin:window|toggle_maximize", kOneCopy},
};

}  // namespace

// The catalogue and the grants are handed out separately; both spans stay valid for the whole run.
std::span<const CatalogueRow> shell_catalogue() { return kCatalogue; }
std::span<const GrantRow> window_grants() { return kGrants; }

}  // namespace murmelix::config
