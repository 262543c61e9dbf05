// The real program under `xvfb-run -a` with its backend up, aborted inside its main loop (SIGABRT,
// as abort() sends it): the end is reported as that signal, never as status 0, and the backend
// does not outlive it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include "fixtures/backend/env.hpp"
#include "fixtures/backend/program.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

pid_t parent_of(pid_t pid) {
    const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

TEST(Abort, AnAbortInTheMainLoopIsNoSuccess) {
    BackendEnv env;
    env.make_runtime_ready();
    auto command = program_under_xvfb(env, {MURMELIX_BINARY});
    command.cwd = env.root();  // where a core dump, if the system writes one, goes away with it
    auto child = support::process::spawn(command);
    ASSERT_TRUE(child) << child.error();

    // The backend's parent is the program.
    pid_t program = 0;
    for (int i = 0; i < 600 && !program; ++i) {
        for (const auto& l : backend::port_listeners(static_cast<std::uint16_t>(env.port())))
            if (l.pid > 0) program = parent_of(l.pid);
        if (!program) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!program) (void)wait_for_end(*child, env, std::chrono::seconds(0));
    ASSERT_GT(program, 0) << "the backend did not start\n" << read_file(env.root() / "stderr.txt");
    ASSERT_EQ(::kill(program, SIGABRT), 0);

    const auto status = wait_for_end(*child, env, std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_FALSE(status->success()) << status->text();
    EXPECT_EQ(status->code, 128 + SIGABRT) << status->text();  // as xvfb-run passes it on
    for (int i = 0; i < 50 && listening(env.port()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(listening(env.port())) << "the backend outlived the program";
}

}  // namespace
