/*
 * Starts jobs and tasks on the shared runtime and checks that they overlap, that results and
 * exceptions reach the continuation, and that waiting tasks leave the workers free. Jobs are held
 * at a gate, so overlap is proved by counting arrivals instead of by timing. The jobs refer to
 * locals of the test, which therefore waits for them before it returns.
 */
#include "support/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

namespace runtime = murmelix::support::runtime;
using namespace std::chrono_literals;

// A gate that jobs wait on until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    bool open = false;
    void arrive_and_wait() {
        std::unique_lock lock(mutex);
        ++arrived;
        cv.notify_all();
        // The condition is checked under the lock, so a job that arrives after release() passes
        // straight through.
        cv.wait(lock, [&] { return open; });
    }
    bool wait_for_arrivals(int count) {
        std::unique_lock lock(mutex);
        // Gives up after 60 seconds and returns false, so jobs that never start fail the test
        // instead of hanging it.
        return cv.wait_for(lock, 60s, [&] { return arrived >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// More blocking jobs than the machine has cores all run at the same time: none waits for
// another to finish.
TEST(Runtime, BlockingJobsRunConcurrently) {
    // hardware_concurrency() may return 0 when the number is unknown; the 4 keeps several jobs
    // even then.
    const int jobs = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 4;
    Gate gate;
    std::atomic<int> finished{0};
    for (int i = 0; i < jobs; ++i)
        runtime::spawn_blocking_raw([&] {
            gate.arrive_and_wait();
            ++finished;
        });
    // The result is kept and checked only after release(): leaving earlier would strand the
    // waiting jobs.
    const bool all_arrived = gate.wait_for_arrivals(jobs);
    gate.release();
    EXPECT_TRUE(all_arrived) << "only " << gate.arrived << " of " << jobs << " jobs started";
    while (finished < jobs) std::this_thread::sleep_for(1ms);
}

TEST(Runtime, ContinuationRunsAfterItsJobWithTheResult) {
    std::promise<std::expected<int, std::string>> got;
    std::atomic<bool> job_done{false};
    runtime::spawn_blocking<int>(
        [&] {
            // The pause gives a continuation that did not wait for its job time to run first and
            // find job_done still false.
            std::this_thread::sleep_for(20ms);
            job_done = true;
            return 42;
        },
        [&](std::expected<int, std::string> result) {
            EXPECT_TRUE(job_done.load());
            got.set_value(std::move(result));
        });
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    auto result = future.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
}

TEST(Runtime, AnExceptionInAJobBecomesAnError) {
    std::promise<std::expected<int, std::string>> got;
    runtime::spawn_blocking<int>(
        []() -> int { throw std::runtime_error("boom"); },
        [&](std::expected<int, std::string> result) { got.set_value(std::move(result)); });
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "job panicked: boom");
}

// Worker tasks that wait on their blocking jobs do not hold workers: many more of them than
// workers still all finish.
TEST(Runtime, WorkerTasksWaitingOnJobsDoNotStarve) {
    // If a task held its worker until its job was done, only as many jobs as workers could arrive,
    // and the gate would never count them all.
    const int tasks = static_cast<int>(std::thread::hardware_concurrency()) * 3 + 2;
    Gate gate;
    std::atomic<int> done{0};
    for (int i = 0; i < tasks; ++i)
        runtime::spawn([&] {
            runtime::spawn_blocking<int>(
                [&] {
                    gate.arrive_and_wait();
                    return 1;
                },
                [&](std::expected<int, std::string> r) { done += r.value_or(0); });
        });
    const bool all_arrived = gate.wait_for_arrivals(tasks);
    gate.release();
    EXPECT_TRUE(all_arrived);
    // Continuations may still be running after the gate opens, so this waits for them, for 60000
    // steps of at least 1 ms. A job that failed adds 0 and leaves the count short.
    for (int waited = 0; done < tasks && waited < 60000; ++waited) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(done.load(), tasks);
}

}  // namespace
