// Closing the window: it is hidden while the backend still runs, and the close returns only
// once the backend of this resource directory no longer listens on the port; another program
// there is left alone.
#include "app/window_close.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "fixtures/backend/env.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

struct RecordingWindow final : shell::Window {
    explicit RecordingWindow(int port) : port(port) {}
    const std::string& label() const override { return name; }
    void hide() override {
        hidden = true;
        backend_alive_when_hidden = listening(port);
    }
    std::string name = "main";
    int port;
    bool hidden = false;
    bool backend_alive_when_hidden = false;
};

TEST(WindowClose, HidesFirstThenClearsTheBackendPort) {
    BackendEnv env;
    auto backend = start_fixture_service(env.resources() / "backend", env.port());
    ASSERT_TRUE(listening(env.port()));
    RecordingWindow window(env.port());

    app::handle_window_event(window, shell::WindowEvent::Resized);
    EXPECT_FALSE(window.hidden);
    EXPECT_TRUE(listening(env.port()));

    app::handle_window_event(window, shell::WindowEvent::CloseRequested);
    EXPECT_TRUE(window.hidden);
    EXPECT_TRUE(window.backend_alive_when_hidden)
        << "the window should go before the backend is stopped";
    EXPECT_TRUE(backend.wait());
    EXPECT_FALSE(listening(env.port()));
}

// A user's own program on the backend port outlives the window.
TEST(WindowClose, AnotherProgramOnThePortIsLeftRunning) {
    BackendEnv env;
    auto [listener, ready] = start_python(kListenerCode, {std::to_string(env.port())});
    ASSERT_EQ(ready, "ready");
    RecordingWindow window(env.port());
    app::handle_window_event(window, shell::WindowEvent::CloseRequested);
    EXPECT_TRUE(window.hidden);
    EXPECT_TRUE(listening(env.port()));
    auto state = listener.try_wait();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->has_value()) << "the user's program was killed";
    (void)listener.kill(SIGKILL);
    (void)listener.wait();
}

}  // namespace
