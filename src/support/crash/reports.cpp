// Report files that wait in the report directory for the next start.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/crash/detail.hpp"
#include "support/io/files.hpp"
#include "support/log.hpp"

namespace murmelix::support::crash::detail {
namespace fs = std::filesystem;

fs::path report_path(const fs::path& dir, std::string_view event_id) {
    return dir / (std::string(event_id) + std::string(kReportSuffix));
}

// The signal handler writes the same keys by hand. Renaming one means changing this function,
// parse_report, signal_report_prefix and write_report together.
std::string report_file_text(const Report& report) {
    const nlohmann::json json = {
        {"event_id", report.event_id},   {"time_ms", report.time_ms},
        {"type", report.type},           {"value", report.value},
        {"mechanism", report.mechanism}, {"signal", report.signal},
        {"release", report.release},     {"environment", report.environment},
    };
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Report> parse_report(std::string_view text) {
    // With exceptions turned off, broken or empty text yields a discarded value, which is not an
    // object and is refused by the next check.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    // A missing key and a value of the wrong type look the same to the caller, so an odd file
    // cannot cause a type exception here.
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Report report;
    // Only the id, the type and the time are required; the remaining fields fall back to defaults,
    // so a file without them can still be sent.
    const auto id = text_of("event_id");
    const auto type = text_of("type");
    const auto time = json.find("time_ms");
    if (!id || id->size() != 32 || !type || time == json.end() || !time->is_number_integer())
        return std::nullopt;
    if (!std::all_of(id->begin(), id->end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    report.event_id = *id;
    report.type = *type;
    report.time_ms = time->get<std::int64_t>();
    report.value = text_of("value").value_or("");
    report.mechanism = text_of("mechanism").value_or("signalhandler");
    report.release = text_of("release").value_or("");
    report.environment = text_of("environment").value_or("");
    const auto signal = json.find("signal");
    // Without a signal field the value stays 0, and event_json then leaves out the signal details.
    if (signal != json.end() && signal->is_number_integer()) report.signal = signal->get<int>();
    return report;
}

std::expected<void, std::string> save_report(const fs::path& file, const Report& report) {
    // Replaced whole, so a reader never sees half a report; only the user may read it.
    return files::replace_file(file, report_file_text(report), 0600);
}

// Works in two passes: the first reads all the waiting files, because the order is known only once
// every time is, and the second sends them.
std::size_t send_pending(const Dsn& dsn, const fs::path& dir) {
    struct Pending {
        fs::path file;
        Report report;
    };
    std::vector<Pending> pending;
    std::error_code ec;
    // The error-code forms do not throw. A directory that does not exist sets ec at once, the loop
    // body never runs and the result is 0.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        if (file.extension() != kReportSuffix || !it->is_regular_file(ec)) continue;
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (auto report = parse_report(text)) {
            pending.push_back({file, std::move(*report)});
        } else {
            // Can never be sent; keeping it would only repeat this at every start.
            log::warn(log::kApp, "Removing unreadable crash report {}", file.string());
            fs::remove(file, ec);
        }
    }
    // The time comes from inside the report; directory order is unspecified and the file names are
    // random ids.
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        return a.report.time_ms < b.report.time_ms;
    });

    std::size_t sent = 0;
    for (const auto& [file, report] : pending) {
        // Going on after a failure could cost a full request time-out for each remaining file, so
        // an unreachable server costs only one.
        if (auto result = send_report(dsn, report); !result) {
            log::warn(log::kApp, "Crash report {} not sent, kept for the next start: {}",
                      report.event_id, result.error());
            break;
        }
        // Removed only after a 2xx answer. If the process dies in between, the next start sends
        // the report again under the same event id.
        fs::remove(file, ec);
        ++sent;
    }
    return sent;
}

}  // namespace murmelix::support::crash::detail
