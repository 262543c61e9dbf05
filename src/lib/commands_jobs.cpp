// Placeholder handlers until their bodies land.
#include "lib/command_handlers.hpp"

namespace murmelix::lib::handlers {

Prepared pause_transcription(const Args&, const shell::AppPtr&) { return unavailable("pause_transcription"); }
Prepared load_partial_transcription(const Args&, const shell::AppPtr&) { return unavailable("load_partial_transcription"); }
Prepared transcribe_audio(const Args&, const shell::AppPtr&) { return unavailable("transcribe_audio"); }
Prepared resume_transcription(const Args&, const shell::AppPtr&) { return unavailable("resume_transcription"); }
Prepared cancel_transcription(const Args&, const shell::AppPtr&) { return unavailable("cancel_transcription"); }
Prepared has_resume_state(const Args&, const shell::AppPtr&) { return unavailable("has_resume_state"); }
Prepared dismiss_resume_state(const Args&, const shell::AppPtr&) { return unavailable("dismiss_resume_state"); }
Prepared diarize_and_label(const Args&, const shell::AppPtr&) { return unavailable("diarize_and_label"); }
Prepared get_video_info(const Args&, const shell::AppPtr&) { return unavailable("get_video_info"); }
Prepared export_reencode(const Args&, const shell::AppPtr&) { return unavailable("export_reencode"); }
Prepared export_reencode_with_subs(const Args&, const shell::AppPtr&) { return unavailable("export_reencode_with_subs"); }
Prepared export_stream_copy(const Args&, const shell::AppPtr&) { return unavailable("export_stream_copy"); }
Prepared clean_audio(const Args&, const shell::AppPtr&) { return unavailable("clean_audio"); }
Prepared is_deepfilter_available(const Args&, const shell::AppPtr&) { return unavailable("is_deepfilter_available"); }
Prepared remove_background_on_export(const Args&, const shell::AppPtr&) { return unavailable("remove_background_on_export"); }
Prepared is_background_removal_available(const Args&, const shell::AppPtr&) { return unavailable("is_background_removal_available"); }
Prepared generate_srt(const Args&, const shell::AppPtr&) { return unavailable("generate_srt"); }
Prepared generate_vtt(const Args&, const shell::AppPtr&) { return unavailable("generate_vtt"); }
Prepared generate_ass(const Args&, const shell::AppPtr&) { return unavailable("generate_ass"); }
Prepared save_captions(const Args&, const shell::AppPtr&) { return unavailable("save_captions"); }
Prepared ai_complete(const Args&, const shell::AppPtr&) { return unavailable("ai_complete"); }
Prepared list_ollama_models(const Args&, const shell::AppPtr&) { return unavailable("list_ollama_models"); }

}  // namespace murmelix::lib::handlers
