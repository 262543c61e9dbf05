// Inner pieces of the crash-reporting client, shared by its source files only: the report
// record, the envelope, the transport, the report files and the two fatal handlers.
// Thread rules: the builders and the transport are callable from any thread; the install
// functions from the main thread only; the handlers run wherever the fault happens.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/crash/crash.hpp"

namespace murmelix::support::crash::detail {

// Sent in the auth header and as the event's sdk.
inline constexpr std::string_view kClientName = "murmelix";
inline constexpr std::string_view kClientVersion = "0.2.63";
// Short enough that a crash never hangs the process or the next start for long.
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};
inline constexpr std::chrono::milliseconds kRequestTimeout{5000};
inline constexpr std::string_view kReportSuffix = ".report";

// One fatal event, as stored in a report file and as sent.
struct Report {
    std::string event_id;      // 32 lowercase hex digits
    std::int64_t time_ms = 0;  // Unix time of the crash
    std::string type;          // "SIGSEGV" or the exception's type name
    std::string value;         // "Fatal signal 11 (SIGSEGV)" or what()
    std::string mechanism;     // "signalhandler" or "terminate"
    int signal = 0;            // 0 when no signal was involved
    std::string release;
    std::string environment;
};

// What the active client reports with; replaced only by init.
struct Settings {
    Dsn dsn;
    std::string release;
    std::string environment;
    std::string event_id;  // this process's one fatal event
    std::filesystem::path report_dir;
};
// The active settings, or nullptr when the client is disabled. Safe from any thread.
const Settings* active_settings();

std::string new_event_id();
std::int64_t now_ms();
std::string rfc3339(std::int64_t unix_ms);

// The event JSON and the whole envelope (header line, item header, event).
std::string event_json(const Report& report);
std::string envelope(const Report& report, const Dsn& dsn, std::int64_t sent_ms);
std::string auth_header(const Dsn& dsn);

// One POST of an envelope; success is a 2xx answer.
std::expected<void, std::string> post_envelope(const Dsn& dsn, const std::string& body);
std::expected<void, std::string> send_report(const Dsn& dsn, const Report& report);

// Report files: one JSON object per file, named "<event id>.report".
std::filesystem::path report_path(const std::filesystem::path& dir, std::string_view event_id);
std::string report_file_text(const Report& report);
std::optional<Report> parse_report(std::string_view text);
std::expected<void, std::string> save_report(const std::filesystem::path& file,
                                             const Report& report);
// Sends the waiting reports oldest first, removing each one sent; stops at the first failure
// and keeps the rest. Returns how many were sent.
std::size_t send_pending(const Dsn& dsn, const std::filesystem::path& dir);

// True for the first caller only: one fatal event per process, so the abort that follows a
// reported exception does not leave a second report.
bool claim_fatal();

// The file text a signal handler writes up to (and including) the time field's key; the
// handler appends the rest.
std::string signal_report_prefix(const Settings& settings);
// Arms the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT; false when the report path
// does not fit the handler's buffer.
bool install_signal_handlers(const std::filesystem::path& report_file, const std::string& prefix);
void disarm_signal_handlers();
void install_terminate_handler();

}  // namespace murmelix::support::crash::detail
