// How the desktop knows the program: its WM_CLASS / Wayland app id (the identifier, so the
// desktop entry com.murmelix.app.desktop matches its windows) and its windows' default icon.
// Main thread only.
#pragma once

#include "config/app_context.hpp"

namespace murmelix::shell {

// Before the display is opened: names the program after its identifier.
void name_program(const config::AppContext& context);

// After the display is opened: every window shows the built-in icon.
void set_default_window_icon(const config::AppContext& context);

}  // namespace murmelix::shell
