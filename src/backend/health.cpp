// The health probe speaks plain HTTP/1.1 to 127.0.0.1 itself: the backend is on loopback, so no
// proxy, TLS or redirect is involved, and the general HTTP client would initialise its TLS
// library in the window's process at every start, where it stays resident.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "backend/service.hpp"
#include "support/io/descriptor.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

namespace {

using Clock = std::chrono::steady_clock;

// Checked after each append, so an answer can pass this by up to one read buffer before reading
// stops; what has arrived is still parsed.
constexpr std::size_t kMaxAnswerBytes = 65536;

// Waits for `events` on the socket until `deadline`; false on time-out (errno is then 0).
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, because a remainder of 0.4 ms cut down to 0 would count as a time-out too
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            errno = 0;
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        // An interrupted or expired poll goes round again with the time left worked out anew, so
        // signals cannot stretch the deadline. Other failures leave poll's errno for the caller.
        if (n < 0 && errno != EINTR) return false;
    }
}

// Relies on wait_for setting errno to 0 for a time-out; the time named is the whole budget of the
// request, not the last wait.
std::string failure(int errnum, std::chrono::milliseconds timeout) {
    if (errnum == 0) return fmt::format("no answer within {} ms", timeout.count());
    return support::os_error_text(errnum);
}

// The status code of an answer that starts "HTTP/1.x NNN".
std::optional<long> status_of(std::string_view answer) {
    // Twelve bytes are the shortest usable start: in "HTTP/1.1 200" the space is at index 8 and
    // the code fills 9 to 11.
    if (!answer.starts_with("HTTP/1.") || answer.size() < 12 || answer[8] != ' ')
        return std::nullopt;
    long status = 0;
    const char* first = answer.data() + 9;
    const auto [end, ec] = std::from_chars(first, first + 3, status);
    // All three characters must be used, so "20 " fails. The lower bound also turns away "-12",
    // which from_chars accepts as a number, and "099".
    if (ec != std::errc() || end != first + 3 || status < 100) return std::nullopt;
    return status;
}

// Whether the answer is whole: its head is in and as much body as its Content-Length gives
// (without one, the end of the connection ends it).
bool complete(std::string_view answer) {
    const auto head_end = answer.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return false;
    // Keeps the line break that ends the last header, so every header line is closed by one. The
    // first break found ends the status line, which is thereby never taken for a header.
    std::string_view head = answer.substr(0, head_end + 2);
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
        std::string_view line = head.substr(at + 2);
        line = line.substr(0, line.find("\r\n"));
        constexpr std::string_view kName = "content-length:";
        // Also guards the indexing below: a line that passes is longer than the name.
        if (line.size() <= kName.size()) continue;
        bool same = true;
        // Setting bit 0x20 lower-cases ASCII letters, while '-' and ':' already have it, so
        // "Content-Length:" matches in any case.
        for (std::size_t i = 0; i < kName.size() && same; ++i) same = (line[i] | 0x20) == kName[i];
        if (!same) continue;
        std::string_view value = line.substr(kName.size());
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // An unreadable length counts as not complete, so ask reads on until the connection ends,
        // the cap is reached or time runs out.
        if (ec != std::errc()) return false;
        // The 4 skips the blank line: with the head ending at 40 and a length of 15, the answer is
        // whole at 59 bytes.
        return answer.size() - (head_end + 4) >= length;
    }
    return false;
}

// One GET over a non-blocking socket: each step is tried first and waits in wait_for only when it
// would block. Any status code is a success here; the error is for a failed connection, a time-out
// or an answer that is not HTTP.
std::expected<HealthAnswer, std::string> ask(std::uint16_t port, std::string_view target,
                                             std::chrono::milliseconds timeout) {
    // A single point in time for connecting, sending and receiving together, so a slow peer cannot
    // use the full timeout once per step.
    const auto deadline = Clock::now() + timeout;
    const support::io::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.is_open()) return std::unexpected(support::os_error_text(errno));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The usual result on a non-blocking socket: the connection is still being made. The
        // socket turns writable when the attempt ends, well or badly, so SO_ERROR must be read to
        // learn which.
        if (errno != EINPROGRESS) return std::unexpected(support::os_error_text(errno));
        if (!wait_for(socket.get(), POLLOUT, deadline))
            return std::unexpected(failure(errno, timeout));
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error != 0) return std::unexpected(support::os_error_text(error));
    }

    const std::string request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUser-Agent: murmelix\r\nAccept: */*\r\n"
        "Connection: close\r\n\r\n",
        target, port);
    for (std::size_t sent = 0; sent < request.size();) {
        // May take only part of the request, hence the offset. MSG_NOSIGNAL makes a closed
        // connection an EPIPE error instead of a SIGPIPE, which would end the process by default.
        const ssize_t n =
            ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(socket.get(), POLLOUT, deadline))
                return std::unexpected(failure(errno, timeout));
        } else if (errno != EINTR) {
            return std::unexpected(support::os_error_text(errno));
        }
    }

    // The whole answer is read, so the backend never writes into a connection already gone.
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
            // Seven bytes are enough to tell: a service that greets with "SSH-2.0" is dropped at
            // once instead of being waited on until the deadline.
            const bool foreign = answer.size() >= 7 && !answer.starts_with("HTTP/1.");
            // Stopping at a complete answer avoids waiting for a peer that leaves the connection
            // open despite "Connection: close".
            if (foreign || complete(answer) || answer.size() > kMaxAnswerBytes) break;
        } else if (n == 0) {
            // The normal end of an answer without Content-Length. One that ends early is judged by
            // its status line alone, and an empty one fails there.
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(socket.get(), POLLIN, deadline))
                return std::unexpected(failure(errno, timeout));
        } else if (errno != EINTR) {
            return std::unexpected(support::os_error_text(errno));
        }
    }
    const auto status = status_of(answer);
    if (!status) return std::unexpected(std::string("the answer is not HTTP"));
    const auto head_end = answer.find("\r\n\r\n");
    // Without a blank line the head was cut short, so the body is empty; the status still counts.
    return HealthAnswer{
        *status, head_end == std::string::npos ? std::string() : answer.substr(head_end + 4)};
}

}  // namespace

// A 404 or 500 is returned as a value too; judging the code is left to the caller.
std::expected<long, std::string> health_status(std::uint16_t port,
                                               std::chrono::milliseconds timeout) {
    auto answer = ask(port, "/health", timeout);
    if (!answer)
        return std::unexpected(fmt::format("error sending request for url ({}): {}",
                                           health_url(port), answer.error()));
    return answer->status;
}

// An accepted connection is the whole test; nothing is sent. Both loopback addresses are tried,
// since a listener may be bound to ::1 alone.
bool loopback_listener(std::uint16_t port) {
    for (const int family : {AF_INET, AF_INET6}) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A family the system does not offer is skipped, so the other one can still answer.
        if (fd < 0) continue;
        sockaddr_in v4{};
        sockaddr_in6 v6{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        const bool four = family == AF_INET;
        const int done = ::connect(
            fd,
            four ? reinterpret_cast<const sockaddr*>(&v4) : reinterpret_cast<const sockaddr*>(&v6),
            four ? sizeof v4 : sizeof v6);
        ::close(fd);
        if (done == 0) return true;
    }
    return false;
}

// Returns the body unchecked; proves_own_backend is what compares its proof with the same
// challenge. The error text's address is built from the port alone, without the challenge.
std::expected<HealthAnswer, std::string> health_answer(std::uint16_t port,
                                                       std::string_view challenge,
                                                       std::chrono::milliseconds timeout) {
    // The challenge is hex: it needs no escaping in the address.
    auto answer = ask(port, fmt::format("/health?challenge={}", challenge), timeout);
    if (!answer)
        return std::unexpected(fmt::format("error sending request for url ({}): {}",
                                           health_url(port), answer.error()));
    return answer;
}

}  // namespace murmelix::backend
