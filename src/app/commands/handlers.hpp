// The handlers of the command table, one per command, grouped by the file that defines them.
// Each reads its arguments (Args) and returns the job that answers the call.
#pragma once

#include "app/commands/dispatch.hpp"

namespace murmelix::app::handlers {

// commands_workspace.cpp
Prepared log_error(const Args& args, const shell::AppPtr& app);
Prepared read_autosave(const Args& args, const shell::AppPtr& app);
Prepared write_autosave(const Args& args, const shell::AppPtr& app);
Prepared delete_autosave(const Args& args, const shell::AppPtr& app);
Prepared get_projects_directory(const Args& args, const shell::AppPtr& app);
Prepared read_directory(const Args& args, const shell::AppPtr& app);
Prepared ensure_demo_file(const Args& args, const shell::AppPtr& app);
Prepared get_align_setting(const Args& args, const shell::AppPtr& app);
Prepared set_align_setting(const Args& args, const shell::AppPtr& app);
Prepared encrypt_string(const Args& args, const shell::AppPtr& app);
Prepared decrypt_string(const Args& args, const shell::AppPtr& app);

// commands_backend.cpp
Prepared get_backend_url(const Args& args, const shell::AppPtr& app);
// Answers {"path","tail"}.
Prepared get_backend_log(const Args& args, const shell::AppPtr& app);
// `error` is present just while setup is not done and has stored one.
Prepared get_setup_status(const Args& args, const shell::AppPtr& app);
// Succeeds with a report even when the backend is down; callers look at `ok`.
Prepared check_backend_health(const Args& args, const shell::AppPtr& app);
Prepared start_backend(const Args& args, const shell::AppPtr& app);
// Reads `feature`. A null answer means that the installer was started or that nothing needed
// installing, not that an installation has finished.
Prepared install_ml_feature(const Args& args, const shell::AppPtr& app);
Prepared get_backend_port(const Args& args, const shell::AppPtr& app);
// Answers {"catalog":[...],"features":{...}}.
Prepared get_ml_status(const Args& args, const shell::AppPtr& app);
// Answers true or false; a probe that fails is false, not an error.
Prepared is_cuda_available(const Args& args, const shell::AppPtr& app);
Prepared list_models(const Args& args, const shell::AppPtr& app);
// Reads `path` and answers null on success.
Prepared delete_model(const Args& args, const shell::AppPtr& app);
// Reads `modelName` and answers with a JSON string.
Prepared ensure_model(const Args& args, const shell::AppPtr& app);

// commands_jobs.cpp
Prepared pause_transcription(const Args& args, const shell::AppPtr& app);
// Takes no arguments and answers in the same form as transcribe_audio.
Prepared load_partial_transcription(const Args& args, const shell::AppPtr& app);
// Reads `filePath`, `modelName`, the optional `language` and the required `resume`.
Prepared transcribe_audio(const Args& args, const shell::AppPtr& app);
Prepared resume_transcription(const Args& args, const shell::AppPtr& app);
Prepared cancel_transcription(const Args& args, const shell::AppPtr& app);
// Answers null when there is no state to resume, otherwise the state's information, not a boolean.
Prepared has_resume_state(const Args& args, const shell::AppPtr& app);
Prepared dismiss_resume_state(const Args& args, const shell::AppPtr& app);
// Needs `transcriptionResult` and `audioPath`; the token, the speaker count and `useGpu` may be
// absent.
Prepared diarize_and_label(const Args& args, const shell::AppPtr& app);
Prepared get_video_info(const Args& args, const shell::AppPtr& app);
Prepared export_reencode(const Args& args, const shell::AppPtr& app);
Prepared export_reencode_with_subs(const Args& args, const shell::AppPtr& app);
// Unlike the two re-encoding exports, it reads no resolution and no format hint.
Prepared export_stream_copy(const Args& args, const shell::AppPtr& app);
Prepared clean_audio(const Args& args, const shell::AppPtr& app);
Prepared is_deepfilter_available(const Args& args, const shell::AppPtr& app);
Prepared remove_background_on_export(const Args& args, const shell::AppPtr& app);
Prepared is_background_removal_available(const Args& args, const shell::AppPtr& app);
// The three caption commands share `words`, `deletedIndices` and `wordsPerLine`.
Prepared generate_srt(const Args& args, const shell::AppPtr& app);
Prepared generate_vtt(const Args& args, const shell::AppPtr& app);
// Also reads the optional `style`.
Prepared generate_ass(const Args& args, const shell::AppPtr& app);
Prepared save_captions(const Args& args, const shell::AppPtr& app);
// Needs `prompt` and `provider`; the other five arguments may be absent.
Prepared ai_complete(const Args& args, const shell::AppPtr& app);
Prepared list_ollama_models(const Args& args, const shell::AppPtr& app);

}  // namespace murmelix::app::handlers
