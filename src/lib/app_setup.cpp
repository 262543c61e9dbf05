/*
 * A hook with an empty body: it ignores its handle and returns.
 */
#include "lib/app_setup.hpp"

namespace murmelix::lib {

void app_setup(const shell::AppPtr&) {}

}  // namespace murmelix::lib
