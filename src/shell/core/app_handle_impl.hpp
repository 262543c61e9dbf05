// The AppHandle the shell gives the core: events, scripts and the state store, from any
// thread; everything that touches a page hops to the main thread first.
#pragma once

#include <memory>

#include "host/app_handle.hpp"

namespace murmelix::shell {

class ShellRuntime;

AppPtr make_app_handle(std::weak_ptr<ShellRuntime> shell);

}  // namespace murmelix::shell
