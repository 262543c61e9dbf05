// The command-line mode: runs `<resource dir>/backend/cli.py` with the given arguments on the
// program's own streams and gives back the exit code to end with. No lock, no `.env`, no
// logging. While the script runs, SIGINT and SIGQUIT are left to it. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "support/io/process.hpp"

namespace murmelix::app {

int run_cli(const std::vector<std::string>& args);

// The script's exit code; a script ended by signal N gives the shells' 128+N.
int exit_code_of(const support::process::ExitStatus& status);

}  // namespace murmelix::app
