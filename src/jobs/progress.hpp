// Progress of a transcription: the script's "progress:<stage>:<percent>:<message>" lines on
// standard error and the `transcription-progress` event they become. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace murmelix::jobs {

inline constexpr std::string_view kProgressEvent = "transcription-progress";

struct TranscriptionProgress {
    std::string stage;
    std::uint8_t percent = 0;  // as the script gives it, not limited to 100
    std::string message;
};

// The heartbeat sent while the script runs on with its standard error closed.
TranscriptionProgress heartbeat_progress();
// The last event of a cancelled job.
TranscriptionProgress cancelled_progress();

// "+7", "007", "255"; nothing for "", " 5", "-1", "5.5", "256".
std::optional<std::uint8_t> parse_percent(std::string_view text);

// A progress line (surrounding Unicode white space ignored), or nothing.
std::optional<TranscriptionProgress> parse_progress_line(std::string_view line);

// Compact {"stage":..,"percent":..,"message":..}.
std::string write_transcription_progress(const TranscriptionProgress& progress);

void emit_transcription_progress(shell::AppHandle& app, const TranscriptionProgress& progress);

}  // namespace murmelix::jobs
