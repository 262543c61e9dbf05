// Hopping to the main thread: the one way shell code elsewhere than the main thread reaches
// GTK or WebKit. Any thread.
#pragma once

#include <functional>

namespace murmelix::shell {

// Runs `task` on the thread of the default main context: at once when called there,
// else queued to that loop.
void run_on_main(std::function<void()> task);

}  // namespace murmelix::shell
