// Addresses a page wants in a new window go to the user's default browser instead.
// Main thread only.
#pragma once

#include <string_view>

namespace murmelix::shell {

// True when `uri` may be handed to the default browser: http and https only, so a page cannot
// make the desktop open local files or other programs' URL handlers.
bool may_open_externally(std::string_view uri);

// Opens `uri` in the default browser when may_open_externally(uri); logs a refusal otherwise.
void open_externally(std::string_view uri);

}  // namespace murmelix::shell
