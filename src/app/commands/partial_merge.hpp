// Merging the finished chunks of an interrupted transcription into one transcript by running
// transcribe.py --merge-state. Neither changes nor removes the saved state. Any thread (the
// command runs it on the main thread and waits for the script).
#pragma once

#include <expected>
#include <string>

#include "jobs/records.hpp"

namespace murmelix::app {

std::expected<jobs::TranscriptionResult, std::string> load_partial_transcription();

}  // namespace murmelix::app
