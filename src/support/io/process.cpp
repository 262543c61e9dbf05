#include "support/io/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/io/descriptor.hpp"
#include "support/io/http.hpp"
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
    std::string user;
    for (std::string_view key : {"NO_PROXY=", "no_proxy="}) {
        for (const auto& entry : entries)
            if (entry.starts_with(key) && entry.size() > key.size())
                user = entry.substr(key.size());
    }
    const std::string list = http::no_proxy_with_loopback(user);
    drop("no_proxy");
    drop("NO_PROXY");
    entries.push_back("no_proxy=" + list);
    entries.push_back("NO_PROXY=" + list);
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
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            failure = EACCES;
        }
        start = end + 1;
    }
    return os_error(failure);
}

// What the child does between fork and exec, prepared in the parent: after a fork in a
// threaded process the child may only make async-signal-safe calls.
struct SpawnSetup {
    struct Dup {
        int from, to;
    };
    std::vector<Dup> dups;
    std::vector<io::Fd> parent_ends;  // closed in the parent after the start
};

// Arranges child descriptor `target` as `stream` says; `ours` receives the parent's end of a pipe.
std::expected<void, std::string> arrange(SpawnSetup& setup, const Stream& stream, int target,
                                         io::Fd& ours) {
    const bool input = target == STDIN_FILENO;
    switch (stream.kind) {
        case Stdio::Inherit:
            return {};
        case Stdio::Null:
        case Stdio::File: {
            const bool null = stream.kind == Stdio::Null;
            const int flags = input  ? O_RDONLY
                              : null ? O_WRONLY
                                     : O_WRONLY | O_CREAT | (stream.append ? O_APPEND : O_TRUNC);
            // Opened here so that a missing or unwritable file is reported before the start.
            int fd = ::open(null ? "/dev/null" : stream.file.c_str(), flags | O_CLOEXEC, 0666);
            if (fd < 0) return os_error(errno);
            setup.parent_ends.emplace_back(fd);
            setup.dups.push_back({fd, target});
            return {};
        }
        case Stdio::Piped: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
            const int child_end = input ? fds[0] : fds[1];
            ours.reset(input ? fds[1] : fds[0]);
            setup.parent_ends.emplace_back(child_end);
            setup.dups.push_back({child_end, target});
            return {};
        }
    }
    return {};
}

struct Exec {
    const SpawnSetup* setup;
    const char* cwd;  // nullptr: ours
    const char* program;
    char* const* argv;
    char* const* envp;
    pid_t parent;
    int report;  // the errno of a failed start goes here
    bool own_group;
};

[[noreturn]] void child_fails(int report, int err) {
    (void)io::write_all(report, std::string_view(reinterpret_cast<const char*>(&err), sizeof err));
    ::_exit(127);
}

// The child's side of the start. It ends with the program's parent: a child left behind by a
// killed program would go on holding the backend port or running a transcription.
[[noreturn]] void become_child(const Exec& e) {
    if (e.own_group && ::setpgid(0, 0) != 0) child_fails(e.report, errno);
    if (::prctl(PR_SET_PDEATHSIG, e.own_group ? SIGTERM : SIGKILL) != 0)
        child_fails(e.report, errno);
    if (::getppid() != e.parent) ::_exit(127);  // the parent ended before the line above
    // Handlers of ours must not run here; SIGPIPE, which we ignore, gets its default again.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if (sig == SIGPIPE || (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL)) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
        }
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    for (const auto& dup : e.setup->dups) {
        if (::dup2(dup.from, dup.to) < 0) child_fails(e.report, errno);
    }
    if (e.cwd && ::chdir(e.cwd) != 0) child_fails(e.report, errno);
    ::execve(e.program, e.argv, e.envp);
    child_fails(e.report, errno);
}

// Forks and executes; the child's pid, or the errno of a failed start.
std::expected<pid_t, int> fork_exec(Exec e) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
    io::Fd report(ends[0]);
    io::Fd report_end(ends[1]);
    e.report = report_end.get();
    e.parent = ::getpid();
    // No signal handler of ours may run in the child before it has reset them.
    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = ::fork();
    if (pid == 0) become_child(e);
    const int fork_error = errno;
    // Also here, so that no signal to the group can come before the child has made it.
    if (pid > 0 && e.own_group) ::setpgid(pid, pid);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    report_end.reset();
    if (pid < 0) return std::unexpected(fork_error);
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report.get(), &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof err)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(err);
    }
    return pid;
}

// Every child is forked by this one thread, which lives as long as the process: the kernel sends
// the parent-death signal when the thread that forked a child ends, not the process, and the
// threads that start children (pool workers, the backend launcher) come and go.
class Spawner {
  public:
    // Nothing in a forked copy of the program that did not exec (the thread is not there).
    static Spawner* get() {
        static const pid_t owner = ::getpid();
        if (::getpid() != owner) return nullptr;
        static Spawner* spawner = [] {
            auto* made = new Spawner;  // never freed: the thread uses it until the process ends
            try {
                std::thread([made] { made->serve(); }).detach();
            } catch (const std::system_error&) {
                delete made;
                return static_cast<Spawner*>(nullptr);
            }
            return made;
        }();
        return spawner;
    }

    std::expected<pid_t, int> run(const Exec& e) {
        std::packaged_task<std::expected<pid_t, int>()> task([&e] { return fork_exec(e); });
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        ready_.notify_one();
        return result.get();
    }

  private:
    void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !queue_.empty(); });
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<std::expected<pid_t, int>()>> queue_;
};

// A NUL would cut the text short at exec: the child would get another argument than the one given.
std::expected<void, std::string> check_no_nul(const Command& command) {
    if (holds_nul(command.program))
        return std::unexpected(std::string("the program name holds a NUL character"));
    for (std::size_t i = 0; i < command.args.size(); ++i)
        if (holds_nul(command.args[i]))
            return std::unexpected(fmt::format("argument {} holds a NUL character", i + 1));
    for (const auto& [key, value] : command.env_set)
        if (holds_nul(key) || holds_nul(value))
            return std::unexpected(fmt::format("the environment variable {} holds a NUL character",
                                               lossy_utf8(key.substr(0, key.find('\0')))));
    if (command.cwd && holds_nul(command.cwd->native()))
        return std::unexpected(std::string("the working directory holds a NUL character"));
    return {};
}

}  // namespace

std::string ExitStatus::text() const {
    if (code) return fmt::format("exit status: {}", *code);
    std::string out = fmt::format("signal: {}", signal);
    // glibc calls 29 "POLL"; the name users know on Linux is SIGIO.
    const char* name = signal == SIGIO ? "IO" : sigabbrev_np(signal);
    if (name) out += fmt::format(" (SIG{})", name);
    if (core_dumped) out += " (core dumped)";
    return out;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() = default;

int Child::take_stdin() { return in_.release(); }
int Child::take_stdout() { return out_.release(); }
int Child::take_stderr() { return err_.release(); }

std::expected<void, std::string> Child::kill(int signal) {
    // Once reaped the id may belong to another process already.
    if (status_ || pid_ <= 0) return {};
    if (::kill(group_ ? -pid_ : pid_, signal) != 0) return os_error(errno);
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
    in_.reset();  // a child waiting for input would never end otherwise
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
    if (auto clean = check_no_nul(command); !clean) return std::unexpected(clean.error());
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
        child.in_.reset();
        child.out_.reset();
        child.err_.reset();
    };
    for (auto [stream, target, ours] : {std::tuple{&command.in, STDIN_FILENO, &child.in_},
                                        std::tuple{&command.out, STDOUT_FILENO, &child.out_},
                                        std::tuple{&command.err, STDERR_FILENO, &child.err_}}) {
        if (auto arranged = arrange(setup, *stream, target, *ours); !arranged) {
            release_pipes();
            return std::unexpected(arranged.error());
        }
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const Exec exec{&setup,
                    command.cwd ? command.cwd->c_str() : nullptr,
                    program->c_str(),
                    argv.data(),
                    envp.data(),
                    0,
                    -1,
                    command.own_group};
    Spawner* spawner = Spawner::get();
    auto pid = spawner ? spawner->run(exec) : fork_exec(exec);
    if (!pid) {
        release_pipes();
        return os_error(pid.error());
    }
    child.pid_ = *pid;
    child.group_ = command.own_group;
    return child;
}

namespace {

// Reads both pipes until both are closed, whichever fills first.
std::expected<void, std::string> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    struct Source {
        io::Fd fd;
        std::string* sink;
    } sources[2] = {{io::Fd(out_fd), &out}, {io::Fd(err_fd), &err}};
    char buffer[65536];
    for (;;) {
        pollfd fds[2];
        int count = 0;
        Source* order[2];
        for (auto& source : sources) {
            if (!source.fd.is_open()) continue;
            fds[count] = {source.fd.get(), POLLIN, 0};
            order[count++] = &source;
        }
        if (count == 0) return {};
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR) continue;
            const int failure = errno;
            for (auto& source : sources) source.fd.reset();
            return os_error(failure);
        }
        for (int i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(order[i]->fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                order[i]->sink->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                order[i]->fd.reset();
            }
        }
    }
}

}  // namespace

std::expected<Output, std::string> output(const Command& command) {
    auto child = spawn(command);
    if (!child) return std::unexpected(child.error());
    io::Fd(child->take_stdin()).reset();
    Output result;
    auto drained = drain(child->take_stdout(), child->take_stderr(), result.out, result.err);
    auto status = child->wait();
    // What the leader left running of its group (it may have been killed) ends with it.
    if (command.own_group) ::kill(-child->pid(), SIGKILL);
    if (!drained) return std::unexpected(drained.error());
    if (!status) return std::unexpected(status.error());
    result.status = *status;
    return result;
}

}  // namespace murmelix::support::process
