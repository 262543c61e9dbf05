#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "bootstrap/provisioning.hpp"
#include "support/json/json.hpp"

namespace murmelix::bootstrap {

// Both arguments are taken by value, so the detached thread holds its own references and can
// outlive the install that started it.
void install_progress_ticker(shell::AppPtr app, std::shared_ptr<std::atomic<bool>> stop) {
    // An install that ended before this thread got going produces no tick.
    if (stop->load()) return;
    // The first three passes report 10, 20 and 30 seconds.
    std::uint32_t elapsed = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        elapsed += 10;  // counts passes, not measured time
        support::json::Value payload = {
            {"phase", "installing-deps"},
            {"message", fmt::format("Installing core packages... ({}s)", elapsed)}};
        app->emit("setup-progress", support::json::write(payload));
        if (stop->load()) return;
    }
}

}  // namespace murmelix::bootstrap
