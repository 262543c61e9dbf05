// Speaker diarization: the transcript and its audio go to diarization.py, which answers the
// transcript with speaker labels. Stateless; runs on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/app_handle.hpp"
#include "jobs/records.hpp"

namespace murmelix::jobs {

struct DiarizeRequest {
    TranscriptionResult transcript;
    std::string audio_path;
    std::optional<std::string> hf_token;
    std::optional<std::uint64_t> num_speakers;
    bool use_gpu = true;
};

// The labelled transcript, written by the transcript writer, or the run's error.
shell::Answer diarize_and_label(const DiarizeRequest& request);

}  // namespace murmelix::jobs
