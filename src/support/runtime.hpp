// The asynchronous runtime: a worker pool for command tasks and a separate, larger blocking
// pool for script runs. A task that waits on its blocking job does not hold a worker: the
// continuation is queued back on the worker pool when the job ends. Any thread.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace murmelix::support::runtime {

void spawn(std::function<void()> task);              // worker pool
void spawn_blocking_raw(std::function<void()> job);  // blocking pool

// Runs `job` on the blocking pool, then `then` on the worker pool with its result, or with the
// runtime's description of why the job gave none (the caller wraps it in "Task error: {}").
template <class R>
void spawn_blocking(std::function<R()> job,
                    std::function<void(std::expected<R, std::string>)> then) {
    spawn_blocking_raw([job = std::move(job), then = std::move(then)]() mutable {
        auto result = std::make_shared<std::expected<R, std::string>>(std::unexpect,
                                                                      "job ended without a result");
        try {
            *result = job();
        } catch (const std::exception& e) {
            *result = std::unexpected(std::string("job panicked: ") + e.what());
        } catch (...) {
            *result = std::unexpected(std::string("job panicked"));
        }
        spawn([result, then = std::move(then)]() mutable { then(std::move(*result)); });
    });
}

}  // namespace murmelix::support::runtime
