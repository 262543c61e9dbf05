/*
 * Takes the backend's port from MURMELIX_PORT and builds its health URL. Only decimal digits for
 * 1024 to 65535, with at most one leading plus, are accepted: "+8001" gives 8001, while "80",
 * "8001 " and "70000" give kDefaultPort.
 */
#include <fmt/format.h>

#include <cstdlib>

#include "backend/service.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

std::uint16_t port_from_value(std::optional<std::string_view> value) {
    if (!value) return kDefaultPort;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return kDefaultPort;
    std::uint32_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return kDefaultPort;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so number stays at or below 655359 and cannot overflow,
        // however long the text.
        if (number > 65535) return kDefaultPort;
    }
    if (number < 1024) return kDefaultPort;
    return static_cast<std::uint16_t>(number);
}

std::uint16_t backend_port() {
    const char* raw = std::getenv("MURMELIX_PORT");
    if (!raw || !support::is_valid_utf8(raw)) return port_from_value(std::nullopt);
    return port_from_value(std::string_view(raw));
}

std::string health_url(std::uint16_t port) {
    return fmt::format("http://127.0.0.1:{}/health", port);
}

}  // namespace murmelix::backend
