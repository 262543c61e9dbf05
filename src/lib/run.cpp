/*
 * Writes one line to standard error and returns 1 without starting anything.
 */
#include "lib/run.hpp"

#include <cstdio>

namespace murmelix::lib {

int run() {
    std::fputs("Murmelix: the desktop shell is not available in this build\n", stderr);
    return 1;
}

}  // namespace murmelix::lib
