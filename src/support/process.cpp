#include "support/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/text.hpp"

extern char** environ;

namespace murmelix::support::process {

namespace {

std::unexpected<std::string> os_error(int errnum) { return std::unexpected(os_error_text(errnum)); }

ExitStatus status_from(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
        status.core_dumped = WCOREDUMP(raw);
    }
    return status;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The child's environment: ours, with the command's settings and then its removals applied.
std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    const auto drop = [&](std::string_view key) {
        std::erase_if(entries, [&](const std::string& entry) {
            return entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
                   entry[key.size()] == '=';
        });
    };
    for (const auto& [key, value] : command.env_set) {
        drop(key);
        entries.push_back(key + "=" + value);
    }
    for (const auto& key : command.env_remove) drop(key);
    return entries;
}

// A name without "/" is looked up on the child's PATH, as the shell would.
std::expected<std::string, std::string> resolve_program(const std::string& program,
                                                        const std::vector<std::string>& env) {
    if (program.empty()) return os_error(ENOENT);
    if (program.find('/') != std::string::npos) return program;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& entry : env)
        if (entry.starts_with("PATH=")) path = entry.substr(5);
    int failure = ENOENT;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat info{};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            failure = EACCES;
        }
        start = end + 1;
    }
    return os_error(failure);
}

// Owns the spawn attribute objects for one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    std::vector<int> parent_ends;  // closed in the parent after the start
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        for (int fd : parent_ends) ::close(fd);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Arranges child descriptor `target` as `stream` says; `ours` receives the parent's end of a pipe.
std::expected<void, std::string> arrange(SpawnSetup& setup, const Stream& stream, int target,
                                         int& ours) {
    const bool input = target == STDIN_FILENO;
    switch (stream.kind) {
        case Stdio::Inherit:
            return {};
        case Stdio::Null:
            if (int rc = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                                          input ? O_RDONLY : O_WRONLY, 0))
                return os_error(rc);
            return {};
        case Stdio::File: {
            const int flags = input ? O_RDONLY
                                    : O_WRONLY | O_CREAT | (stream.append ? O_APPEND : O_TRUNC);
            // Opened here so that a missing or unwritable file is reported before the start.
            int fd = ::open(stream.file.c_str(), flags | O_CLOEXEC, 0666);
            if (fd < 0) return os_error(errno);
            setup.parent_ends.push_back(fd);
            if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, fd, target))
                return os_error(rc);
            return {};
        }
        case Stdio::Piped: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
            const int child_end = input ? fds[0] : fds[1];
            ours = input ? fds[1] : fds[0];
            setup.parent_ends.push_back(child_end);
            if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, child_end, target))
                return os_error(rc);
            return {};
        }
    }
    return {};
}

}  // namespace

std::string ExitStatus::text() const {
    if (code) return fmt::format("exit status: {}", *code);
    std::string out = fmt::format("signal: {}", signal);
    if (const char* name = sigabbrev_np(signal)) out += fmt::format(" (SIG{})", name);
    if (core_dumped) out += " (core dumped)";
    return out;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::exchange(other.in_, -1);
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

int Child::take_stdin() { return std::exchange(in_, -1); }
int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }

std::expected<void, std::string> Child::kill(int signal) {
    // Once reaped the id may belong to another process already.
    if (status_ || pid_ <= 0) return {};
    if (::kill(pid_, signal) != 0) return os_error(errno);
    return {};
}

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() {
    if (status_) return status_;
    int raw = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return os_error(errno);
    if (got == 0) return std::optional<ExitStatus>{};
    status_ = status_from(raw);
    return status_;
}

std::expected<ExitStatus, std::string> Child::wait() {
    if (status_) return *status_;
    close_fd(in_);  // a child waiting for input would never end otherwise
    int raw = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &raw, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return os_error(errno);
    status_ = status_from(raw);
    return *status_;
}

std::expected<Child, std::string> spawn(const Command& command) {
    const std::vector<std::string> env = child_environment(command);
    auto program = resolve_program(command.program, env);
    if (!program) return std::unexpected(program.error());
    // The child changes directory before it executes: a relative program is meant from ours.
    if (command.cwd && !program->starts_with('/')) {
        std::error_code ec;
        auto here = std::filesystem::current_path(ec);
        if (ec) return os_error(ec.value());
        *program = (here / *program).string();
    }

    SpawnSetup setup;
    Child child;
    const auto release_pipes = [&] {
        close_fd(child.in_);
        close_fd(child.out_);
        close_fd(child.err_);
    };
    for (auto [stream, target, ours] : {std::tuple{&command.in, STDIN_FILENO, &child.in_},
                                        std::tuple{&command.out, STDOUT_FILENO, &child.out_},
                                        std::tuple{&command.err, STDERR_FILENO, &child.err_}}) {
        if (auto arranged = arrange(setup, *stream, target, *ours); !arranged) {
            release_pipes();
            return std::unexpected(arranged.error());
        }
    }
    if (command.cwd) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str())) {
            release_pipes();
            return os_error(rc);
        }
    }

    // The parent ignores SIGPIPE; children get the default action and an empty signal mask.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &empty);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (int rc = posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes,
                             argv.data(), envp.data())) {
        release_pipes();
        return os_error(rc);
    }
    child.pid_ = pid;
    return child;
}

namespace {

// Reads both pipes until both are closed, whichever fills first.
std::expected<void, std::string> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    struct Source {
        int fd;
        std::string* sink;
    } sources[2] = {{out_fd, &out}, {err_fd, &err}};
    char buffer[65536];
    for (;;) {
        pollfd fds[2];
        int count = 0;
        Source* order[2];
        for (auto& source : sources) {
            if (source.fd < 0) continue;
            fds[count] = {source.fd, POLLIN, 0};
            order[count++] = &source;
        }
        if (count == 0) return {};
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            const int failure = errno;
            for (auto& source : sources) close_fd(source.fd);
            return os_error(failure);
        }
        for (int i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(order[i]->fd, buffer, sizeof buffer);
            if (n > 0) {
                order[i]->sink->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(order[i]->fd);
                order[i]->fd = -1;
            }
        }
    }
}

}  // namespace

std::expected<Output, std::string> output(const Command& command) {
    auto child = spawn(command);
    if (!child) return std::unexpected(child.error());
    if (int in = child->take_stdin(); in >= 0) ::close(in);
    Output result;
    auto drained = drain(child->take_stdout(), child->take_stderr(), result.out, result.err);
    auto status = child->wait();
    if (!drained) return std::unexpected(drained.error());
    if (!status) return std::unexpected(status.error());
    result.status = *status;
    return result;
}

}  // namespace murmelix::support::process
