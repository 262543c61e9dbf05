// The one owner of a file descriptor and the one loop that writes a whole buffer to one. Every
// writer of the program goes through write_all: it retries an interrupted write, goes on after a
// short one, and takes a write that wrote nothing for the failure it is. write_all makes only
// async-signal-safe calls, so the crash handler uses it too. Any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace murmelix::support::io {

// Closes its descriptor when destroyed; move-only. -1 owns nothing.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the one held (its result unseen) and holds `fd`.
    void reset(int fd = -1) noexcept;
    // Closes it now; the errno of a failed close (data the kernel could not keep shows here).
    std::expected<void, int> close() noexcept;

  private:
    int fd_ = -1;
};

// Why a write stopped: the errno of the failed call, or 0 when it wrote no byte.
struct WriteFailure {
    int errnum = 0;
};

// "<strerror> (os error N)", or "failed to write whole buffer" for a write that wrote nothing.
std::string write_failure_text(WriteFailure failure);

// Writes all of `bytes` at the descriptor's offset.
std::expected<void, WriteFailure> write_all(int fd, std::string_view bytes) noexcept;

}  // namespace murmelix::support::io
