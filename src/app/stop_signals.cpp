/*
 * Each signal arrives as a GLib main-loop source, so its callback runs as ordinary loop code and
 * may log and close windows.
 */
#include "app/stop_signals.hpp"

#include <glib-unix.h>

#include <csignal>

#include "shell/core/shell.hpp"
#include "support/log.hpp"

namespace murmelix::app {

namespace {

gboolean on_stop_signal(gpointer data) {
    const int signal = GPOINTER_TO_INT(data);
    support::log::info(support::log::kApp, "Received signal {}, closing", signal);
    shell::close_all_windows();
    // Keeps the source installed, so a repeated signal is handled too.
    return G_SOURCE_CONTINUE;
}

}  // namespace

void stop_on_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, on_stop_signal, GINT_TO_POINTER(signal));
}

}  // namespace murmelix::app
