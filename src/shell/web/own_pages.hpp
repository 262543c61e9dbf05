// The shell's own pages, compiled into the program from resources/shell/: served on the scheme
// "murmelix://localhost/", the local origin of a normal start ("/" is the first page). Main
// thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "shell/core/gobject.hpp"

namespace murmelix::shell {

void register_own_pages(WebKitWebContext* context);

// The bytes of the own page at `path` ("/" for the first page), or nothing.
GBytesPtr own_page(std::string_view path);

}  // namespace murmelix::shell
