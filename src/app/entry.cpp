#include "app/entry.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "app/run.hpp"
#include "paths/paths.hpp"
#include "support/text.hpp"

namespace murmelix::app {

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Descriptors 0-2 that are closed get /dev/null, so nothing we open later lands on them.
void repair_standard_descriptors() {
    int first = -1;
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open(fd)) continue;
        if (first >= 0) {
            if (::dup2(first, fd) < 0) std::abort();
            continue;
        }
        int opened = ::open("/dev/null", O_RDWR);
        if (opened < 0) std::abort();
        if (opened != fd) {
            if (::dup2(opened, fd) < 0) std::abort();
            ::close(opened);
        }
        first = fd;
    }
}

// A relative resource directory is meant from where the program was started; made absolute
// once, here, it keeps naming that place after a change of directory (the command-line mode's
// script runs inside it) and for every child that inherits it.
void anchor_resource_dir() {
    const char* value = std::getenv(paths::kResourceDirVariable.data());
    if (value == nullptr || *value == '\0' || *value == '/') return;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(value, ec);
    if (ec) return;  // no current directory: the value stays as given
    ::setenv(paths::kResourceDirVariable.data(), absolute.c_str(), 1);
}

}  // namespace

int main_entry(int argc, char** argv) {
    repair_standard_descriptors();
    std::signal(SIGPIPE, SIG_IGN);
    anchor_resource_dir();

    std::vector<std::string> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (!support::is_valid_utf8(arg)) {
            std::fputs(fmt::format("Murmelix: argument {} is not valid UTF-8: {}\n", i,
                                   support::lossy_utf8(arg))
                           .c_str(),
                       stderr);
            return 1;
        }
        args.push_back(std::move(arg));
    }

    if (args.size() >= 2 && args[1] == "cli") {
        return run_cli(std::vector<std::string>(args.begin() + 2, args.end()));
    }
    return run();
}

}  // namespace murmelix::app
