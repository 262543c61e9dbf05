// The one runner for every child process the program starts: argument vector (never a shell),
// environment changes, working directory, stream set-up, both pipes drained together.
// Children start with the default SIGPIPE action and get SIGKILL when the program ends, however
// it ends; a child in a process group of its own gets SIGTERM instead, so that it can end its own
// children and remove what it made. Every child finds the loopback names in no_proxy and
// NO_PROXY: a proxy never stands between the program's parts. A program, argument, environment
// value or directory holding a NUL character is refused. Thread-safe; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/io/descriptor.hpp"

namespace murmelix::support::process {

enum class Stdio { Inherit, Null, Piped, File };

struct Stream {
    Stdio kind = Stdio::Inherit;
    std::filesystem::path file;  // for Stdio::File
    bool append = true;          // for Stdio::File on an output stream
};

struct Command {
    std::string program;  // run as given: a name without "/" is looked up on the child's PATH
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env_set;
    std::vector<std::string> env_remove;
    std::optional<std::filesystem::path> cwd;
    Stream in, out, err;  // inherited unless set
    // The child leads a process group of its own: kill() signals the whole group, output() ends
    // what is left of it once the child has ended, and the child gets SIGTERM when the program
    // ends.
    bool own_group = false;
};

struct ExitStatus {
    std::optional<int> code;  // set when the child exited
    int signal = 0;           // set when a signal ended it
    bool core_dumped = false;
    bool success() const { return code && *code == 0; }
    // "exit status: N" or "signal: N (SIGNAME)" with " (core dumped)".
    std::string text() const;
};

struct Output {
    ExitStatus status;
    std::string out;  // raw bytes of standard output (when piped)
    std::string err;  // raw bytes of standard error (when piped)
};

// A started child. Move-only; destroying it neither kills nor waits for the process
// (callers that must stop it call kill() and wait()).
class Child {
  public:
    Child() = default;
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    int pid() const { return pid_; }
    // Piped stream descriptors; the caller takes ownership (returns -1 when not piped or taken).
    int take_stdin();
    int take_stdout();
    int take_stderr();

    // Sends a signal, to the whole group for a group's leader; the error is the os error text.
    std::expected<void, std::string> kill(int signal);
    // Non-blocking: the status once the child has ended, nullopt while it runs.
    std::expected<std::optional<ExitStatus>, std::string> try_wait();
    std::expected<ExitStatus, std::string> wait();

  private:
    friend std::expected<Child, std::string> spawn(const Command&);
    int pid_ = -1;
    io::Fd in_, out_, err_;
    std::optional<ExitStatus> status_;
    bool group_ = false;
};

// Starts the child; the error is the os error text ("No such file or directory (os error 2)").
std::expected<Child, std::string> spawn(const Command& command);

// Runs to the end. Piped output streams are collected whole and drained together; a piped
// standard input is closed at once (the child reads end of file).
std::expected<Output, std::string> output(const Command& command);

}  // namespace murmelix::support::process
