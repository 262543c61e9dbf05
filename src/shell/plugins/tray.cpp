// plugin:tray — tray icons as StatusNotifierItems (libayatana-appindicator3), with a menu
// from plugin:menu, an icon, a tooltip, a title (the label beside the icon) and visibility.
// Icons reach the tray host as PNG files in the icon's temporary directory. Where no tray host
// runs, `new` fails at once with a clear message. Template icons and the left-click menu are
// another platform's settings: accepted, without effect here.
#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>

#include "paths/paths.hpp"
#include "shell/core/menu_model.hpp"
#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"
#include "shell/fs/access.hpp"
#include "support/io/library.hpp"

namespace murmelix::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Result = std::expected<json, std::string>;

// Shared by the failing exits of tray_host_running, so a missing bus, a refused connection and an
// unowned name read the same to the page.
constexpr std::string_view kNoTrayHost =
    "cannot create a tray icon: no tray host is running (no StatusNotifierWatcher on the session "
    "bus)";

// libayatana-appindicator3 (and its dbusmenu and indicator libraries) is opened with the first
// tray icon, not at every start. Only types and constants come from its header.
struct Indicators {
    // decltype takes each function's type from the header without calling or linking it, so a
    // pointer here has the exact signature the compiler checks at every call through lib().
    decltype(&::app_indicator_new) create;
    decltype(&::app_indicator_set_status) set_status;
    decltype(&::app_indicator_set_icon_theme_path) set_icon_theme_path;
    decltype(&::app_indicator_set_icon_full) set_icon_full;
    decltype(&::app_indicator_set_menu) set_menu;
    decltype(&::app_indicator_set_title) set_title;
    decltype(&::app_indicator_set_label) set_label;
};

// The static is filled by the first call and kept for the life of the process. A failure is kept
// too: later calls return the same error and do not try to open the library again.
const std::expected<Indicators, std::string>& indicators() {
    static const std::expected<Indicators, std::string> loaded =
        []() -> std::expected<Indicators, std::string> {
        auto found = support::load_api<Indicators>(
            "libayatana-appindicator3.so.1", [](support::Library& library, Indicators& i) {
                // The chain stops at the first name that cannot be bound, so the table counts as
                // loaded only when all seven pointers are set.
                return library.bind(i.create, "app_indicator_new") &&
                       library.bind(i.set_status, "app_indicator_set_status") &&
                       library.bind(i.set_icon_theme_path, "app_indicator_set_icon_theme_path") &&
                       library.bind(i.set_icon_full, "app_indicator_set_icon_full") &&
                       library.bind(i.set_menu, "app_indicator_set_menu") &&
                       library.bind(i.set_title, "app_indicator_set_title") &&
                       library.bind(i.set_label, "app_indicator_set_label");
            });
        if (!found)
            return std::unexpected(fmt::format("cannot create a tray icon: {}", found.error()));
        return found;
    }();
    return loaded;
}

// Only once a tray icon exists: its creation found the library.
const Indicators& lib() { return *indicators(); }

// One tray icon with what it needs on screen. The resource table holds the lasting shared_ptr,
// while trays_by_id holds a weak one, so closing the rid is what ends the icon.
struct Tray {
    std::string id;
    // Stays 0 until new_ has registered the finished tray.
    std::uint32_t rid = 0;
    GObjectPtr<AppIndicator> indicator;
    // The same widget serves for the whole life of the tray; a new menu changes its items, not the
    // widget.
    GtkWidget* menu_widget = nullptr;  // owned (a floating ref sunk at creation)
    // Holds a reference to the menu shown now; the next apply_menu replaces it, or drops it when
    // the menu is null.
    std::shared_ptr<MenuNode> menu;
    fs::path temp_dir;
    // Counts attempts to write an icon, failed ones included, so a file name is not used twice by
    // this tray.
    unsigned icon_serial = 0;
    fs::path icon_file;  // the one the tray host shows now

    // Also runs for a half-built tray when new_ fails after creating it, hence the checks for an
    // empty file name and null pointers. The icon is hidden and the indicator released before the
    // menu is destroyed, because the indicator has its own reference to the menu.
    ~Tray() {
        std::error_code ec;
        if (!icon_file.empty()) fs::remove(icon_file, ec);
        if (indicator) lib().set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
        indicator.reset();
        if (menu_widget) {
            // Destroying takes the menu and its items apart; the unref then gives back the
            // reference taken with g_object_ref_sink in new_.
            gtk_widget_destroy(menu_widget);
            g_object_unref(menu_widget);
        }
    }
};

// Tray icons by id, for get_by_id and remove_by_id. Main thread only.
std::map<std::string, std::weak_ptr<Tray>, std::less<>> trays_by_id;

// An entry can outlive its tray, because closing the rid does not touch the map. Such an entry is
// erased when it is next looked up, which frees the id for a new icon.
std::shared_ptr<Tray> tray_by_id(std::string_view id) {
    auto it = trays_by_id.find(id);
    if (it == trays_by_id.end()) return nullptr;
    auto tray = it->second.lock();
    if (!tray) trays_by_id.erase(it);
    return tray;
}

// A tray host registers org.kde.StatusNotifierWatcher on the session bus. The bus address is
// taken as given; nothing is started to provide one.
std::expected<void, std::string> tray_host_running() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string bus = address ? address : "";
    if (bus.empty()) {
        // Without an address in the environment, the usual socket in the runtime directory is
        // tried: /run/user/1000 gives "unix:path=/run/user/1000/bus".
        const auto runtime = paths::xdg_dir(paths::XdgDir::Runtime);
        std::error_code ec;
        if (!runtime || !fs::exists(*runtime / "bus", ec))
            return std::unexpected(std::string(kNoTrayHost));
        bus = "unix:path=" + (*runtime / "bus").string();
    }
    GError* raw = nullptr;
    // A private connection rather than GLib's shared one, so it can be closed below without
    // disturbing other users of the bus. The message-bus flag makes GLib say hello to the bus
    // daemon, which must happen before other calls.
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    // `error` now owns whatever `raw` points to. `raw` has to be null again before the next call,
    // since GLib expects an empty error slot.
    GErrorPtr error(raw);
    if (!connection) return std::unexpected(std::string(kNoTrayHost));
    raw = nullptr;
    // Blocks the calling thread for at most 2000 ms. The floating argument tuple is taken over by
    // the call; the reply is ours to unref.
    GVariant* reply = g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw);
    error.reset(raw);
    // Stays FALSE when no reply came, so a timeout or a bus error counts as no tray host.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!owned) return std::unexpected(std::string(kNoTrayHost));
    return {};
}

// The parsed `rid` is passed on together with its possible error, so callers have a single result
// to check.
std::expected<std::shared_ptr<Tray>, std::string> tray_of(ShellRuntime& s, const PluginCall& c) {
    return s.resources().find<Tray>(op_args::req_u64(c, "rid"));
}

// Writes the image as a PNG and points the indicator at it. The tray's current file is replaced
// only after the new one is saved, so a failed write leaves the old icon showing. new_ calls this
// before the icon is made visible.
std::expected<void, std::string> apply_icon(ShellRuntime& s, Tray& tray, const json& value) {
    auto image = image_arg(s, value);
    if (!image) return std::unexpected(image.error());
    std::error_code ec;
    fs::create_directories(tray.temp_dir, ec);
    // A new name for each icon, so the tray host does not show a cached one.
    std::string stem;
    // Characters other than letters and digits become underscores, so an id with a slash cannot
    // change the directory: id "my/tray" in process 4211 gives "my_tray-4211-1" for the first
    // icon. The cast is needed because isalnum is undefined for negative char values.
    for (char ch : tray.id) stem += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    stem += fmt::format("-{}-{}", getpid(), ++tray.icon_serial);
    const fs::path file = tray.temp_dir / (stem + ".png");
    auto pixbuf = pixbuf_of(**image);
    GError* raw = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw, nullptr);
    GErrorPtr error(raw);
    if (!saved)
        return std::unexpected(fmt::format("failed to write the tray icon to {}: {}", file.string(),
                                           error ? error->message : "?"));
    // The earlier file is found by its full path, so it is removed even when temp_dir has changed
    // since it was written.
    if (!tray.icon_file.empty()) fs::remove(tray.icon_file, ec);
    tray.icon_file = file;
    // The indicator takes an icon name, not a file: the directory is set as the theme path first,
    // and then the name without ".png" is looked up there. The id serves as the icon's
    // description.
    lib().set_icon_theme_path(tray.indicator.get(), tray.temp_dir.c_str());
    lib().set_icon_full(tray.indicator.get(), stem.c_str(), tray.id.c_str());
    return {};
}

// A null menu leaves the widget's items as they are. That suits new_, whose widget is still empty;
// set_menu has to clear the old items itself before calling this.
void apply_menu(ShellRuntime& s, Tray& tray, std::shared_ptr<MenuNode> menu) {
    tray.menu = menu;
    if (menu) show_menu(s, std::move(menu), GTK_MENU_SHELL(tray.menu_widget), nullptr);
    lib().set_menu(tray.indicator.get(), GTK_MENU(tray.menu_widget));
}

// Null means no menu and is not an error. In [7, kind] only the 7 is used, to look up the menu;
// the second element must be present but its value is not checked. A negative first number is
// refused.
std::expected<std::shared_ptr<MenuNode>, std::string> menu_arg(ShellRuntime& s, const json& value) {
    if (value.is_null()) return nullptr;
    if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned()) {
        return std::unexpected("invalid args `menu`: expected [rid, kind] of a menu");
    }
    return menu_node(s, value[0].get<std::uint64_t>());
}

std::expected<fs::path, std::string> temp_dir_arg(ShellRuntime& s, const PluginCall& c,
                                                  const std::string& text) {
    // The page names the directory; it must lie inside the file-system scope.
    const BaseDirs dirs = process_base_dirs();
    return allowed_path(call_scope(s, c, dirs), fs::path(text));
}

// The text `options.<key>`; absent when missing or null.
std::expected<std::optional<std::string>, std::string> option_text(const json& options,
                                                                   const char* key) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        return std::unexpected(fmt::format("invalid args `options.{}`: expected a text", key));
    return it->get<std::string>();
}

// Where the icons go unless the page names a directory: the application's cache directory,
// else the system's temporary directory (only named here; made when an icon is written).
fs::path default_temp_dir() {
    if (auto cache = process_base_dirs().get(BaseDirectory::AppCache)) return *cache / "tray-icons";
    return fs::path(g_get_tmp_dir()) / "tray-icons";
}

// Arguments are checked first, then the tray host, then the library, and only then is anything
// created. So most failures leave nothing to undo, and lib() is not used before indicators() has
// succeeded.
Result new_(ShellRuntime& s, PluginCall& c) {
    auto options_arg = op_args::any(c, "options");
    if (!options_arg) return std::unexpected(options_arg.error());
    if (!options_arg->is_object() && !options_arg->is_null())
        return std::unexpected("invalid args `options`: expected an object");
    const json options = options_arg->is_object() ? *options_arg : json::object();
    auto id_arg = option_text(options, "id");
    auto temp_dir_text = option_text(options, "tempDirPath");
    auto tooltip = option_text(options, "tooltip");
    auto title = option_text(options, "title");
    // The first bad text in this order is the one reported, so after the loop all four can be
    // dereferenced.
    for (const auto* text : {&id_arg, &temp_dir_text, &tooltip, &title}) {
        if (!*text) return std::unexpected(text->error());
    }
    std::string id = id_arg->value_or("");
    static unsigned next_id = 1;
    // A missing or empty id becomes "tray-1", then "tray-2" and so on. The counter is not set back
    // when the call fails later.
    if (id.empty()) id = fmt::format("tray-{}", next_id++);
    if (tray_by_id(id))
        return std::unexpected(fmt::format("a tray icon with the id `{}` already exists", id));
    // A missing `menu` reads as null here, which menu_arg takes as no menu.
    auto menu = menu_arg(s, options.value("menu", json()));
    if (!menu) return std::unexpected(menu.error());
    fs::path temp_dir = default_temp_dir();
    if (*temp_dir_text) {
        auto dir = temp_dir_arg(s, c, **temp_dir_text);
        if (!dir) return std::unexpected(dir.error());
        temp_dir = *dir;
    }
    if (auto host = tray_host_running(); !host) return std::unexpected(host.error());
    if (const auto& loaded = indicators(); !loaded) return std::unexpected(loaded.error());

    // From here on an early return drops the last reference, and ~Tray cleans up whatever has been
    // set so far.
    auto tray = std::make_shared<Tray>();
    tray->id = id;
    tray->temp_dir = temp_dir;
    // The generic themed icon stands in until apply_icon sets another, and stays when the page
    // gives no icon.
    tray->indicator.reset(lib().create(id.c_str(), "application-x-executable",
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    tray->menu_widget = gtk_menu_new();
    // A new GTK widget has a floating reference; sinking it makes the tray its owner, to match the
    // unref in ~Tray.
    g_object_ref_sink(tray->menu_widget);
    if (auto icon = options.find("icon"); icon != options.end() && !icon->is_null()) {
        if (auto ok = apply_icon(s, *tray, *icon); !ok) return std::unexpected(ok.error());
    }
    // The indicator has no tooltip of its own here: the page's tooltip becomes its title, and the
    // page's title becomes the label beside the icon.
    if (*tooltip) lib().set_title(tray->indicator.get(), (*tooltip)->c_str());
    if (*title) lib().set_label(tray->indicator.get(), (*title)->c_str(), "");
    apply_menu(s, *tray, *menu);
    // A new indicator starts out passive. It is made active last, so the host first shows it with
    // its icon, texts and menu in place.
    lib().set_status(tray->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    // The table's reference keeps the tray alive after this function returns; the map only gets a
    // weak one. The page receives both keys, for example [12, "tray-1"].
    tray->rid = s.resources().add(tray);
    trays_by_id.insert_or_assign(id, tray);
    return json::array({tray->rid, id});
}

Result get_by_id(ShellRuntime& s, PluginCall& c) {
    auto id = op_args::req_string(c, "id");
    if (!id) return std::unexpected(id.error());
    auto tray = tray_by_id(*id);
    // The weak pointer can still lock while something else holds a closed tray. The tray counts as
    // existing only if its rid still leads to the same object; otherwise the answer is null.
    if (!tray || s.resources().get<Tray>(tray->rid) != tray) return nullptr;
    return json::array({tray->rid, tray->id});
}

// An unknown id is answered with null like a successful removal, so removing twice is not an
// error.
Result remove_by_id(ShellRuntime& s, PluginCall& c) {
    auto id = op_args::req_string(c, "id");
    if (!id) return std::unexpected(id.error());
    if (auto tray = tray_by_id(*id)) {
        // The local `tray` keeps the object alive while its id and rid are read; it is destroyed
        // at the end of this block at the earliest.
        trays_by_id.erase(tray->id);
        s.resources().close(tray->rid);
    }
    return nullptr;
}

Result set_icon(ShellRuntime& s, PluginCall& c) {
    auto tray = tray_of(s, c);
    if (!tray) return std::unexpected(tray.error());
    auto icon = op_args::any(c, "icon");
    if (!icon) return std::unexpected(icon.error());
    // Null goes back to the generic themed icon. The last written file stays on disk until the
    // next icon replaces it or the tray is destroyed.
    if (icon->is_null()) {
        lib().set_icon_full((*tray)->indicator.get(), "application-x-executable",
                            (*tray)->id.c_str());
        return nullptr;
    }
    if (auto ok = apply_icon(s, **tray, *icon); !ok) return std::unexpected(ok.error());
    return nullptr;
}

Result set_menu(ShellRuntime& s, PluginCall& c) {
    auto tray = tray_of(s, c);
    if (!tray) return std::unexpected(tray.error());
    auto value = op_args::any(c, "menu");
    if (!value) return std::unexpected(value.error());
    auto menu = menu_arg(s, *value);
    if (!menu) return std::unexpected(menu.error());
    // apply_menu does not empty the widget for a null menu, so without this the old items would
    // stay on show.
    if (!*menu) clear_menu(GTK_MENU_SHELL((*tray)->menu_widget));
    apply_menu(s, **tray, *menu);
    return nullptr;
}

// Shared by the tooltip and title setters. A missing text is applied as "", which clears the
// earlier one. The temporary string behind c_str() lives until `apply` has returned, so `apply`
// must not keep the pointer.
Result set_text_of(ShellRuntime& s, PluginCall& c, const char* key,
                   void (*apply)(AppIndicator*, const char*)) {
    auto tray = tray_of(s, c);
    if (!tray) return std::unexpected(tray.error());
    auto text = op_args::opt_string(c, key);
    if (!text) return std::unexpected(text.error());
    apply((*tray)->indicator.get(), text->value_or("").c_str());
    return nullptr;
}

Result set_tooltip(ShellRuntime& s, PluginCall& c) {
    return set_text_of(s, c, "tooltip",
                       [](AppIndicator* i, const char* t) { lib().set_title(i, t); });
}

Result set_title(ShellRuntime& s, PluginCall& c) {
    return set_text_of(s, c, "title",
                       [](AppIndicator* i, const char* t) { lib().set_label(i, t, ""); });
}

// A missing `visible` means true. Hiding only makes the indicator passive; the tray keeps its rid,
// icon and menu and can be shown again.
Result set_visible(ShellRuntime& s, PluginCall& c) {
    auto tray = tray_of(s, c);
    if (!tray) return std::unexpected(tray.error());
    auto visible = op_args::opt_bool(c, "visible");
    if (!visible) return std::unexpected(visible.error());
    lib().set_status((*tray)->indicator.get(), visible->value_or(true)
                                                   ? APP_INDICATOR_STATUS_ACTIVE
                                                   : APP_INDICATOR_STATUS_PASSIVE);
    return nullptr;
}

// Takes effect with the next icon: the file shown now stays in the old directory, and the
// indicator's theme path is changed by apply_icon, not here.
Result set_temp_dir_path(ShellRuntime& s, PluginCall& c) {
    auto tray = tray_of(s, c);
    if (!tray) return std::unexpected(tray.error());
    auto path = op_args::req_string(c, "path");
    if (!path) return std::unexpected(path.error());
    auto dir = temp_dir_arg(s, c, *path);
    if (!dir) return std::unexpected(dir.error());
    (*tray)->temp_dir = *dir;
    return nullptr;
}

// The setting itself is not read, but the rid is still looked up, so a closed tray gives an error
// here as in the other commands.
Result accepted(ShellRuntime& s, PluginCall& c) {
    auto tray = tray_of(s, c);
    if (!tray) return std::unexpected(tray.error());
    return nullptr;
}

}  // namespace

Plugin tray_plugin() {
    return {"tray",
            {{"get_by_id", answered<get_by_id>},
             {"new", answered<new_>},
             {"remove_by_id", answered<remove_by_id>},
             {"set_icon", answered<set_icon>},
             {"set_icon_as_template", answered<accepted>},
             {"set_menu", answered<set_menu>},
             {"set_show_menu_on_left_click", answered<accepted>},
             {"set_temp_dir_path", answered<set_temp_dir_path>},
             {"set_title", answered<set_title>},
             {"set_tooltip", answered<set_tooltip>},
             {"set_visible", answered<set_visible>}}};
}

}  // namespace murmelix::shell
