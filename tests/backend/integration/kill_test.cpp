// kill_stale_backend ends only a stale backend of this resource directory (uvicorn serving
// main:app from its backend directory) among the listeners of the port, found through /proc;
// another program on the port, a backend of another resource directory and every process that
// only holds a connection (such as the window's own network process) are left alone, and a
// start over another program's listener fails naming it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "backend/service.hpp"
#include "fixtures/backend/env.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
namespace process = support::process;

bool still_runs(process::Child& child) {
    auto state = child.try_wait();
    return state && !state->has_value();
}

void stop(process::Child& child) {
    (void)child.kill(SIGKILL);
    (void)child.wait();
}

TEST(KillStaleBackend, KillsTheOwnBackendAndSparesItsClients) {
    BackendEnv env;
    auto backend = start_fixture_service(env.resources() / "backend", env.port());
    ASSERT_TRUE(listening(env.port()));
    const auto found = backend::port_listeners(static_cast<std::uint16_t>(env.port()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, backend.pid());
    EXPECT_EQ(found[0].name, "python3");
    auto [client, connected] = start_python(
        "import socket,sys,time\nc=socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "print('connected', flush=True)\ntime.sleep(600)\n",
        {std::to_string(env.port())});
    ASSERT_EQ(connected, "connected");

    EXPECT_TRUE(backend::kill_stale_backend(static_cast<std::uint16_t>(env.port())).empty());

    auto ended = backend.wait();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGKILL);
    EXPECT_FALSE(listening(env.port())) << "the port is free once the kill has returned";
    EXPECT_TRUE(still_runs(client)) << "a process with only a client connection was killed";
    stop(client);
}

TEST(KillStaleBackend, AnotherProgramOnThePortIsLeftAloneAndNamed) {
    BackendEnv env;
    const auto port = static_cast<std::uint16_t>(env.port());
    struct Case {
        const char* what;
        std::function<process::Child()> start;
    };
    const auto elsewhere = env.root() / "other-install" / "backend";
    fs::create_directories(elsewhere.parent_path());
    fs::copy(env.resources() / "backend", elsewhere, fs::copy_options::recursive);
    const std::vector<Case> cases = {
        {"a program of the user's",
         [&] {
             auto [listener, ready] = start_python(kListenerCode, {std::to_string(port)});
             EXPECT_EQ(ready, "ready");
             return std::move(listener);
         }},
        {"the backend of another resource directory",
         [&] { return start_fixture_service(elsewhere, port); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto other = c.start();
        ASSERT_TRUE(listening(port));
        const backend::PortListener holder{other.pid(), "python3"};
        EXPECT_EQ(backend::kill_stale_backend(port), std::vector{holder});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(still_runs(other));
        EXPECT_TRUE(listening(port));
        EXPECT_EQ(
            backend::port_held_text(port, holder),
            fmt::format("port {} is held by another program (python3, pid {})", port, other.pid()));

        // A start leaves it running too, and fails at once naming it.
        auto app = std::make_shared<RecordingApp>();
        EXPECT_EQ(backend::start_backend(app),
                  std::unexpected(backend::port_held_text(port, holder)));
        EXPECT_FALSE(app->state().has<backend::BackendProcess>());
        EXPECT_TRUE(still_runs(other));
        stop(other);
    }
}

TEST(KillStaleBackend, NothingListeningIsHarmless) {
    const int port = free_port();
    EXPECT_TRUE(backend::port_listeners(static_cast<std::uint16_t>(port)).empty());
    EXPECT_TRUE(backend::kill_stale_backend(static_cast<std::uint16_t>(port)).empty());
    EXPECT_FALSE(listening(port));
}

TEST(KillStaleBackend, AnUnknownHolderIsNamedByThePortAlone) {
    EXPECT_EQ(backend::port_held_text(8001, {}), "port 8001 is held by another program");
}

// An IPv6 listener holds the port as well (Python's http.server listens on "::" by default).
TEST(KillStaleBackend, ListenersOnIpv6AreFound) {
    const int port = free_port();
    auto [listener, ready] = start_python(
        "import socket,sys,time\ns=socket.socket(socket.AF_INET6)\n"
        "s.bind(('::', int(sys.argv[1]))); s.listen()\nprint('ready', flush=True)\n"
        "time.sleep(600)\n",
        {std::to_string(port)});
    if (ready != "ready") GTEST_SKIP() << "no IPv6 here";
    const std::vector<backend::PortListener> expected = {{listener.pid(), "python3"}};
    EXPECT_EQ(backend::port_listeners(static_cast<std::uint16_t>(port)), expected);
    stop(listener);
}

}  // namespace
