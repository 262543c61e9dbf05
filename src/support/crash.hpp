// Crash reporting: a small client of our own that sends events to the DSN's project. Reports a
// fatal C++ exception or std::terminate directly; a fatal signal writes a report file from the
// handler (async-signal-safe) that is sent at the next start. Set up once on the main thread.
#pragma once

#include <filesystem>
#include <string>

namespace murmelix::support::crash {

struct Options {
    std::string dsn;          // absent/empty/invalid: a client that sends nothing
    std::string release;      // "app@0.2.63"
    std::string environment;  // "production"
    std::filesystem::path report_dir;  // where signal reports wait for the next start
};

// Installs the handlers and sends any report left by an earlier crash. Returns false when the
// client is disabled (nothing will be sent).
bool init(const Options& options);

}  // namespace murmelix::support::crash
