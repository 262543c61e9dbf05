// The local backend service: port rule, start with health probing, stale-listener kill, stop.
#pragma once

#include <cstdint>

namespace murmelix::backend {

// MURMELIX_PORT as a 16-bit number; unset, unparsable or below 1024 gives 8001.
std::uint16_t backend_port();

// Kills whatever process listens on `port`. Any thread; waits for the kill to finish.
void kill_stale_backend(std::uint16_t port);

}  // namespace murmelix::backend
