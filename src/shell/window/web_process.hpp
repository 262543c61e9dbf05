// A window's web process that ends (killed, crashed, out of memory) is not replaced by WebKit
// until the view loads again, and the window stays blank; since the page draws the title bar,
// only the window manager could close it then. The view reloads its page; when its web process
// ended kWebProcessEndsShown times within a minute, it shows the built-in page with the error and
// a retry instead. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace murmelix::shell {

inline constexpr int kWebProcessEndsShown = 3;

// Reloads or shows the built-in page whenever the view's web process ends.
void recover_from_web_process_ends(WebKitWebView* view);

// The built-in page's address that tells of repeated ends for `reason`.
std::string web_process_error_page(WebKitWebProcessTerminationReason reason);

}  // namespace murmelix::shell
