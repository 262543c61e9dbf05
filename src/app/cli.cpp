#include "app/cli.hpp"

#include <fmt/format.h>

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

}  // namespace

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
    auto child = support::process::spawn(command);
    if (!child) {
        print_error(fmt::format("Error: Failed to launch CLI: {}\n", child.error()));
        return 1;
    }
    auto status = child->wait();
    if (!status) {
        print_error(fmt::format("Error: Failed to launch CLI: {}\n", status.error()));
        return 1;
    }
    return status->code ? *status->code : 1;
}

}  // namespace murmelix::app
