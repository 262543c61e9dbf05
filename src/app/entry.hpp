// Process entry: descriptor repair, SIGPIPE, argument check, the `cli` switch and the start of
// the application. Main thread only.
#pragma once

namespace murmelix::app {

// Never returns normally in application mode; returns the exit code otherwise.
int main_entry(int argc, char** argv);

}  // namespace murmelix::app
