// start_backend against a real uvicorn app on a free loopback port: the start-up text and the
// service's own output in backend.log, the health attempts, the replacement of a running
// backend, and the failures (no backend directory, no interpreter, never healthy).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "backend/service.hpp"
#include "fixtures/backend/env.hpp"
#include "paths/paths.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

// Signal 0 delivers nothing and only asks whether the pid can be signalled. An exited child that
// has not been waited for still counts as alive, so a false result for a child shows that it has
// ended and was reaped.
bool alive(int pid) { return ::kill(pid, 0) == 0; }

// The service writes its lines a moment after answering; wait a little for them.
bool log_gets(const BackendEnv& env, const std::string& text) {
    // 50 rounds with pauses of 100 ms give the service about 5 seconds. The file is read afresh in
    // each round because another process is still appending to it.
    for (int i = 0; i < 50; ++i) {
        if (read_file(env.backend_log()).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// `env` is declared before `app`, so it is destroyed after it: the environment still exists while
// the application object goes away.
class BackendStart : public ::testing::Test {
  protected:
    BackendEnv env;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    // GoogleTest runs TearDown after a failed ASSERT too, so the stop request is made even when a
    // test body returns early.
    void TearDown() override { app->stop_backend(); }
};

TEST_F(BackendStart, HealthyBackendIsStoredAndLogged) {
    const auto python = env.link_venv_interpreter();
    auto started = backend::start_backend(app);
    ASSERT_TRUE(started) << started.error() << "\n" << read_file(env.backend_log());
    EXPECT_TRUE(listening(env.port()));
    ASSERT_TRUE(app->state().has<backend::BackendProcess>());

    // This snapshot serves the checks on the start-up text. Lines from the service itself arrive
    // on their own schedule and are awaited with log_gets further down.
    const auto log = read_file(env.backend_log());
    const auto backend_dir = (env.resources() / "backend").string();
    // `[  ]` marks a candidate that does not exist and `[OK]` one that does. Only the .venv
    // interpreter was linked, so the bundled resources/python line has to show the empty mark.
    const std::string head = fmt::format(
        "=== Murmelix Backend Startup ===\nPython binary: {}\nPython exists: true\nBackend dir: "
        "{}\n"
        "Backend dir exists: true\nWorking dir: {}\nPATH: /usr/bin:/bin\nHOME: {}\npython_exe "
        "candidates:\n"
        "  [  ] resources/python/bin/python3 -> {}/python/bin/python3\n",
        python.string(), backend_dir, fs::current_path().string(), env.home().string(),
        env.resources().string());
    // Comparing from offset 0 also shows that nothing precedes the header in the log.
    EXPECT_EQ(log.substr(0, head.size()), head);
    EXPECT_NE(log.find(fmt::format("  [OK] .venv/bin/python3 -> {}\n", python.string())),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(fmt::format("  [  ] bootstrap -> {}/python/bin/python3\n",
                                   env.data_dir().string())),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(fmt::format("Final resolution: {}\n", python.string())), std::string::npos)
        << log;
    // `take` moves the record out of the state, which is the way to its pid here. It must be put
    // back: a record that is destroyed ends its process, and TearDown would find nothing to stop.
    const auto pid = app->state().take<backend::BackendProcess>();
    const auto spawned =
        log.find(fmt::format("Backend spawned with PID {} (spawn_time: ", pid->pid()));
    EXPECT_GT(spawned, log.find("Final resolution: ")) << log;
    app->state().put(std::move(*pid));
    // The service's standard error follows: the first attempt was answered with 200.
    EXPECT_TRUE(log_gets(env, "fixture health 1: 200")) << read_file(env.backend_log());
    // The service is told where the program keeps its data.
    EXPECT_TRUE(log_gets(env, "fixture data dir: " + env.data_dir().string() + "\n"))
        << read_file(env.backend_log());
}

// A proxy that does not exempt loopback (here one on a dead port) does not stand between the
// program and its backend.
TEST_F(BackendStart, HealthProbeIgnoresTheProxyForLoopback) {
    env.link_venv_interpreter();
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    auto started = backend::start_backend(app);
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    // The proxy variables are already unset at this point. A failed ASSERT returns at once and
    // would otherwise leave them set for later tests in the same process.
    ASSERT_TRUE(started) << started.error() << "\n" << read_file(env.backend_log());
    EXPECT_TRUE(log_gets(env, "fixture health 1: 200")) << read_file(env.backend_log());
}

// With FIXTURE_HEALTH_FAILS at 2 the service answers 503, 503 and then 200, so the start succeeds
// on the third answer.
TEST_F(BackendStart, NotHealthyAnswersAreRetried) {
    env.link_venv_interpreter();
    ::setenv("FIXTURE_HEALTH_FAILS", "2", 1);
    auto started = backend::start_backend(app);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(log_gets(env, "fixture health 3: 200"));
    // The third answer has been seen in the log by now, so one read is enough to find the two
    // earlier ones.
    const auto log = read_file(env.backend_log());
    EXPECT_NE(log.find("fixture health 1: 503"), std::string::npos) << log;
    EXPECT_NE(log.find("fixture health 2: 503"), std::string::npos) << log;
}

// A value of -1 makes the fixture answer 503 without end. The start then reports an error but
// leaves the process record in the state.
TEST_F(BackendStart, NeverHealthyFailsAfterFifteenAttemptsAndKeepsTheProcess) {
    env.link_venv_interpreter();
    ::setenv("FIXTURE_HEALTH_FAILS", "-1", 1);
    // The attempts are counted from the program's own log: under load the service may not
    // listen yet at the first attempts, which then never reach its count.
    const auto app_log = env.capture_app_log();
    auto started = backend::start_backend(app);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Backend failed to become healthy within 15s");
    const auto attempts = read_file(app_log);
    // A status of 503 on attempt 15 also shows that the service was listening by then. The missing
    // attempt 16 fixes the limit.
    EXPECT_NE(attempts.find("[health] attempt 15: status=503"), std::string::npos) << attempts;
    EXPECT_EQ(attempts.find("[health] attempt 16"), std::string::npos) << attempts;
    const auto log = read_file(env.backend_log());
    EXPECT_EQ(log.find("fixture health 16"), std::string::npos);
    EXPECT_NE(log.find("\nERROR: Backend failed to become healthy within 15s\n"), std::string::npos)
        << log;
    EXPECT_TRUE(app->state().has<backend::BackendProcess>());
    EXPECT_TRUE(listening(env.port())) << "the process of a timed-out start keeps running";
}

TEST_F(BackendStart, WithoutBackendDirectoryNothingIsTouched) {
    fs::remove_all(env.resources() / "backend");
    // A foreign process takes the backend's port, to show that a start without a backend directory
    // fails before it clears the port.
    auto [listener, ready] = start_python(kListenerCode, {std::to_string(env.port())});
    ASSERT_EQ(ready, "ready");
    auto started = backend::start_backend(app);
    ASSERT_FALSE(started);
    // Without backend/ the resource variable is passed over, so the path is the fallback one.
    EXPECT_EQ(started.error(), fmt::format("Backend directory not found at {}",
                                           (paths::resource_dir() / "backend").string()));
    // The directory check comes before the log is created, so this failure reaches the caller only
    // through the returned error.
    EXPECT_FALSE(fs::exists(env.backend_log()));
    EXPECT_TRUE(listening(env.port())) << "the port's listener must not be killed";
    (void)listener.kill(SIGKILL);
    (void)listener.wait();
}

TEST_F(BackendStart, MissingInterpreterFailsTheSpawnAndLogsIt) {
    env.path_without_python();
    auto started = backend::start_backend(app);
    ASSERT_FALSE(started);
    // `rfind` with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(started.error().rfind("Failed to start backend: ", 0), 0u) << started.error();
    EXPECT_NE(started.error().find("No such file or directory"), std::string::npos)
        << started.error();
    const auto log = read_file(env.backend_log());
    const std::string tail = "ERROR: " + started.error() + "\n";
    // Without this guard a log shorter than the tail would make the unsigned subtraction below
    // wrap around, and `substr` would throw.
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    EXPECT_NE(log.find("Python exists: false\n"), std::string::npos) << log;
    EXPECT_FALSE(app->state().has<backend::BackendProcess>());
}

TEST_F(BackendStart, SecondStartReplacesTheRunningBackend) {
    env.link_venv_interpreter();
    ASSERT_TRUE(backend::start_backend(app));
    auto first = app->state().take<backend::BackendProcess>();
    const int first_pid = first->pid();
    // The record goes back so that the second start finds a running backend to replace. `first`
    // then holds only a moved-from record, which is dropped.
    app->state().put(std::move(*first));
    first.reset();

    auto again = backend::start_backend(app);
    ASSERT_TRUE(again) << again.error();
    auto second = app->state().take<backend::BackendProcess>();
    ASSERT_TRUE(second);
    EXPECT_NE(second->pid(), first_pid);
    // The old process was a child of this test program, so its pid vanishes only once it has been
    // waited for.
    EXPECT_FALSE(alive(first_pid)) << "the replaced backend was stopped and reaped";
    EXPECT_TRUE(alive(second->pid()));
    EXPECT_TRUE(listening(env.port()));
    app->state().put(std::move(*second));
}

TEST(BackendProcessRelease, ProcessIgnoringSigtermIsKilled) {
    auto [child, ready] = start_python(
        "import signal,time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
        "print('ready', flush=True)\ntime.sleep(600)\n");
    // The child prints "ready" after it has set SIGTERM to be ignored. Waiting for that line keeps
    // the signal from arriving while the default action is still in force.
    ASSERT_EQ(ready, "ready");
    // The pid is read before `child` is moved into the record, whose scope ends on the next line
    // and releases the process.
    const int pid = child.pid();
    { backend::BackendProcess record(std::move(child)); }
    EXPECT_FALSE(alive(pid)) << "released record leaves its process running or unreaped";
}

}  // namespace
