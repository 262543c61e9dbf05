/*
 * Turns the script's progress lines into records, and records into the event's JSON. A line that
 * does not parse gives nothing instead of an error, which lets a caller tell progress from other
 * output.
 */
#include "jobs/progress.hpp"

#include <fmt/format.h>

#include "support/json/json.hpp"
#include "support/text.hpp"

namespace murmelix::jobs {

namespace {
constexpr std::string_view kPrefix = "progress:";
}

TranscriptionProgress heartbeat_progress() {
    return {"transcribing", 0, "Transcribing audio... (still working)"};
}

TranscriptionProgress cancelled_progress() { return {"cancelled", 0, "Cancelled"}; }

std::optional<std::uint8_t> parse_percent(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value never exceeds 2559 and long input cannot overflow:
        // 256 stops here, while 007 gives 7.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// Splits at the first two colons after the prefix, so the message may hold more:
// "progress:load:40:step 1: read" gives stage "load", percent 40 and message "step 1: read".
// Without the second colon the message is empty; without the first the line is refused.
std::optional<TranscriptionProgress> parse_progress_line(std::string_view line) {
    std::string_view text = support::trim_unicode_whitespace(line);
    if (!text.starts_with(kPrefix)) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    auto first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view stage = text.substr(0, first);
    std::string_view rest = text.substr(first + 1);
    auto second = rest.find(':');
    // With no second colon, second is npos and substr takes the whole of rest.
    std::string_view percent_text = rest.substr(0, second);
    std::string_view message =
        second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    auto percent = parse_percent(percent_text);
    if (!percent) return std::nullopt;
    return TranscriptionProgress{std::string(stage), *percent, std::string(message)};
}

std::string write_transcription_progress(const TranscriptionProgress& progress) {
    std::string out = "{\"stage\":";
    support::json::append_string(out, progress.stage);
    out += fmt::format(",\"percent\":{},\"message\":", static_cast<unsigned>(progress.percent));
    support::json::append_string(out, progress.message);
    out += '}';
    return out;
}

void emit_transcription_progress(shell::AppHandle& app, const TranscriptionProgress& progress) {
    app.emit(kProgressEvent, write_transcription_progress(progress));
}

}  // namespace murmelix::jobs
