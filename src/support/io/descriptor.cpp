#include "support/io/descriptor.hpp"

#include <unistd.h>

#include <cerrno>

#include "support/text.hpp"

namespace murmelix::support::io {

void Fd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

std::expected<void, int> Fd::close() noexcept {
    // The descriptor is gone after any close, EINTR included: it is never closed twice.
    if (fd_ < 0) return {};
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(errno);
    return {};
}

std::string write_failure_text(WriteFailure failure) {
    if (failure.errnum == 0) return "failed to write whole buffer";
    return os_error_text(failure.errnum);
}

std::expected<void, WriteFailure> write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(WriteFailure{errno});
        // No byte taken and no errno set: the file takes no more (a stale errno is no reason).
        if (n == 0) return std::unexpected(WriteFailure{0});
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace murmelix::support::io
