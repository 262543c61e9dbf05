/*
 * Builds menu trees from JSON options, renders them as GTK widgets and keeps what is on screen in
 * step with the trees. Node creation is recursive: an item's options may hold further items, and
 * each finished node is registered as a resource. Showing a menu fills a GTK menu shell from its
 * tree and records the pair, so that a later change can refill every recorded widget. Activating
 * an item either emits a menu event with the item's id or runs a predefined action. The record of
 * shown menus is global and unlocked, so all of this belongs on the main thread.
 */
#include "shell/core/menu_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "shell/core/runtime.hpp"
#include "shell/core/shell.hpp"
#include "shell/window/ops.hpp"

namespace murmelix::shell {

namespace {

using nlohmann::json;

constexpr const char* kWindowMenuKey = "murmelix-window-menu";

// A menu that is on screen (or ready to be), made anew from its tree on every change.
struct Shown {
    ShellRuntime* shell;
    // Weak, so being shown does not keep a tree alive. Once the tree is gone, refills skip this
    // entry.
    std::weak_ptr<MenuNode> menu;
    // Borrowed; forget_shown removes the entry when the widget goes away, so that no refill
    // reaches a dead widget.
    GtkMenuShell* widget;
    // May be null: shortcuts are then written next to the items but not bound to any key.
    GtkAccelGroup* accel;
};
// Main thread only.
std::vector<Shown> shown_menus;

// The data of one item's signal handler, deleted together with the signal connection. The weak
// pointer lets a node disappear while a widget made from it still exists.
struct Activation {
    ShellRuntime* shell;
    std::weak_ptr<MenuNode> node;
};

bool known_kind(std::string_view kind) {
    for (std::string_view k : {"Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined"}) {
        if (k == kind) return true;
    }
    return false;
}

// Predefined items: the text they show and the editing command of the web view they run.
struct Predefined {
    std::string_view name;
    std::string_view text;
    const char* editing_command;  // nullptr: a window action
};
constexpr Predefined kPredefined[] = {
    {"Separator", "", nullptr},
    {"Copy", "Copy", WEBKIT_EDITING_COMMAND_COPY},
    {"Cut", "Cut", WEBKIT_EDITING_COMMAND_CUT},
    {"Paste", "Paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"SelectAll", "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    {"Undo", "Undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"Redo", "Redo", WEBKIT_EDITING_COMMAND_REDO},
    {"Minimize", "Minimize", nullptr},
    {"Maximize", "Maximize", nullptr},
    {"Fullscreen", "Toggle Full Screen", nullptr},
    {"CloseWindow", "Close Window", nullptr},
    {"Quit", "Quit", nullptr},
};

// The result points into the constant table, so it stays valid for the whole run; nullptr means
// that the name is unknown.
const Predefined* predefined(std::string_view name) {
    for (const auto& p : kPredefined) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

// Prefers the focused window and otherwise takes the first one found in label order, so a
// predefined item still has a target when no window has the focus. Returns nullptr when there is
// no window.
WindowEntry* active_window(ShellRuntime& s) {
    WindowEntry* fallback = nullptr;
    for (const auto& label : s.window_labels()) {
        WindowEntry* w = s.find_window(label);
        if (w && w->focused) return w;
        if (!fallback) fallback = w;
    }
    return fallback;
}

void run_predefined(ShellRuntime& s, const Predefined& p) {
    // Through the one close path, so the window-close handler runs for every window.
    if (p.name == "Quit") {
        close_all_windows();
        return;
    }
    // Looked up after Quit is dealt with, because Quit needs no particular window while the other
    // actions do.
    WindowEntry* w = active_window(s);
    if (!w) return;
    if (p.editing_command) {
        webkit_web_view_execute_editing_command(w->webview, p.editing_command);
    } else if (p.name == "Minimize") {
        gtk_window_iconify(w->window);
    } else if (p.name == "Maximize") {
        gtk_window_is_maximized(w->window) ? gtk_window_unmaximize(w->window)
                                           : gtk_window_maximize(w->window);
    } else if (p.name == "Fullscreen") {
        (w->state & GDK_WINDOW_STATE_FULLSCREEN) ? gtk_window_unfullscreen(w->window)
                                                 : gtk_window_fullscreen(w->window);
    } else if (p.name == "CloseWindow") {
        request_close(w->window);
    }
}

void on_activate(GtkMenuItem* item, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    auto node = a->node.lock();
    // The node was dropped after the widget was made, so there is no id left to report.
    if (!node) return;
    if (node->kind == "Predefined") {
        if (const auto* p = predefined(node->predefined)) run_predefined(*a->shell, *p);
        return;
    }
    // GTK has already flipped the check mark when this handler runs, so the widget holds the new
    // state. It is copied into the tree because a refill sets the mark from there.
    if (node->kind == "Check")
        node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    const json payload = {{"id", node->id}};
    // Malformed UTF-8 in an id is replaced; by default dump would throw, and the exception would
    // have to pass through GTK's C frames.
    a->shell->emit(kMenuEvent, payload.dump(-1, ' ', false, json::error_handler_t::replace));
    // Other shown menus holding the same check item show its new state.
    if (node->kind == "Check")
        g_idle_add(
            [](gpointer) {
                // Left to an idle turn because a refill destroys the items of the shown menus,
                // including the one whose signal is still being handled.
                menus_changed();
                return G_SOURCE_REMOVE;
            },
            nullptr);
}

// Uses the shortcut twice: as text in the label and, when there is an accelerator group, as a key
// that activates `item`. Text that does not parse leaves the item without a shortcut.
GtkWidget* label_widget(const MenuNode& node, GtkAccelGroup* accel, GtkWidget* item) {
    GtkWidget* label = gtk_accel_label_new(node.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    if (node.accelerator) {
        if (auto parsed = parse_accelerator(*node.accelerator)) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), parsed->first, parsed->second);
            if (accel)
                gtk_widget_add_accelerator(item, "activate", accel, parsed->first, parsed->second,
                                           GTK_ACCEL_VISIBLE);
        }
    }
    return label;
}

// Declared ahead because fill and make_widget call each other, one round for each level of
// submenus.
GtkWidget* make_widget(ShellRuntime& s, const std::shared_ptr<MenuNode>& node,
                       GtkAccelGroup* accel);

void destroy_items(GtkMenuShell* shell_widget) {
    GList* old = gtk_container_get_children(GTK_CONTAINER(shell_widget));
    // The list from GTK is a separate copy, so destroying the items does not disturb the walk.
    // Each item's handler data is freed along with it.
    for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(old);
}

void fill(ShellRuntime& s, const MenuNode& menu, GtkMenuShell* shell_widget, GtkAccelGroup* accel) {
    // Every fill starts from nothing, so filling the same widget again replaces its items instead
    // of adding to them.
    destroy_items(shell_widget);
    for (const auto& child : menu.items) {
        if (GtkWidget* w = make_widget(s, child, accel)) gtk_menu_shell_append(shell_widget, w);
    }
    gtk_widget_show_all(GTK_WIDGET(shell_widget));
}

GtkWidget* make_widget(ShellRuntime& s, const std::shared_ptr<MenuNode>& node,
                       GtkAccelGroup* accel) {
    GtkWidget* item = nullptr;
    // Returns before the label and the handler are made: a separator shows no text and reports no
    // activation.
    if (node->kind == "Predefined" && node->predefined == "Separator")
        return gtk_separator_menu_item_new();
    if (node->kind == "Check") {
        item = gtk_check_menu_item_new();
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
    } else {
        item = gtk_menu_item_new();
    }
    GtkWidget* label = label_widget(*node, accel, item);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    // An Icon item without an image falls through to the plain label.
    if (node->kind == "Icon" && node->icon) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        // The image widget takes its own reference to the pixbuf, so this one may end with the
        // block.
        auto pixbuf = pixbuf_of(*node->icon);
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
    } else {
        gtk_container_add(GTK_CONTAINER(item), label);
    }
    gtk_widget_set_sensitive(item, node->enabled);
    if (node->kind == "Submenu") {
        GtkWidget* sub = gtk_menu_new();
        // Handing the group down lets shortcuts of nested items work while their submenu is
        // closed.
        if (accel) gtk_menu_set_accel_group(GTK_MENU(sub), accel);
        fill(s, *node, GTK_MENU_SHELL(sub), accel);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    } else {
        // Connected after the state is set, so making the widget emits nothing.
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_activate), new Activation{&s, node},
            [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); }, GConnectFlags(0));
    }
    return item;
}

void forget_shown(gpointer data, GObject* gone) {
    (void)data;
    std::erase_if(shown_menus, [gone](const Shown& m) { return G_OBJECT(m.widget) == gone; });
}

// A missing or null member gives an empty text, the same as "", so callers use emptiness to mean
// "not given". A value of another type is an error.
std::expected<std::string, std::string> text_member(const json& options, const char* key) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::string();
    if (!it->is_string())
        return std::unexpected(fmt::format("invalid args `options.{}`: expected a text", key));
    return it->get<std::string>();
}

struct WindowMenu {
    // The owning reference that keeps the tree alive while it is the window's menu; the entry in
    // shown_menus is only weak.
    std::shared_ptr<MenuNode> menu;
    GtkWidget* bar;
    GtkAccelGroup* accel;
};

}  // namespace

std::expected<std::shared_ptr<MenuNode>, std::string> menu_node(
    ShellRuntime& s, std::uint64_t rid, std::optional<std::string_view> kind) {
    auto node = s.resources().find<MenuNode>(rid);
    // A resource of the wrong kind is reported just like an id that does not exist.
    if (node && kind && (*node)->kind != *kind) return std::unexpected(invalid_resource_text(rid));
    return node;
}

// Checks the options first and registers the node last, so a node that fails a check gets no
// resource id of its own. Null options count as an empty object. An `enabled` or `checked` that is
// not a boolean is ignored, while a malformed text, accelerator or icon refuses the item.
std::expected<std::shared_ptr<MenuNode>, std::string> make_menu_node(ShellRuntime& s,
                                                                     std::string_view kind,
                                                                     const json& options) {
    if (!known_kind(kind)) return std::unexpected(fmt::format("unknown menu item kind `{}`", kind));
    if (!options.is_object() && !options.is_null())
        return std::unexpected("invalid args `options`: expected an object");
    const json opts = options.is_object() ? options : json::object();
    auto node = std::make_shared<MenuNode>();
    node->kind = std::string(kind);
    auto id = opts.find("id");
    auto text = text_member(opts, "text");
    if (!text) return std::unexpected(text.error());
    node->text = std::move(*text);
    if (auto e = opts.find("enabled"); e != opts.end() && e->is_boolean())
        node->enabled = e->get<bool>();
    if (auto c = opts.find("checked"); c != opts.end() && c->is_boolean())
        node->checked = c->get<bool>();
    if (auto a = opts.find("accelerator"); a != opts.end() && a->is_string()) {
        // Parsed here just to refuse bad text early; the node keeps the text, and label_widget
        // parses it again for each widget.
        if (auto parsed = parse_accelerator(a->get<std::string>()); !parsed)
            return std::unexpected(parsed.error());
        node->accelerator = a->get<std::string>();
    }
    if (auto i = opts.find("icon"); i != opts.end() && !i->is_null()) {
        auto icon = image_arg(s, *i);
        if (!icon) return std::unexpected(icon.error());
        node->icon = *icon;
    }
    if (kind == "Predefined") {
        auto item = opts.find("item");
        // An item is its name ("Copy") or an object naming it ({"About": {...}}).
        std::string name;
        if (item != opts.end() && item->is_string()) name = item->get<std::string>();
        if (item != opts.end() && item->is_object() && item->size() == 1)
            name = item->begin().key();
        const auto* p = predefined(name);
        if (!p) return std::unexpected(fmt::format("unknown predefined menu item `{}`", name));
        node->predefined = name;
        // A text given in the options wins over the table's: "SelectAll" without one shows "Select
        // All".
        if (node->text.empty()) node->text = std::string(p->text);
    }
    if (auto items = opts.find("items"); items != opts.end() && items->is_array()) {
        // Even an empty `items` array is refused for a kind that cannot hold items.
        if (!node->has_items()) return std::unexpected(fmt::format("a {} has no items", kind));
        for (const auto& value : *items) {
            auto child = menu_item_arg(s, value);
            if (!child) return std::unexpected(child.error());
            node->items.push_back(std::move(*child));
        }
    }
    // The resource id has to exist before the item id, which falls back to it: a node registered
    // as 12 without an `id` text gets the id "12".
    node->rid = s.resources().add(node);
    node->id =
        id != opts.end() && id->is_string() ? id->get<std::string>() : fmt::format("{}", node->rid);
    return node;
}

std::expected<std::shared_ptr<MenuNode>, std::string> menu_item_arg(ShellRuntime& s,
                                                                    const json& value) {
    // [5, "Check"] refers to the existing node 5, provided that it is a check item. The node is
    // shared rather than made anew, so one item can sit in several menus.
    if (value.is_array() && value.size() == 2 && value[0].is_number_unsigned() &&
        value[1].is_string()) {
        return menu_node(s, value[0].get<std::uint64_t>(), value[1].get<std::string>());
    }
    if (value.is_object()) {
        // A new item from its options: check items carry "checked", icon items "icon", predefined
        // ones "item".
        auto given = text_member(value, "kind");
        if (!given) return std::unexpected(given.error());
        std::string kind = std::move(*given);
        if (kind.empty()) {
            // The first member present decides: options with both "checked" and "icon" make a
            // check item. Presence alone counts, so "checked": null does so too.
            kind = value.contains("item")      ? "Predefined"
                   : value.contains("checked") ? "Check"
                   : value.contains("icon")    ? "Icon"
                   : value.contains("items")   ? "Submenu"
                                               : "MenuItem";
        }
        if (kind == "Menu")
            return std::unexpected("a menu cannot be an item of another menu; use a submenu");
        return make_menu_node(s, kind, value);
    }
    return std::unexpected("invalid args `items`: expected [rid, kind] pairs or item options");
}

json menu_item_ref(const MenuNode& node) { return json::array({node.rid, node.id, node.kind}); }

// Rewrites the text into GTK's notation and lets GTK parse that: "CmdOrCtrl+Shift+Z" becomes
// "<Control><Shift>z". Every part but the last must be a known modifier, in any letter case.
std::expected<std::pair<guint, GdkModifierType>, std::string> parse_accelerator(
    std::string_view text) {
    std::string gtk_form;
    std::string key;
    std::string_view rest = text;
    while (!rest.empty()) {
        // Searching from position 1 gives each part at least one character, so a part may itself
        // be "+" and the loop always advances.
        const auto plus = rest.find('+', 1);
        std::string part(rest.substr(0, plus));
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        std::string lower = part;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (!rest.empty()) {
            if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
                lower == "control") {
                gtk_form += "<Control>";
            } else if (lower == "shift") {
                gtk_form += "<Shift>";
            } else if (lower == "alt" || lower == "option") {
                gtk_form += "<Alt>";
            } else if (lower == "super" || lower == "cmd" || lower == "command" ||
                       lower == "meta") {
                gtk_form += "<Super>";
            } else {
                return std::unexpected(
                    fmt::format("invalid accelerator `{}`: unknown modifier `{}`", text, part));
            }
            continue;
        }
        static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
            {"enter", "Return"},  {"return", "Return"},  {"esc", "Escape"},
            {"escape", "Escape"}, {"space", "space"},    {"plus", "plus"},
            {"minus", "minus"},   {"tab", "Tab"},        {"backspace", "BackSpace"},
            {"delete", "Delete"}, {"up", "Up"},          {"down", "Down"},
            {"left", "Left"},     {"right", "Right"},    {"home", "Home"},
            {"end", "End"},       {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
            {"insert", "Insert"},
        };
        // A single character is lowered; a longer name keeps its case because GDK key names are
        // case-sensitive, so "F5" passes as it stands. The table then matches in any case, turning
        // "ESC" into "Escape".
        key = part.size() == 1 ? lower : part;
        for (const auto& [name, gtk_name] : kNames) {
            if (lower == name) key = gtk_name;
        }
    }
    guint keyval = 0;
    GdkModifierType mods = GdkModifierType(0);
    gtk_accelerator_parse((gtk_form + key).c_str(), &keyval, &mods);
    // GTK reports a failed parse as key 0. Empty text ends here as well, since the loop above
    // never ran.
    if (keyval == 0) return std::unexpected(fmt::format("invalid accelerator `{}`", text));
    return std::pair{keyval, mods};
}

void show_menu(ShellRuntime& s, std::shared_ptr<MenuNode> menu, GtkMenuShell* widget,
               GtkAccelGroup* accel) {
    fill(s, *menu, widget, accel);
    // Asked before the old entry is erased: the weak reference stays on the widget for its whole
    // life, so it must be added just once, however often the widget gets a new menu.
    const bool known = std::any_of(shown_menus.begin(), shown_menus.end(),
                                   [widget](const Shown& m) { return m.widget == widget; });
    if (!known) g_object_weak_ref(G_OBJECT(widget), forget_shown, nullptr);
    std::erase_if(shown_menus, [widget](const Shown& m) { return m.widget == widget; });
    shown_menus.push_back({&s, menu, widget, accel});
}

void clear_menu(GtkMenuShell* widget) {
    for (auto& m : shown_menus) {
        // The entry itself stays, so show_menu still recognises the widget and adds no second weak
        // reference; refills pass over it.
        if (m.widget == widget) m.menu.reset();
    }
    destroy_items(widget);
}

void menus_changed() {
    // Walks a copy, so a change to shown_menus during a refill cannot invalidate the loop. All
    // shown menus are refilled, whichever tree changed.
    const auto menus = shown_menus;
    for (const auto& m : menus) {
        if (auto menu = m.menu.lock()) fill(*m.shell, *menu, m.widget, m.accel);
    }
}

std::shared_ptr<MenuNode> window_menu(GtkWindow* window) {
    auto* current = static_cast<WindowMenu*>(g_object_get_data(G_OBJECT(window), kWindowMenuKey));
    return current ? current->menu : nullptr;
}

// Returns the menu that was replaced, or null the first time. `menu` must not be null, because
// show_menu dereferences it. The bar and its accelerator group are made on the first call and
// reused after that.
std::shared_ptr<MenuNode> set_window_menu(ShellRuntime& s, GtkWindow* window,
                                          std::shared_ptr<MenuNode> menu) {
    auto* current = static_cast<WindowMenu*>(g_object_get_data(G_OBJECT(window), kWindowMenuKey));
    if (!current) {
        // The web view moves into a box below the menu bar.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar = gtk_menu_bar_new();
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        if (child) {
            // Removing the child drops the window's reference, which may be the last one; this
            // extra reference keeps the web view alive until the box holds it.
            g_object_ref(child);
            gtk_container_remove(GTK_CONTAINER(window), child);
            gtk_box_pack_start(GTK_BOX(box), child, TRUE, TRUE, 0);
            g_object_unref(child);
        }
        // A GtkWindow holds a single child, so the box can go in only after the old child has
        // left.
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_widget_show(box);
        GtkAccelGroup* accel = gtk_accel_group_new();
        gtk_window_add_accel_group(window, accel);
        g_object_unref(accel);  // the window holds it
        current = new WindowMenu{nullptr, bar, accel};
        // Ties the record to the window: GLib deletes it, and with it the reference to the menu,
        // when the window is finalized.
        g_object_set_data_full(G_OBJECT(window), kWindowMenuKey, current,
                               [](gpointer p) { delete static_cast<WindowMenu*>(p); });
    }
    auto previous = std::move(current->menu);
    // Stored before the menu is shown, so the tree still has an owner once show_menu has let go of
    // its argument.
    current->menu = menu;
    show_menu(s, std::move(menu), GTK_MENU_SHELL(current->bar), current->accel);
    gtk_widget_show(current->bar);
    return previous;
}

}  // namespace murmelix::shell
