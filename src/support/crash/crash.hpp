// Crash reporting: a small client of our own that sends events to the DSN's project. Reports a
// fatal C++ exception or std::terminate directly; a fatal signal writes a report file from the
// handler (async-signal-safe) that is sent at the next start. Owns the process's fatal-signal
// handlers and its terminate handler while active. init: main thread, once at start (a later
// call replaces the settings); parse_dsn: any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmelix::support::crash {

struct Options {
    std::string dsn;                   // absent/empty/invalid: a client that sends nothing
    std::string release;               // "app@0.2.63"
    std::string environment;           // "production"
    std::filesystem::path report_dir;  // where signal reports wait for the next start
};

// Installs the handlers and sends any report left by an earlier crash. Returns false when the
// client is disabled (nothing will be sent).
bool init(const Options& options);

// `{scheme}://{public_key}@{host}[:port][/prefix]/{project_id}`, scheme http or https.
struct Dsn {
    std::string scheme;
    std::string public_key;   // secret: never logged
    std::string host;         // as written, IPv6 literals keep their brackets
    std::string port;         // empty when the DSN names none
    std::string path_prefix;  // "" or "/a/b"
    std::string project_id;

    // `{scheme}://{host}[:port]{prefix}/api/{project_id}/envelope/`
    std::string envelope_url() const;
    // The DSN written back (without any legacy secret part).
    std::string text() const;
};

// The error says what is wrong without repeating the DSN (it holds the key).
std::expected<Dsn, std::string> parse_dsn(std::string_view text);

}  // namespace murmelix::support::crash
