/*
 * Counts how often a view's web process ended lately and picks between reloading the page and
 * loading the built-in error page. The times hang on the view itself, so each view has its own
 * count and it goes away with the view.
 */
#include "shell/window/web_process.hpp"

#include <deque>

#include "config/app_context.hpp"
#include "support/log.hpp"

namespace murmelix::shell {

namespace {

constexpr gint64 kWindowMicros = 60 * G_USEC_PER_SEC;
constexpr const char* kEndsKey = "murmelix-web-process-ends";

// When the view's web process ended lately; owned by the view.
struct Ends {
    std::deque<gint64> at;
};

// Creates the record at the first end, so a view whose process never ends carries none.
Ends& ends_of(WebKitWebView* view) {
    auto* ends = static_cast<Ends*>(g_object_get_data(G_OBJECT(view), kEndsKey));
    if (!ends) {
        ends = new Ends;
        g_object_set_data_full(G_OBJECT(view), kEndsKey, ends,
                               [](gpointer data) { delete static_cast<Ends*>(data); });
    }
    return *ends;
}

const char* reason_text(WebKitWebProcessTerminationReason reason) {
    return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit exceeded"
                                                              : "crashed or killed";
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // Only the program ends a web process on purpose, and it then wants it gone.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto& ends = ends_of(view);
    // Monotonic time keeps a change of the system clock from stretching or shrinking the window.
    // Times are appended in order, so dropping old ones from the front is enough.
    const gint64 now = g_get_monotonic_time();
    while (!ends.at.empty() && now - ends.at.front() > kWindowMicros) ends.at.pop_front();
    ends.at.push_back(now);
    // Ends at 0, 20 and 50 seconds make three and bring the error page. With ends at 0, 50 and 70
    // seconds the first has expired by the third, two remain, and the page is reloaded.
    if (static_cast<int>(ends.at.size()) < kWebProcessEndsShown) {
        support::log::warn(support::log::kApp,
                           "The web process of a window ended ({}); reloading its page",
                           reason_text(reason));
        webkit_web_view_reload(view);
        return;
    }
    support::log::error(support::log::kApp,
                        "The web process of a window ended {} times within a minute ({}); "
                        "showing the error page",
                        kWebProcessEndsShown, reason_text(reason));
    // A retry from the built-in page starts a fresh count.
    ends.at.clear();
    webkit_web_view_load_uri(view, web_process_error_page(reason).c_str());
}

}  // namespace

std::string web_process_error_page(WebKitWebProcessTerminationReason reason) {
    return std::string(config::kOwnPageUrl) + "?stopped=" +
           (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crashed");
}

// No user data is passed, so disconnecting the window entry's handlers by data leaves this one
// connected.
void recover_from_web_process_ends(WebKitWebView* view) {
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
}

}  // namespace murmelix::shell
