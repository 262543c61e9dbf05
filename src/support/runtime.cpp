#include "support/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/log.hpp"

namespace murmelix::support::runtime {

namespace {

// A pool whose threads are started on demand, up to `max_threads`, and then stay for the life
// of the process. Pools are never destroyed, so no thread outlives the state it waits on.
class Pool {
  public:
    explicit Pool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

    void submit(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
            // More waiting tasks than waiting threads: start another thread while allowed.
            if (queue_.size() > idle_ && threads_ < max_threads_) {
                try {
                    std::thread([this] { work(); }).detach();
                    ++threads_;
                } catch (const std::system_error& e) {
                    // The task stays queued for the threads there are.
                    log::error(log::kApp, "cannot start a pool thread ({} running): {}", threads_,
                               e.what());
                }
            }
        }
        ready_.notify_one();
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                ++idle_;
                ready_.wait(lock, [this] { return !queue_.empty(); });
                --idle_;
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run(task);
            lock.lock();
        }
    }

    static void run(std::function<void()>& task) {
        try {
            task();
        } catch (const std::exception& e) {
            log::error(log::kApp, "task failed: {}", e.what());
        } catch (...) {
            log::error(log::kApp, "task failed");
        }
    }

    std::mutex mutex_;  // guards queue_, threads_, idle_
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    const std::size_t max_threads_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;  // threads waiting for work
};

Pool& workers() {
    static Pool* pool = new Pool(std::thread::hardware_concurrency());
    return *pool;
}

// Script runs block for minutes; this pool is large so that a queue of them never starves.
Pool& blocking() {
    static Pool* pool = new Pool(512);
    return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { workers().submit(std::move(task)); }

void spawn_blocking_raw(std::function<void()> job) { blocking().submit(std::move(job)); }

}  // namespace murmelix::support::runtime
