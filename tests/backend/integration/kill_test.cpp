// kill_stale_backend kills what listens on the backend port and nothing that only holds a
// connection to it (such as the window's own network process).
#include <gtest/gtest.h>

#include <csignal>

#include "backend/service.hpp"
#include "fixtures/backend/env.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

TEST(KillStaleBackend, KillsTheListenerAndSparesItsClients) {
    const int port = free_port();
    auto [listener, ready] = start_python(kListenerCode, {std::to_string(port)});
    ASSERT_EQ(ready, "ready");
    auto [client, connected] = start_python(
        "import socket,sys,time\nc=socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "print('connected', flush=True)\ntime.sleep(600)\n",
        {std::to_string(port)});
    ASSERT_EQ(connected, "connected");

    backend::kill_stale_backend(static_cast<std::uint16_t>(port));

    auto ended = listener.wait();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGKILL);
    EXPECT_FALSE(listening(port));
    auto client_state = client.try_wait();
    ASSERT_TRUE(client_state);
    EXPECT_FALSE(client_state->has_value()) << "a process with only a client connection was killed";
    (void)client.kill(SIGKILL);
    (void)client.wait();
}

TEST(KillStaleBackend, NothingListeningIsHarmless) {
    const int port = free_port();
    backend::kill_stale_backend(static_cast<std::uint16_t>(port));
    EXPECT_FALSE(listening(port));
}

}  // namespace
