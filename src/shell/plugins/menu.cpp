// plugin:menu — menus for the page: menus, submenus, normal, check, icon and predefined
// (separator, editing, window) items as resource ids; adding, removing and finding items;
// their text, enabled and check state, accelerator and icon; popping a menu up and making it
// a window's menu bar. The two operations for another platform's application menu answer null.
#include <fmt/format.h>

#include <algorithm>

#include "shell/core/menu_model.hpp"
#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {

namespace {

using nlohmann::json;
using Result = std::expected<json, std::string>;
using NodePtr = std::shared_ptr<MenuNode>;

// Finds the node a call is about from its `rid`. The optional `kind` is handed on to the lookup,
// and its absence is passed as nullopt, not as an empty string.
std::expected<NodePtr, std::string> target(ShellRuntime& s, const PluginCall& c) {
    auto rid = op_args::req_u64(c, "rid");
    if (!rid) return std::unexpected(rid.error());
    auto kind = op_args::opt_string(c, "kind");
    if (!kind) return std::unexpected(kind.error());
    return menu_node(s, *rid, *kind ? std::optional<std::string_view>(**kind) : std::nullopt);
}

// Like target, but also refuses a node that cannot hold items, so callers may use its item list
// directly. A lookup error skips the kind test and is returned as it is.
std::expected<NodePtr, std::string> container(ShellRuntime& s, const PluginCall& c) {
    auto node = target(s, c);
    if (node && !(*node)->has_items())
        return std::unexpected(fmt::format("a {} has no items", (*node)->kind));
    return node;
}

// Resolves the whole list before returning, so one bad entry fails the call before a menu is
// touched. An empty list is valid and yields no nodes.
std::expected<std::vector<NodePtr>, std::string> items_arg(ShellRuntime& s, const PluginCall& c) {
    auto items = op_args::any(c, "items");
    if (!items) return std::unexpected(items.error());
    std::vector<NodePtr> out;
    // One item, or a list of items.
    const bool single =
        items->is_object() || (items->is_array() && items->size() == 2 && (*items)[0].is_number());
    // A lone item may be an object or a [rid, kind] pair. [7, "Check"] starts with a number, so it
    // is wrapped into a list of one; [[7, "Check"], [8, "Check"]] also has two elements but starts
    // with an array, so it is read as two items.
    const json list = single ? json::array({*items}) : *items;
    if (!list.is_array()) return std::unexpected("invalid args `items`: expected a list of items");
    for (const auto& value : list) {
        auto node = menu_item_arg(s, value);
        if (!node) return std::unexpected(node.error());
        out.push_back(std::move(*node));
    }
    return out;
}

// The limit itself is allowed, since inserting at the item count means appending: with 3 items,
// positions 0 to 3 pass and 4 is refused.
std::expected<std::size_t, std::string> position_arg(const PluginCall& c, std::size_t limit) {
    auto position = op_args::req_u64(c, "position");
    if (!position) return std::unexpected(position.error());
    if (*position > limit)
        return std::unexpected(
            fmt::format("position {} is out of range: the menu has {} items", *position, limit));
    return static_cast<std::size_t>(*position);
}

// Handlers end with this once their edit is done, so menus_changed runs against the updated nodes.
// Paths that fail return earlier and do not trigger it.
Result changed(Result result) {
    menus_changed();
    return result;
}

// Answers the pair [rid, id]: the resource id for later calls and the item's own id, by which get
// finds it.
Result new_(ShellRuntime& s, PluginCall& c) {
    auto kind = op_args::req_string(c, "kind");
    if (!kind) return std::unexpected(kind.error());
    auto options = op_args::any(c, "options");
    if (!options) return std::unexpected(options.error());
    auto node = make_menu_node(s, *kind, *options);
    if (!node) return std::unexpected(node.error());
    return json::array({(*node)->rid, (*node)->id});
}

// Whether `to` is `from` or lies somewhere below it.
bool reaches(const MenuNode& from, const MenuNode& to) {
    if (&from == &to) return true;
    for (const auto& item : from.items) {
        if (reaches(*item, to)) return true;
    }
    return false;
}

// Shared by append, prepend and insert. Without a start value the items go to the end, with 0 to
// the front; when use_position is set, the call's `position` replaces either.
Result add_items(ShellRuntime& s, PluginCall& c, std::optional<std::size_t> at_start_or_position,
                 bool use_position) {
    auto menu = container(s, c);
    if (!menu) return std::unexpected(menu.error());
    auto items = items_arg(s, c);
    if (!items) return std::unexpected(items.error());
    std::size_t at = at_start_or_position.value_or((*menu)->items.size());
    if (use_position) {
        auto position = position_arg(c, (*menu)->items.size());
        if (!position) return std::unexpected(position.error());
        at = *position;
    }
    // Every item is checked before the first is inserted, so a refusal leaves the menu as it was.
    // If A already holds B, adding A to B is refused because B is reachable from A; such a loop
    // would make the recursive walks over items endless.
    for (const auto& item : *items) {
        if (reaches(*item, **menu)) return std::unexpected("a menu cannot hold itself");
    }
    (*menu)->items.insert((*menu)->items.begin() + static_cast<std::ptrdiff_t>(at), items->begin(),
                          items->end());
    return changed(nullptr);
}

Result append(ShellRuntime& s, PluginCall& c) { return add_items(s, c, std::nullopt, false); }
Result prepend(ShellRuntime& s, PluginCall& c) { return add_items(s, c, 0, false); }
Result insert(ShellRuntime& s, PluginCall& c) { return add_items(s, c, std::nullopt, true); }

Result remove(ShellRuntime& s, PluginCall& c) {
    auto menu = container(s, c);
    if (!menu) return std::unexpected(menu.error());
    auto item_arg = op_args::any(c, "item");
    if (!item_arg) return std::unexpected(item_arg.error());
    // Only the resource id of the pair is used; the second element has to be there but is not
    // compared with the item's kind.
    if (!item_arg->is_array() || item_arg->size() != 2 || !(*item_arg)[0].is_number_unsigned()) {
        return std::unexpected("invalid args `item`: expected [rid, kind]");
    }
    auto item = menu_node(s, (*item_arg)[0].get<std::uint64_t>());
    if (!item) return std::unexpected(item.error());
    auto& items = (*menu)->items;
    // Matches by node identity and takes out the first occurrence only, so an item that was added
    // twice stays in the menu once.
    auto it = std::find(items.begin(), items.end(), *item);
    if (it == items.end()) return std::unexpected("the item is not in this menu");
    items.erase(it);
    return changed(nullptr);
}

Result remove_at(ShellRuntime& s, PluginCall& c) {
    auto menu = container(s, c);
    if (!menu) return std::unexpected(menu.error());
    auto position = op_args::req_u64(c, "position");
    if (!position) return std::unexpected(position.error());
    auto& items = (*menu)->items;
    // A position past the end is not an error here, unlike in insert: with 3 items, position 3
    // answers null and nothing changes.
    if (*position >= items.size()) return nullptr;
    // Holds the node across the erase, which may drop the menu's last reference to it, because its
    // reference for the answer is built afterwards.
    NodePtr removed = items[*position];
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(*position));
    return changed(menu_item_ref(*removed));
}

Result items(ShellRuntime& s, PluginCall& c) {
    auto menu = container(s, c);
    if (!menu) return std::unexpected(menu.error());
    auto out = json::array();
    for (const auto& item : (*menu)->items) out.push_back(menu_item_ref(*item));
    return out;
}

// Looks through a menu's direct items before going into any submenu, so a direct item wins over a
// nested one with the same id. Submenus are then searched in order, each to its full depth. The
// menu passed in is not itself a candidate.
NodePtr find_by_id(const MenuNode& menu, std::string_view id) {
    for (const auto& item : menu.items) {
        if (item->id == id) return item;
    }
    for (const auto& item : menu.items) {
        if (auto found = item->has_items() ? find_by_id(*item, id) : nullptr) return found;
    }
    return nullptr;
}

Result get(ShellRuntime& s, PluginCall& c) {
    auto menu = container(s, c);
    if (!menu) return std::unexpected(menu.error());
    auto id = op_args::req_string(c, "id");
    if (!id) return std::unexpected(id.error());
    auto found = find_by_id(**menu, *id);
    return found ? menu_item_ref(*found) : json(nullptr);
}

// A call that names no window means the one it came from. The label is taken by reference because
// callers use it again for their error message; a null result covers both a bad label and an
// unknown window.
WindowEntry* window_arg(ShellRuntime& s, const PluginCall& c,
                        std::expected<std::optional<std::string>, std::string>& label) {
    if (!label) return nullptr;
    return s.find_window(label->value_or(c.window_label));
}

// A position is {x, y}, or such an object under "Logical" or "Physical".
std::optional<std::pair<int, int>> position_of(const json& at) {
    const json* p = &at;
    // The size test tells a wrapper from a plain position: {"Logical": {"x": 10, "y": 20}} has one
    // key and is unwrapped, {"x": 10, "y": 20} has two and is used directly. Both wrappers give
    // the numbers unchanged, with no scaling between them.
    if (at.is_object() && at.size() == 1 && (at.contains("Logical") || at.contains("Physical")))
        p = &at.begin().value();
    if (!p->is_object() || !p->contains("x") || !p->contains("y") || !(*p)["x"].is_number() ||
        !(*p)["y"].is_number()) {
        return std::nullopt;
    }
    // A coordinate beyond what a screen has is taken at the edge of the range.
    auto coordinate = [](const json& v) {
        // Clamping comes before the cast because converting a double outside the range of int is
        // undefined. Fractions are cut off, so 10.7 becomes 10.
        return static_cast<int>(std::clamp(v.get<double>(), -1e6, 1e6));
    };
    return std::pair{coordinate((*p)["x"]), coordinate((*p)["y"])};
}

Result popup(ShellRuntime& s, PluginCall& c) {
    auto menu = container(s, c);
    if (!menu) return std::unexpected(menu.error());
    auto label = op_args::opt_string(c, "window");
    if (!label) return std::unexpected(label.error());
    WindowEntry* window = window_arg(s, c, label);
    if (!window)
        return std::unexpected(
            fmt::format("window not found: {}", label->value_or(c.window_label)));
    auto at = op_args::any(c, "at");
    if (!at) return std::unexpected(at.error());
    // A fresh GTK menu is built from the node for each popup, so the node can be shown again after
    // this widget is destroyed. Attaching it to the webview ties it to that window.
    GtkWidget* popup_menu = gtk_menu_new();
    gtk_menu_attach_to_widget(GTK_MENU(popup_menu), GTK_WIDGET(window->webview), nullptr);
    show_menu(s, *menu, GTK_MENU_SHELL(popup_menu), nullptr);
    // The popup goes once it is dismissed (after its item, if any, was activated).
    g_signal_connect(popup_menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         // GTK emits "deactivate" before it activates the chosen item, so
                         // destroying the menu right here would take the item away too early. The
                         // idle callback runs once control is back in the main loop, and
                         // G_SOURCE_REMOVE makes it run once.
                         g_idle_add(
                             [](gpointer w) {
                                 gtk_widget_destroy(GTK_WIDGET(w));
                                 return G_SOURCE_REMOVE;
                             },
                             m);
                     }),
                     nullptr);
    // Three cases: a null `at` opens the menu at the pointer, a readable one opens it at that
    // point of the webview, and anything else is an error. The 1x1 rectangle stands for the point,
    // and the menu's top left corner is placed on it.
    if (auto position = at->is_null() ? std::nullopt : position_of(*at)) {
        const GdkRectangle rect{position->first, position->second, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(popup_menu),
                               gtk_widget_get_window(GTK_WIDGET(window->webview)), &rect,
                               GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else if (!at->is_null()) {
        // The menu was never shown, so no "deactivate" will come to clean it up; it has to be
        // destroyed here.
        gtk_widget_destroy(popup_menu);
        return std::unexpected("invalid args `at`: expected a position {x, y}");
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(popup_menu), nullptr);
    }
    return nullptr;
}

// Describes the menu in the same JSON form a page gives to `new` and builds it through
// make_menu_node, so it answers [rid, id] as well. It is only created here; showing it takes a
// separate call.
Result create_default(ShellRuntime& s, PluginCall&) {
    const json file = {{"text", "File"},
                       {"items", json::array({{{"item", "CloseWindow"}}, {{"item", "Quit"}}})}};
    const json edit = {{"text", "Edit"},
                       {"items", json::array({{{"item", "Undo"}},
                                              {{"item", "Redo"}},
                                              {{"item", "Separator"}},
                                              {{"item", "Cut"}},
                                              {{"item", "Copy"}},
                                              {{"item", "Paste"}},
                                              {{"item", "SelectAll"}}})}};
    const json view = {{"text", "View"}, {"items", json::array({{{"item", "Fullscreen"}}})}};
    const json window = {{"text", "Window"},
                         {"items", json::array({{{"item", "Minimize"}}, {{"item", "Maximize"}}})}};
    auto node = make_menu_node(s, "Menu", {{"items", json::array({file, edit, view, window})}});
    if (!node) return std::unexpected(node.error());
    return json::array({(*node)->rid, (*node)->id});
}

// The menu that was replaced, in the [rid, id] form that `new` answers, or null when there was
// none.
json previous_ref(const NodePtr& previous) {
    return previous ? json::array({previous->rid, previous->id}) : json(nullptr);
}

// Linux has no application menu: the application's menu is every window's menu bar.
Result set_as_app_menu(ShellRuntime& s, PluginCall& c) {
    auto menu = target(s, c);
    if (!menu) return std::unexpected(menu.error());
    if ((*menu)->kind != "Menu") return std::unexpected("only a menu can be the application menu");
    NodePtr previous;
    for (const auto& label : s.window_labels()) {
        WindowEntry* w = s.find_window(label);
        // Entries without a GTK window have nowhere to put a menu bar and are passed over.
        if (!w || !w->window) continue;
        auto before = set_window_menu(s, w->window, *menu);
        // Several windows may have had different menus but only one can be answered. The calling
        // window's overrides what was found so far; otherwise the first non-null one is kept. With
        // windows a (none), b (M) and the caller c (N), the answer is N.
        if (label == c.window_label || !previous) previous = before;
    }
    return previous_ref(previous);
}

// Sets the menu bar of one window, the calling one unless `window` names another. Submenus and
// items are refused, since the kind has to be "Menu".
Result set_as_window_menu(ShellRuntime& s, PluginCall& c) {
    auto menu = target(s, c);
    if (!menu) return std::unexpected(menu.error());
    if ((*menu)->kind != "Menu") return std::unexpected("only a menu can be a window's menu");
    auto label = op_args::opt_string(c, "window");
    if (!label) return std::unexpected(label.error());
    WindowEntry* window = window_arg(s, c, label);
    if (!window || !window->window)
        return std::unexpected(
            fmt::format("window not found: {}", label->value_or(c.window_label)));
    return previous_ref(set_window_menu(s, window->window, *menu));
}

// Does not look at its arguments, so the call succeeds with null whatever the page passes.
Result nsapp_only(ShellRuntime&, PluginCall&) { return nullptr; }

Result text(ShellRuntime& s, PluginCall& c) {
    auto node = target(s, c);
    if (!node) return std::unexpected(node.error());
    return (*node)->text;
}

Result set_text(ShellRuntime& s, PluginCall& c) {
    auto node = target(s, c);
    if (!node) return std::unexpected(node.error());
    auto text = op_args::req_string(c, "text");
    if (!text) return std::unexpected(text.error());
    (*node)->text = std::move(*text);
    return changed(nullptr);
}

Result is_enabled(ShellRuntime& s, PluginCall& c) {
    auto node = target(s, c);
    if (!node) return std::unexpected(node.error());
    return (*node)->enabled;
}

// Turns the optional boolean into a required one: a missing value becomes an error instead of
// silently counting as false.
std::expected<bool, std::string> flag(const PluginCall& c, std::string_view key) {
    auto value = op_args::opt_bool(c, key);
    if (!value) return std::unexpected(value.error());
    if (!*value)
        return std::unexpected(
            fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                        key, c.operation, c.operation, key));
    return **value;
}

// Works on any kind of node, whereas the checked state is limited to check items.
Result set_enabled(ShellRuntime& s, PluginCall& c) {
    auto node = target(s, c);
    if (!node) return std::unexpected(node.error());
    auto enabled = flag(c, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    (*node)->enabled = *enabled;
    return changed(nullptr);
}

Result set_accelerator(ShellRuntime& s, PluginCall& c) {
    auto node = target(s, c);
    if (!node) return std::unexpected(node.error());
    auto accelerator = op_args::opt_string(c, "accelerator");
    if (!accelerator) return std::unexpected(accelerator.error());
    // The text is parsed only to reject a bad accelerator before it is stored, and the node keeps
    // the string itself. Leaving the accelerator out skips the parsing and clears the current one.
    if (*accelerator) {
        if (auto parsed = parse_accelerator(**accelerator); !parsed)
            return std::unexpected(parsed.error());
    }
    (*node)->accelerator = *accelerator;
    return changed(nullptr);
}

// Success is a null JSON value, and the node comes back through the reference. Callers must test
// the returned result, not `node`: for an item of the wrong kind, `node` still holds that item.
Result check_item(ShellRuntime& s, const PluginCall& c, std::expected<NodePtr, std::string>& node) {
    node = target(s, c);
    if (node && (*node)->kind != "Check")
        return std::unexpected(fmt::format("resource id {} is not a check item", (*node)->rid));
    if (!node) return std::unexpected(node.error());
    return nullptr;
}

Result is_checked(ShellRuntime& s, PluginCall& c) {
    // Starts out as a null pointer, so it may be dereferenced only after check_item has succeeded.
    std::expected<NodePtr, std::string> node;
    if (auto ok = check_item(s, c, node); !ok) return ok;
    return (*node)->checked;
}

Result set_checked(ShellRuntime& s, PluginCall& c) {
    std::expected<NodePtr, std::string> node;
    if (auto ok = check_item(s, c, node); !ok) return ok;
    auto checked = flag(c, "checked");
    if (!checked) return std::unexpected(checked.error());
    (*node)->checked = *checked;
    return changed(nullptr);
}

Result set_icon(ShellRuntime& s, PluginCall& c) {
    auto node = target(s, c);
    if (!node) return std::unexpected(node.error());
    auto icon = op_args::any(c, "icon");
    if (!icon) return std::unexpected(icon.error());
    // Null removes the icon. Otherwise the image is looked up first, so a bad reference leaves the
    // old icon in place.
    if (icon->is_null()) {
        (*node)->icon = nullptr;
    } else {
        auto image = image_arg(s, *icon);
        if (!image) return std::unexpected(image.error());
        (*node)->icon = *image;
    }
    return changed(nullptr);
}

}  // namespace

// Each handler finishes its work before returning and goes through answered, which turns the
// returned Result into the reply.
Plugin menu_plugin() {
    return {"menu",
            {{"append", answered<append>},
             {"create_default", answered<create_default>},
             {"get", answered<get>},
             {"insert", answered<insert>},
             {"is_checked", answered<is_checked>},
             {"is_enabled", answered<is_enabled>},
             {"items", answered<items>},
             {"new", answered<new_>},
             {"popup", answered<popup>},
             {"prepend", answered<prepend>},
             {"remove", answered<remove>},
             {"remove_at", answered<remove_at>},
             {"set_accelerator", answered<set_accelerator>},
             {"set_as_app_menu", answered<set_as_app_menu>},
             {"set_as_help_menu_for_nsapp", answered<nsapp_only>},
             {"set_as_window_menu", answered<set_as_window_menu>},
             {"set_as_windows_menu_for_nsapp", answered<nsapp_only>},
             {"set_checked", answered<set_checked>},
             {"set_enabled", answered<set_enabled>},
             {"set_icon", answered<set_icon>},
             {"set_text", answered<set_text>},
             {"text", answered<text>}}};
}

}  // namespace murmelix::shell
