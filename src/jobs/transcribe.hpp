// The transcription job: runs transcribe.py with its output piped, turns its progress lines into
// `transcription-progress` events, keeps its child in the transcription slot while it runs and
// reads the transcript it prints. transcribe_blocking runs on the blocking pool.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "jobs/records.hpp"

namespace murmelix::jobs {

inline constexpr const char* kTranscribeScript = "transcribe.py";

// On when MURMELIX_NO_ALIGN holds any valid UTF-8 value (the empty one too), else when the
// `no-align` marker exists in the application data directory.
bool no_align_switch();

// The script's options: "--resume STATE" for a resumed run, else
// ["--no-align"] FILE MODEL [LANGUAGE] "--state-file" STATE.
std::vector<std::string> transcribe_arguments(const std::string& file_path,
                                              const std::string& model_name,
                                              const std::optional<std::string>& language,
                                              bool resume, bool no_align,
                                              const std::string& state_path);

std::expected<TranscriptionResult, std::string> transcribe_blocking(
    shell::AppHandle& app, const std::string& file_path, const std::string& model_name,
    const std::optional<std::string>& language, bool resume);

}  // namespace murmelix::jobs
