/*
 * Ignores its arguments and returns 1, the usual sign of failure.
 */
#include "lib/entry.hpp"

namespace murmelix::lib {

int main_entry(int, char**) { return 1; }

}  // namespace murmelix::lib
