// The default window icon: 32 x 32 RGBA pixels in constant data. Any thread.
#pragma once

#include "config/app_context.hpp"

namespace murmelix::config {

Image default_window_icon();

}  // namespace murmelix::config
