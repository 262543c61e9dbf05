// The web context of every window: WebKit's own data and cache under the application's
// identifier (<XDG data home>/<identifier>/webkit, <XDG cache home>/<identifier>/webkit, as
// paths::xdg_dir finds them; kept in memory when no home is known) and the proxy settings of
// web_proxy.hpp. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/core/gobject.hpp"

namespace murmelix::shell {

GObjectPtr<WebKitWebContext> make_web_context(std::string_view identifier);

}  // namespace murmelix::shell
