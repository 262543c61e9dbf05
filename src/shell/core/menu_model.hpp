// Menus as the page builds them: a tree of menu nodes held by resource id, shown as GTK
// menus (a window's menu bar, a popup, a tray icon's menu). A node may stand in several menus,
// so GTK widgets are made from the tree whenever it is shown, and every shown menu is made
// anew when the tree changes. Activating an item sends the "menu-event" event ({"id"}) to the
// pages. Main thread only (the list of shown menus is touched from the GTK main loop alone).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/image.hpp"

namespace murmelix::shell {

class ShellRuntime;

inline constexpr std::string_view kMenuEvent = "menu-event";

struct MenuNode {
    std::string kind;  // "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"
    std::string id;
    std::uint32_t rid = 0;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::shared_ptr<Image> icon;
    std::string predefined;  // "Separator", "Copy", ... for a predefined item
    std::vector<std::shared_ptr<MenuNode>> items;

    bool has_items() const { return kind == "Menu" || kind == "Submenu"; }
};

// Makes a node of `kind` from the page's options ({id, text, enabled, checked, accelerator,
// icon, item, items}) and enters it, and any new items among its `items`, in the resources.
std::expected<std::shared_ptr<MenuNode>, std::string> make_menu_node(ShellRuntime& shell,
                                                                     std::string_view kind,
                                                                     const nlohmann::json& options);
// An item reference ([rid, kind]) or the options of a new item ({..., "kind"} or as
// make_menu_node).
std::expected<std::shared_ptr<MenuNode>, std::string> menu_item_arg(ShellRuntime& shell,
                                                                    const nlohmann::json& value);
// The node of resource id `rid`; its kind must be `kind` when given.
std::expected<std::shared_ptr<MenuNode>, std::string> menu_node(
    ShellRuntime& shell, std::uint64_t rid, std::optional<std::string_view> kind = std::nullopt);

// [rid, id, kind]
nlohmann::json menu_item_ref(const MenuNode& node);

// The GTK form of an accelerator text such as "CmdOrCtrl+Shift+S".
std::expected<std::pair<guint, GdkModifierType>, std::string> parse_accelerator(
    std::string_view text);

// Fills `shell_widget` with the items of `menu` and keeps it in step with the tree until the
// widget is destroyed; accelerators go to `accel` when given.
void show_menu(ShellRuntime& shell, std::shared_ptr<MenuNode> menu, GtkMenuShell* shell_widget,
               GtkAccelGroup* accel);
// Empties `shell_widget` and stops keeping it in step with a tree.
void clear_menu(GtkMenuShell* shell_widget);
// Makes every shown menu anew after a change of the tree.
void menus_changed();

// The menu bar of a window (set_as_window_menu): the previous menu, if any.
std::shared_ptr<MenuNode> set_window_menu(ShellRuntime& shell, GtkWindow* window,
                                          std::shared_ptr<MenuNode> menu);
std::shared_ptr<MenuNode> window_menu(GtkWindow* window);

}  // namespace murmelix::shell
