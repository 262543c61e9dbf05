#include "app/cli.hpp"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>

#include "paths/paths.hpp"
#include "support/io/process.hpp"
#include "support/text.hpp"

namespace murmelix::app {

namespace {

void print_error(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// While the script runs, the terminal's interrupt and quit are the script's to handle, as with
// system(): dying of them here would end the script through its parent-death signal before its
// own clean-up. The two are blocked across the start so that the child still begins with their
// default actions, then ignored here; an interrupt pending meanwhile is dropped with the block.
class InterruptsToChild {
  public:
    InterruptsToChild() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGQUIT);
        ::sigprocmask(SIG_BLOCK, &signals_, &saved_mask_);
    }
    void child_started() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGINT, &ignore, &saved_int_);
        ::sigaction(SIGQUIT, &ignore, &saved_quit_);
        ignoring_ = true;
        ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    }
    ~InterruptsToChild() {
        if (ignoring_) {
            ::sigaction(SIGINT, &saved_int_, nullptr);
            ::sigaction(SIGQUIT, &saved_quit_, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    }
    InterruptsToChild(const InterruptsToChild&) = delete;
    InterruptsToChild& operator=(const InterruptsToChild&) = delete;

  private:
    sigset_t signals_{};
    sigset_t saved_mask_{};
    struct sigaction saved_int_ {};
    struct sigaction saved_quit_ {};
    bool ignoring_ = false;
};

}  // namespace

int exit_code_of(const support::process::ExitStatus& status) {
    if (status.code) return *status.code;
    return status.signal > 0 ? 128 + status.signal : 1;
}

int run_cli(const std::vector<std::string>& args) {
    auto python = paths::find_python();
    auto resources = paths::resource_dir();
    auto script = resources / "backend" / "cli.py";
    if (!paths::exists(script)) {
        print_error(fmt::format("Error: CLI script not found at {}\n",
                                support::lossy_utf8(script.string())));
        print_error(
            "This binary must be run from the project root or with the murmelix CLI installed.\n");
        return 1;
    }

    support::process::Command command;
    command.program = python.string();
    command.args.push_back(script.string());
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.cwd = resources;

    std::fflush(stdout);
    InterruptsToChild interrupts;
    auto child = support::process::spawn(command);
    if (!child) {
        print_error(fmt::format("Error: Failed to launch CLI: {}\n", child.error()));
        return 1;
    }
    interrupts.child_started();
    auto status = child->wait();
    if (!status) {
        print_error(fmt::format("Error: Failed to launch CLI: {}\n", status.error()));
        return 1;
    }
    return exit_code_of(*status);
}

}  // namespace murmelix::app
