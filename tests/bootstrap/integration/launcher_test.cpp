// The launcher's outcomes with real starts: a healthy backend with no `main` window left (closed
// meanwhile) navigates nothing; an interpreter that exists but no backend directory leaves the
// launch failure in SETUP; an interpreter that has gone falls back to provisioning on the
// launcher's thread. None touches the window. (The healthy outcome with the navigation of
// `main` is covered by the start-up hook's test.)
#include "bootstrap/launcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bootstrap/setup_state.hpp"
#include "fixtures/backend/env.hpp"
#include "paths/paths.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

class Launcher : public ::testing::Test {
  protected:
    BackendEnv env;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    void SetUp() override { env.path_without_python(); }
    void TearDown() override { app->stop_backend(); }
    fs::path managed() const { return env.data_dir() / "python"; }
};

TEST_F(Launcher, HealthyBackendWithoutMainWindowNavigatesNothing) {
    env.link_venv_interpreter();
    app->close_main();

    bootstrap::launch_backend(app);

    const auto setup = *bootstrap::lock_setup_state();
    EXPECT_TRUE(setup.done);
    EXPECT_FALSE(setup.error);
    EXPECT_TRUE(listening(env.port()));
    EXPECT_TRUE(app->scripts().empty());
    EXPECT_TRUE(app->navigations().empty());
}

// Development mode: the window shows the development server's page and keeps it.
TEST_F(Launcher, HealthyBackendKeepsTheDevelopmentPage) {
    env.link_venv_interpreter();

    bootstrap::launch_backend(app, bootstrap::Navigation::KeepPage);

    const auto setup = *bootstrap::lock_setup_state();
    EXPECT_TRUE(setup.done);
    EXPECT_FALSE(setup.error);
    EXPECT_TRUE(listening(env.port()));
    EXPECT_TRUE(app->scripts().empty());
    EXPECT_TRUE(app->navigations().empty());
}

TEST_F(Launcher, InterpreterPresentButNoBackendRecordsTheLaunchFailure) {
    fs::create_directories(managed() / "bin");
    fs::create_symlink(MURMELIX_SYSTEM_PYTHON, managed() / "bin" / "python3");
    fs::remove_all(env.resources() / "backend");

    bootstrap::launch_backend(app);

    const auto setup = *bootstrap::lock_setup_state();
    EXPECT_TRUE(setup.done);
    EXPECT_FALSE(setup.phase);
    EXPECT_EQ(setup.error, fmt::format("Backend failed to start: Backend directory not found at {}",
                                       (paths::resource_dir() / "backend").string()));
    EXPECT_TRUE(app->events().empty()) << "no provisioning while the interpreter exists";
    EXPECT_TRUE(app->scripts().empty());
    EXPECT_TRUE(app->navigations().empty());
}

TEST_F(Launcher, MissingInterpreterFallsBackToProvisioning) {
    // Only the second form of the managed interpreter: find_python's path is missing, so the spawn
    // fails, while provisioning counts the runtime as present and stops before pip (no network).
    write_file(managed() / "python.exe", "");

    bootstrap::launch_backend(app);

    const auto setup = *bootstrap::lock_setup_state();
    EXPECT_FALSE(setup.done);
    EXPECT_FALSE(setup.phase);
    EXPECT_EQ(setup.error,
              fmt::format("Python not found at {}", (managed() / "bin" / "python3").string()));
    const auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "setup-progress");
    EXPECT_EQ(events[0].payload,
              R"({"message":"Installing core packages (fastapi, uvicorn, etc.)...",)"
              R"("phase":"installing-deps"})");
    EXPECT_EQ(events[1].name, "setup-error");
    EXPECT_EQ(events[1].payload, R"({"error":"Python binary missing after extraction"})");
    EXPECT_TRUE(app->scripts().empty());
    EXPECT_TRUE(app->navigations().empty()) << "the window is not navigated after provisioning";
    // The failed spawn still left its trace in backend.log.
    EXPECT_NE(read_file(env.backend_log()).find("\nERROR: Failed to start backend: "),
              std::string::npos);
}

}  // namespace
