#include <fmt/format.h>

#include "backend/service.hpp"
#include "support/log.hpp"

namespace murmelix::backend {

namespace log = support::log;
namespace process = support::process;

void kill_stale_backend(std::uint16_t port) {
    // Only listeners: `lsof -ti:PORT` also names every process with a connection to the port,
    // among them the web view's network process, whose death would crash the page.
    process::Command command;
    command.program = "sh";
    command.args = {
        "-c",
        fmt::format("lsof -ti tcp:{} -sTCP:LISTEN 2>/dev/null | xargs kill -9 2>/dev/null", port)};
    command.in.kind = process::Stdio::Null;
    command.out.kind = process::Stdio::Piped;
    command.err.kind = process::Stdio::Piped;
    auto result = process::output(command);
    if (!result) return;
    if (result->status.success()) {
        log::info(log::kApp, "Killed stale backend process on port {}", port);
    } else {
        log::debug(log::kApp, "No stale backend process found on port {}", port);
    }
}

}  // namespace murmelix::backend
