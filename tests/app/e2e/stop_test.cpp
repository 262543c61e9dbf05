// The real program with a transcription running (a stand-in script that has saved its state after
// its first chunk and then works on), ended three ways: SIGTERM, SIGKILL and the window manager's
// close. Each time the program ends, nothing it started is left running (the script, the backend
// on its port) and the saved state is still there to resume from.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include "fixtures/backend/env.hpp"
#include "fixtures/backend/program.hpp"
#include "jobs/resume_state.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

// Ended, or left as a zombie nobody has reaped yet.
bool ended(pid_t pid) {
    const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
    if (stat.empty()) return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

bool ends_soon(pid_t pid) {
    for (int i = 0; i < 100; ++i) {  // bounded; a survivor would run on for good
        if (ended(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

struct Way {
    const char* name;
    int signal;  // 0: the window's close button
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

class Stop : public ::testing::TestWithParam<Way> {};

TEST_P(Stop, NothingIsLeftRunningAndTheStateStays) {
    BackendEnv env;
    env.make_runtime_ready();
    fs::copy_file(backend_fixtures() / "hold_transcribe.py",
                  env.resources() / "backend" / "transcribe.py");
    const auto pids_path = env.root() / "pids";
    ::setenv("FIXTURE_PAGE", "transcribe_page.html", 1);
    ::setenv("FIXTURE_PIDS", pids_path.c_str(), 1);

    // The close way closes the window once the script has started.
    auto child = support::process::spawn(GetParam().signal == 0
                                             ? program_closed_after(env, pids_path)
                                             : program_under_xvfb(env, {MURMELIX_BINARY}));
    ASSERT_TRUE(child) << child.error();

    pid_t script = 0, program = 0;
    for (int i = 0; i < 600 && !program; ++i) {
        std::istringstream(read_file(pids_path)) >> script >> program;
        if (!program) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!program) (void)wait_for_end(*child, env, std::chrono::seconds(0));
    ASSERT_GT(program, 0) << "the transcription did not start\n"
                          << read_file(env.root() / "stderr.txt");
    if (GetParam().signal != 0) ::kill(program, GetParam().signal);

    const auto status = wait_for_end(*child, env, std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the program did not end";
    if (GetParam().signal != SIGKILL) {
        EXPECT_TRUE(status->success()) << status->text() << "\n"
                                       << read_file(env.root() / "stderr.txt");
    }
    EXPECT_TRUE(ends_soon(script)) << "the transcription outlived the program";
    if (!ended(script)) ::kill(script, SIGKILL);
    EXPECT_FALSE(listening(env.port())) << "the backend outlived the program";
    backend::kill_stale_backend(static_cast<std::uint16_t>(env.port()));

    const auto resume = jobs::load_resume_info();
    ASSERT_TRUE(resume) << "the saved state is gone";
    EXPECT_EQ(resume->file_path, "/recordings/talk.wav");
    EXPECT_EQ(resume->chunks_total, 4u);
    EXPECT_EQ(resume->chunks_completed, 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, Stop,
                         ::testing::Values(Way{"sigterm", SIGTERM}, Way{"sigkill", SIGKILL},
                                           Way{"sigint", SIGINT}, Way{"close", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
