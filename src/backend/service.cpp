/*
 * Answers 8001 as the port, with a kill that does nothing.
 */
#include "backend/service.hpp"

namespace murmelix::backend {

std::uint16_t backend_port() { return 8001; }

void kill_stale_backend(std::uint16_t) {}

}  // namespace murmelix::backend
