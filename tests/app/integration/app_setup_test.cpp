// The start-up hook with a real interpreter and a real uvicorn fixture backend: a ready runtime
// leads to the launcher (backend started, `main` sent to it, resume notice), no runtime leads to
// the start-up diagnostic and provisioning; python_ready's readiness table.
#include "app/app_setup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "bootstrap/setup_state.hpp"
#include "fixtures/backend/env.hpp"
#include "paths/paths.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

// Drives app::app_setup and python_ready against a temporary set of resource and data directories,
// then reads the effects back from the recording app, the shared setup state and the log files.
// Work that goes on after app_setup returns is awaited by polling with a time limit, because the
// hook gives no completion signal to the tests. Each test lays out its files before it calls the
// hook, since the runtime, markers and resume state found on disk decide which path start-up
// takes. The last check after the deadline lets a condition that turned true during the final
// sleep still count.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

class AppSetup : public ::testing::Test {
  protected:
    // Declared before the app, so the directories are destroyed after it.
    BackendEnv env;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    // GoogleTest runs this after a failed ASSERT too, so a started backend is stopped while the
    // environment's directories still exist.
    void TearDown() override { app->stop_backend(); }
};

TEST_F(AppSetup, ReadyRuntimeStartsTheBackendAndNavigatesMain) {
    const auto python = env.link_venv_interpreter();
    write_file(env.resources() / ".venv" / ".setup-complete", "");
    // Two of four chunks are recorded as done. The notice checked below carries the number 2 where
    // this file carries the list [0,1].
    write_file(
        env.data_dir() / ".transcription-state.json",
        R"({"file_path":"/media/a.wav","model_name":"base","language":null,"chunks_total":4,)"
        R"("chunks_completed":[0,1],"cache_dir":null})");
    // A llama.cpp server install killed part-way: its archive and work directory.
    write_file(env.data_dir() / "llama-server.tar.gz", "partial");
    // A file inside the work directory makes a plain, non-recursive remove fail, so the clean-up
    // has to delete the whole tree.
    write_file(env.data_dir() / "llama-server-extract" / "bomb", std::string(5000, 'b'));

    app::app_setup(app);
    // Checked without waiting: the remains have to be gone by the time app_setup returns.
    EXPECT_FALSE(fs::exists(env.data_dir() / "llama-server.tar.gz"));
    EXPECT_FALSE(fs::exists(env.data_dir() / "llama-server-extract"));

    const auto expected = fmt::format("main: http://127.0.0.1:{}/", env.port());
    // Navigation is awaited first because the checks that follow read what start-up has produced
    // by then. ASSERT stops the test here, so a backend that did not start gives one clear
    // failure.
    ASSERT_TRUE(eventually([&] { return !app->navigations().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(app->navigations(), std::vector<std::string>{expected});
    EXPECT_TRUE(app->scripts().empty());
    EXPECT_TRUE(listening(env.port()));
    {
        // The block limits the life of the state handle, so it is released before the remaining
        // checks run.
        auto setup = bootstrap::lock_setup_state();
        EXPECT_TRUE(setup->done);
        EXPECT_FALSE(setup->error);
    }
    EXPECT_TRUE(fs::exists(env.data_dir() / ".setup-complete"))
        << "python_ready copies the runtime's marker";

    const auto events = app->events();
    // ASSERT rather than EXPECT, as events[0] is indexed next and an empty list must not get that
    // far.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "resume-available");
    EXPECT_EQ(
        events[0].payload,
        R"({"file_path":"/media/a.wav","model_name":"base","chunks_total":4,"chunks_completed":2})");

    // The logging set-up writes into <app data>/logs.
    std::string logged;
    // The log files are joined without relying on their names. Directory order does not matter,
    // because each search below looks for text within a single line.
    for (const auto& entry : fs::directory_iterator(env.data_dir() / "logs"))
        logged += read_file(entry.path());
    EXPECT_NE(logged.find(fmt::format("Python check: ok (from {})", python.string())),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find(fmt::format("Python ready: true, exe: {}", python.string())),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Frontend dist not found at "), std::string::npos) << logged;
}

TEST_F(AppSetup, WithoutRuntimeTheDiagnosticStaysAndProvisioningRuns) {
    env.path_without_python();
    write_file(env.data_dir() / ".transcription-state.json",
               R"({"file_path":"/a.wav"})");  // incomplete

    app::app_setup(app);

    // Provisioning refuses the unverifiable download at once: no network is touched.
    ASSERT_TRUE(eventually([] { return bootstrap::lock_setup_state()->error.has_value(); },
                           std::chrono::seconds(10)));
    const auto log = read_file(env.backend_log());
    const auto r = env.resources().string();
    const auto python = (env.data_dir() / "python" / "bin" / "python3").string();
    // regex_match has to cover the whole log, so one additional line before or after the
    // diagnostic fails the test. The timestamp is the only part left open, and its pattern refuses
    // zero. {0} is the resource directory and {1} the interpreter path below the data directory.
    const std::regex diagnostic(
        fmt::format("=== Murmelix Startup Diagnostic ===\nTimestamp: [1-9][0-9]*\nProject root: "
                    "{0}\nBackend dir: {0}/backend\n"
                    "Is Python ready: false\nPython exe: {1}\nPython exe exists: false\nPython exe "
                    "works: false\n"
                    "Frontend dist: {0}/frontend/dist/index.html\nFrontend dist exists: false\n",
                    r, python));
    EXPECT_TRUE(std::regex_match(log, diagnostic)) << log;
    // Other events are allowed here, so the names are checked one by one instead of asking for an
    // empty list.
    for (const auto& e : app->events())
        EXPECT_NE(e.name, "resume-available") << "an incomplete state was announced";
    EXPECT_TRUE(app->scripts().empty());
    EXPECT_TRUE(app->navigations().empty());
}

// Without backend/ nothing can start: that is the failure recorded, and no runtime is
// provisioned for it (whose failure would otherwise be what the first page shows).
TEST_F(AppSetup, AMissingBackendDirectoryIsTheFailureShown) {
    env.path_without_python();
    fs::remove_all(env.resources() / "backend");

    app::app_setup(app);

    // The test is about things that do not happen, so there is no condition to poll for. The pause
    // gives background work time to show itself before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        auto setup = bootstrap::lock_setup_state();
        EXPECT_FALSE(setup->done);
        // Comparing the optional directly with a string also covers the unset case: an empty
        // optional is unequal and fails the check without being dereferenced.
        EXPECT_EQ(setup->error, fmt::format("Backend directory not found at {}",
                                            (paths::resource_dir() / "backend").string()));
    }
    // The streamed text is evaluated only when the check fails, which means the list has a first
    // element whenever front() is called.
    EXPECT_TRUE(app->events().empty()) << app->events().front().name;
    EXPECT_FALSE(fs::exists(env.data_dir() / "python"));
}

// The four flags say what is put on disk for a row, and `ready` is the answer expected from
// python_ready.
struct ReadyCase {
    const char* name;
    bool shipped_runtime, shipped_marker, managed_runtime, data_marker;
    bool ready;
};

TEST_F(AppSetup, PythonReadyTable) {
    // Each kind of runtime needs its own marker: the shipped one beside it in the resources, the
    // managed one in the data directory. A runtime alone is not ready, as rows three and four
    // show.
    const ReadyCase cases[] = {
        {"nothing", false, false, false, false, false},
        {"shipped runtime with its marker", true, true, false, false, true},
        {"shipped runtime without marker", true, false, false, false, false},
        {"managed runtime without data marker", false, false, true, false, false},
        {"managed runtime with data marker", false, false, true, true, true},
    };
    env.path_without_python();
    for (const auto& c : cases) {
        // Rows must not inherit files. Row two leaves a marker copied into the data directory, and
        // without this reset row four would find it and look ready.
        fs::remove_all(env.resources() / "python");
        fs::remove_all(env.data_dir());
        fs::create_directories(env.data_dir());
        if (c.shipped_runtime) {
            fs::create_directories(env.resources() / "python" / "bin");
            fs::create_symlink(MURMELIX_SYSTEM_PYTHON,
                               env.resources() / "python" / "bin" / "python3");
        }
        if (c.shipped_marker) write_file(env.resources() / "python" / ".setup-complete", "");
        // An empty file stands for the managed interpreter. Row five is still expected to be
        // ready, so presence together with the data marker is enough there.
        if (c.managed_runtime) write_file(env.data_dir() / "python" / "bin" / "python3", "");
        if (c.data_marker) write_file(env.data_dir() / ".setup-complete", "");
        EXPECT_EQ(app::python_ready(), c.ready) << c.name;
        // python_ready has a side effect: for the shipped runtime it leaves the marker in the data
        // directory as well, so this check has to follow the call.
        if (c.shipped_marker) {
            EXPECT_TRUE(fs::exists(env.data_dir() / ".setup-complete")) << c.name;
        }
    }
}

// A user's feature environment over the shipped runtime is what starts and is ready.
TEST_F(AppSetup, FeatureEnvironmentOverTheShippedRuntimeIsReady) {
    env.path_without_python();
    const auto shipped = env.resources() / "python";
    fs::create_directories(shipped / "bin");
    fs::create_symlink(MURMELIX_SYSTEM_PYTHON, shipped / "bin" / "python3");
    write_file(shipped / ".setup-complete", "");
    const auto feature_env = env.data_dir() / "feature-env";
    fs::create_directories(feature_env / "bin");
    fs::create_symlink(MURMELIX_SYSTEM_PYTHON, feature_env / "bin" / "python3");
    // This marker holds the path of the runtime the environment was built over, unlike the empty
    // markers used in the other tests.
    write_file(feature_env / ".setup-complete", shipped.string());

    // Both interpreters exist at this point, so the equality shows that the feature environment
    // takes precedence over the shipped runtime.
    EXPECT_EQ(paths::find_python(), feature_env / "bin" / "python3");
    EXPECT_TRUE(app::python_ready());
}

}  // namespace
