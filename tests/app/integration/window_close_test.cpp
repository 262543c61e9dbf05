// Closing the window: it is hidden while the backend still runs, and the close returns only
// once nothing listens on the backend port any more.
#include "app/window_close.hpp"

#include <gtest/gtest.h>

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
    const int port = free_port();
    ::setenv("MURMELIX_PORT", std::to_string(port).c_str(), 1);
    auto [listener, ready] = start_python(kListenerCode, {std::to_string(port)});
    ASSERT_EQ(ready, "ready");
    RecordingWindow window(port);

    app::handle_window_event(window, shell::WindowEvent::Resized);
    EXPECT_FALSE(window.hidden);
    EXPECT_TRUE(listening(port));

    app::handle_window_event(window, shell::WindowEvent::CloseRequested);
    EXPECT_TRUE(window.hidden);
    EXPECT_TRUE(window.backend_alive_when_hidden)
        << "the window should go before the backend is stopped";
    // The kill is sent before the close returns; the kernel closes the socket as the process dies.
    EXPECT_TRUE(listener.wait());
    EXPECT_FALSE(listening(port));
}

}  // namespace
