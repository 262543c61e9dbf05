#include "shell/core/main_thread.hpp"

#include <glib.h>

namespace murmelix::shell {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void post_to_main(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace murmelix::shell
