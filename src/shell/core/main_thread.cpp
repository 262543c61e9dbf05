#include "shell/core/main_thread.hpp"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace murmelix::shell {

namespace {

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The process's first thread, the one GTK runs on.
bool initial_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void post_to_main(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    if (initial_thread()) {
        // Run in place when the loop is free to take, as before it starts.
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, heap, drop_task);
        return;
    }
    // Always queued: g_main_context_invoke would run the task on this thread whenever the
    // default context is free (once the main loop has ended, say), and GTK and WebKit must only
    // ever be called from their own thread.
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_set_callback(idle, run_task, heap, drop_task);
    g_source_attach(idle, g_main_context_default());
    g_source_unref(idle);
}

}  // namespace murmelix::shell
