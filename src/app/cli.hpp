// The command-line mode: runs `<resource dir>/backend/cli.py` with the given arguments on the
// program's own streams and gives back the exit code to end with. No lock, no `.env`, no
// logging. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace murmelix::app {

int run_cli(const std::vector<std::string>& args);

}  // namespace murmelix::app
