// The real program, started under `xvfb-run -a` from a directory of its own after a run that was
// killed: at start it removes the temporary file of an interrupted autosave write, the staging
// directory of an update install cut off before it changed a file, and the update artefact whose
// maker is gone, and nothing else of those names.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixtures/backend/env.hpp"
#include "fixtures/backend/program.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

TEST(StartRecovery, WhatAKilledRunLeftIsRemovedAtStart) {
    BackendEnv env;
    env.make_runtime_ready();

    // The program's own directory is the one it runs from.
    const auto program_dir = env.root() / "bin";
    fs::create_directories(program_dir);
    std::error_code ec;
    fs::create_hard_link(MURMELIX_BINARY, program_dir / "murmelix", ec);
    if (ec) fs::copy_file(MURMELIX_BINARY, program_dir / "murmelix");
    const auto staging = program_dir / ".update-AbC123";
    write_file(staging / "new" / "murmelix", "a new program, never installed");

    const auto temp = env.root() / "tmp";
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const auto artefact = temp / fmt::format("murmelix-update-{}-AbC123", gone);
    write_file(artefact, "half an artefact");

    const auto data = env.data_dir();
    const auto leftover = data / "autosave.json.4242-7.tmp";
    write_file(data / "autosave.json", "the last autosave");
    write_file(leftover, std::string(1 << 20, 'x'));
    const std::vector<fs::path> kept = {data / "autosave.json.tmp", data / "other.json.4242-7.tmp",
                                        data / "autosave.json.x-7.tmp"};
    for (const auto& path : kept) write_file(path, "not ours");
    fs::create_directories(data / "autosave.json.1-2.tmp");

    auto command = program_under_xvfb(env, {(program_dir / "murmelix").string()});
    command.env_set.emplace_back("TMPDIR", temp.string());
    auto child = support::process::spawn(command);
    ASSERT_TRUE(child) << child.error();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until &&
           (fs::exists(leftover) || fs::exists(staging) || fs::exists(artefact)))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)wait_for_end(*child, env, std::chrono::seconds(0));

    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(artefact));
    EXPECT_EQ(read_file(data / "autosave.json"), "the last autosave");
    for (const auto& path : kept) EXPECT_EQ(read_file(path), "not ours") << path;
    EXPECT_TRUE(fs::is_directory(data / "autosave.json.1-2.tmp"));
    EXPECT_TRUE(fs::exists(program_dir / "murmelix"));
}

}  // namespace
