// Hopping to the main thread: the one way shell code elsewhere than the main thread reaches
// GTK or WebKit. Any thread.
#pragma once

#include <functional>
#include <utility>

namespace murmelix::shell {

// Whether the calling thread runs the default main context's loop.
bool on_main_thread();
// Queues `task` to the default main context (run at once when that context is free to take).
void post_to_main(std::function<void()> task);

// Runs `task` on the thread of the default main context: at once when called there (without
// wrapping it), else queued to that loop.
template <class Task>
void run_on_main(Task&& task) {
    if (on_main_thread()) return std::forward<Task>(task)();
    post_to_main(std::function<void()>(std::forward<Task>(task)));
}

}  // namespace murmelix::shell
