// Blocking HTTP client (libcurl): per-request time-outs, redirects followed, optional streaming
// to a file. The user's proxy settings are followed, except for loopback addresses, which are
// always reached directly. Thread-safe; any thread (blocks the caller).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmelix::support::http {

// The hosts no request ever sends through a proxy: the program's own backend lives there.
inline constexpr std::string_view kLoopbackHosts[] = {"localhost", "127.0.0.0/8", "::1"};

// A no_proxy list with the loopback names added ("*" stays as it is). Clients that do not read
// address ranges (Python's) also find 127.0.0.1 in it.
std::string no_proxy_with_loopback(std::string_view user_list);

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{30000};
    bool fail_on_error_status = true;  // status >= 400 is an error
};

struct Response {
    long status = 0;
    std::string body;
};

// Transport failures and (when asked) statuses >= 400 come back as readable messages.
std::expected<Response, std::string> send(const Request& request);

// Streams the body into `destination` in pieces; `on_bytes(total_so_far)` after each piece.
std::expected<std::uint64_t, std::string> download(
    const std::string& url, const std::filesystem::path& destination,
    std::chrono::milliseconds timeout, const std::function<void(std::uint64_t)>& on_bytes = {});

}  // namespace murmelix::support::http
