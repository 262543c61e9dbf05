// The event and the envelope that carries it.
#include <fmt/format.h>
#include <sys/utsname.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "support/crash/detail.hpp"
#include "support/text.hpp"

namespace murmelix::support::crash::detail {
namespace {

// Exception texts come from anywhere; invalid UTF-8 must not stop a report.
std::string dump(const nlohmann::json& value) {
    // The indent of -1 keeps the JSON on one line, which the envelope relies on because it
    // separates its parts by line breaks. Bad bytes become the replacement character instead of
    // raising an exception.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json os_context() {
    nlohmann::json os = nlohmann::json::object();
    utsname names{};
    if (uname(&names) == 0) {
        os["name"] = names.sysname;
        os["version"] = names.release;
    }
    return os;
}

}  // namespace

// parse_report accepts only ids of 32 lowercase hex digits, so any other form here would make
// stored reports unreadable.
std::string new_event_id() { return support::random_hex(16); }

// Wall-clock time, because reports from different runs are compared and sorted by it.
std::int64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// 61005 ms splits into 61 seconds and a rest of 5, so the time of day reads 00:01:01.005. gmtime_r
// fills a local struct, which keeps this callable from several threads at once.
std::string rfc3339(std::int64_t unix_ms) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                       unix_ms % 1000);
}

std::string event_json(const Report& report) {
    nlohmann::json mechanism = {{"type", report.mechanism}, {"handled", false}};
    // A terminate report keeps signal 0 and gets no signal details; for a signal report the type
    // is the signal's name.
    if (report.signal != 0)
        mechanism["meta"] = {{"signal", {{"number", report.signal}, {"name", report.type}}}};
    const nlohmann::json event = {
        {"event_id", report.event_id},
        {"timestamp", rfc3339(report.time_ms)},
        {"platform", "native"},
        {"level", "fatal"},
        {"release", report.release},
        {"environment", report.environment},
        {"exception",
         {{"values",
           nlohmann::json::array(
               {{{"type", report.type}, {"value", report.value}, {"mechanism", mechanism}}})}}},
        {"contexts", {{"os", os_context()}}},
        {"sdk", {{"name", kClientName}, {"version", kClientVersion}}},
    };
    return dump(event);
}

// The sending time is separate from the crash time, since a stored report may go out at a much
// later start.
std::string envelope(const Report& report, const Dsn& dsn, std::int64_t sent_ms) {
    const std::string event = event_json(report);
    const nlohmann::json header = {
        {"event_id", report.event_id}, {"dsn", dsn.text()}, {"sent_at", rfc3339(sent_ms)}};
    // The length counts the bytes of the finished event text, so that same string must be appended
    // below; its closing line break is not counted.
    const nlohmann::json item = {{"type", "event"}, {"length", event.size()}};
    return dump(header) + "\n" + dump(item) + "\n" + event + "\n";
}

std::string auth_header(const Dsn& dsn) {
    return fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client={}/{}",
                       dsn.public_key, kClientName, kClientVersion);
}

}  // namespace murmelix::support::crash::detail
