// The health probe against loopback peers of its own: one that answers and keeps the connection
// open, one that sends nothing, one that does not speak HTTP, and a port where nothing listens.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "backend/service.hpp"
#include "fixtures/ports.hpp"

namespace {

using namespace murmelix;
using namespace std::chrono_literals;

// Accepts one connection on 127.0.0.1, hands the request it read to `requests`, writes `answer`
// and holds the connection open until the peer closes it.
class Peer {
  public:
    // The socket listens before the thread starts, so a test may connect as soon as the
    // constructor returns: the kernel queues the connection until serve accepts it.
    explicit Peer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it back
        // below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes serve if it still waits in accept because nobody connected. The
    // descriptor is closed only after the join, as the thread uses it until then. If a client is
    // connected, the join waits until that client closes its end.
    ~Peer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // May be called once per Peer, since a promise hands out its future a single time and throws
    // on a second call.
    std::future<std::string> request() { return request_.get_future(); }

  private:
    void serve() {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        std::string got;
        char buffer[1024];
        // A request can arrive in several pieces, so reading goes on until the blank line that
        // ends the headers. A peer that closes early leaves a partial text.
        while (got.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        // Set before the answer is sent, so a test whose probe got an answer can read the request
        // without waiting.
        request_.set_value(got);
        // An empty answer makes a silent peer, as the time-out test needs.
        if (!answer_.empty())
            (void)::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        // Closing here at once would show the probe an end of connection, hiding whether it stops
        // at the answer's length or at its own time limit.
        while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(connection);
    }

    std::string answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::promise<std::string> request_;
    std::thread thread_;
};

TEST(HealthProbe, StatusOfAWholeAnswerOnAConnectionKeptOpen) {
    // The length, 4 for "busy", is the only sign that the answer is complete, and its header name
    // is in lower case on purpose of the check: names must match in any case.
    Peer peer(
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\ncontent-length: "
        "4\r\n\r\nbusy");
    auto request = peer.request();
    // Waiting for the end of the connection would run into the time-out.
    const auto status = backend::health_status(peer.port(), 5s);
    // A 503 is still a successful probe; errors are kept for peers that give no usable HTTP
    // answer.
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 503);
    const auto sent = request.get();
    EXPECT_EQ(sent.rfind("GET /health HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find(fmt::format("\r\nHost: 127.0.0.1:{}\r\n", peer.port())), std::string::npos)
        << sent;
}

TEST(HealthProbe, PeerThatNeverAnswersTimesOut) {
    Peer peer("");
    const auto status = backend::health_status(peer.port(), 300ms);
    ASSERT_FALSE(status);
    EXPECT_EQ(
        status.error(),
        fmt::format(
            "error sending request for url (http://127.0.0.1:{}/health): no answer within 300 ms",
            peer.port()));
}

TEST(HealthProbe, AnswerThatIsNotHttpIsAnError) {
    // Ends with a blank line like a complete HTTP head, so the refusal must rest on the first line
    // and not on a head cut short.
    Peer peer("SSH-2.0-OpenSSH_9.2\r\n\r\n");
    const auto status = backend::health_status(peer.port(), 2s);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(),
              fmt::format("error sending request for url (http://127.0.0.1:{}/health): the answer "
                          "is not HTTP",
                          peer.port()));
}

TEST(HealthProbe, NothingListeningIsRefused) {
    const auto port = static_cast<std::uint16_t>(murmelix::testing::free_port());
    const auto status = backend::health_status(port, 2s);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(),
              fmt::format("error sending request for url (http://127.0.0.1:{}/health): Connection "
                          "refused (os error 111)",
                          port));
}

}  // namespace
