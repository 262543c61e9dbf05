#include "shell/window/identity.hpp"

#include <gtk/gtk.h>

#include "shell/core/gobject.hpp"

namespace murmelix::shell {

void name_program(const config::AppContext& context) {
    g_set_prgname(context.config.identity.identifier.c_str());
}

void set_default_window_icon(const config::AppContext& context) {
    const auto& icon = context.default_window_icon;
    if (icon.width == 0 || icon.rgba.size() < std::size_t{icon.width} * icon.height * 4) return;
    // The pixels are constant data for the life of the process: borrowed, not copied.
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace murmelix::shell
