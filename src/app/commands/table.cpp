// The 44 commands of the interface and the first page's get_backend_log, their modes and handlers.
// Each handler reads its own arguments in the order of its command, so the table stays data.
#include <array>

#include "app/commands/handlers.hpp"

namespace murmelix::app {

namespace {

using enum Mode;
namespace h = handlers;

// Each row ties a command name to its mode and handler. The size is part of the type: a 46th row
// does not compile until the number is raised, while a removed row leaves an empty entry at the
// end unless the number is lowered too. Names are plain strings, so the compiler notices neither a
// repeated nor a misspelt one. Sync workspace commands run on the main thread, and
// load_partial_transcription, also Sync, keeps that thread waiting until its script ends; the mode
// therefore decides whether a slow body holds up the interface.
constexpr std::array<Command, 45> kCommands{{
    {"log_error", Sync, h::log_error},
    {"read_autosave", Sync, h::read_autosave},
    {"write_autosave", Sync, h::write_autosave},
    {"delete_autosave", Sync, h::delete_autosave},
    {"get_projects_directory", Sync, h::get_projects_directory},
    {"read_directory", Sync, h::read_directory},
    {"ensure_demo_file", Sync, h::ensure_demo_file},
    {"get_align_setting", Sync, h::get_align_setting},
    {"set_align_setting", Sync, h::set_align_setting},
    {"encrypt_string", Sync, h::encrypt_string},
    {"decrypt_string", Sync, h::decrypt_string},
    {"get_backend_url", Sync, h::get_backend_url},
    {"get_setup_status", Sync, h::get_setup_status},
    {"check_backend_health", Sync, h::check_backend_health},
    {"start_backend", Sync, h::start_backend},
    {"install_ml_feature", Sync, h::install_ml_feature},
    {"pause_transcription", Sync, h::pause_transcription},
    {"load_partial_transcription", Sync, h::load_partial_transcription},
    {"get_backend_port", Sync, h::get_backend_port},
    {"get_ml_status", Sync, h::get_ml_status},
    {"is_cuda_available", Sync, h::is_cuda_available},
    {"list_models", Sync, h::list_models},
    {"delete_model", Sync, h::delete_model},
    {"ensure_model", Async, h::ensure_model},
    {"transcribe_audio", Async, h::transcribe_audio},
    {"resume_transcription", Sync, h::resume_transcription},
    {"cancel_transcription", Sync, h::cancel_transcription},
    {"has_resume_state", Sync, h::has_resume_state},
    {"dismiss_resume_state", Sync, h::dismiss_resume_state},
    {"diarize_and_label", Async, h::diarize_and_label},
    {"get_video_info", Async, h::get_video_info},
    {"export_reencode", Async, h::export_reencode},
    {"export_reencode_with_subs", Async, h::export_reencode_with_subs},
    {"export_stream_copy", Async, h::export_stream_copy},
    {"clean_audio", Async, h::clean_audio},
    // Its availability script runs inside the task itself, not on the blocking pool.
    {"is_deepfilter_available", AsyncOnWorker, h::is_deepfilter_available},
    {"remove_background_on_export", Async, h::remove_background_on_export},
    {"is_background_removal_available", Async, h::is_background_removal_available},
    {"generate_srt", Async, h::generate_srt},
    {"generate_vtt", Async, h::generate_vtt},
    {"generate_ass", Async, h::generate_ass},
    {"save_captions", Async, h::save_captions},
    {"ai_complete", Async, h::ai_complete},
    {"list_ollama_models", Async, h::list_ollama_models},
    {"get_backend_log", Sync, h::get_backend_log},
}};

}  // namespace

// The span points straight at the constant array, which has static storage, so callers may keep it
// and its rows for the life of the process. It covers all 45 entries in the order written above,
// and nothing is built or copied for a call.
std::span<const Command> command_table() { return kCommands; }

}  // namespace murmelix::app
