// The hop to the main thread never runs a task on the thread that asked, even when no loop runs
// the default context at that moment (as while the program ends): WebKit aborts on any other
// thread.
#include "shell/core/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using murmelix::shell::run_on_main;

long thread_id() { return ::syscall(SYS_gettid); }

TEST(MainThread, AWorkersTaskWaitsForTheMainThreadEvenWhenNoLoopRuns) {
    std::atomic<long> ran_on{0};
    std::thread worker([&] { run_on_main([&] { ran_on = thread_id(); }); });
    worker.join();
    EXPECT_EQ(ran_on.load(), 0) << "the task ran on the worker";
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(ran_on.load(), thread_id());
}

TEST(MainThread, TheMainThreadRunsItsOwnTaskAtOnce) {
    long ran_on = 0;
    run_on_main([&] { ran_on = thread_id(); });
    EXPECT_EQ(ran_on, thread_id());
}

}  // namespace
