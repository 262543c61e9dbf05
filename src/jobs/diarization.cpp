/*
 * Sends the transcript as JSON text with the audio path and options to one script run, and has the
 * answer read and written again as a transcript record.
 */
#include "jobs/diarization.hpp"

#include "jobs/cli_values.hpp"
#include "jobs/script_run.hpp"

namespace murmelix::jobs {

shell::Answer diarize_and_label(const DiarizeRequest& request) {
    ScriptRequest run{
        "diarization.py",
        {"diarize_and_label", write_transcription_result(request.transcript), request.audio_path,
         cli::text(request.hf_token), cli::count(request.num_speakers), cli::flag(request.use_gpu)},
        {},
        {1}};
    return answer_record<TranscriptionResult>(run, read_transcription_result,
                                              write_transcription_result);
}

}  // namespace murmelix::jobs
