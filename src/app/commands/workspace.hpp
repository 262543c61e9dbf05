// The workspace commands' bodies: autosave, projects directory and demo recording, directory
// listing, the front-end error log, the alignment setting and the hexadecimal text encoding.
// Plain functions of their typed arguments, answering JSON text or the message. They keep no
// state; the dispatcher runs them on the main thread, but any thread may call them.
#pragma once

#include <string>
#include <string_view>

#include "app/commands/dispatch.hpp"
#include "host/app_handle.hpp"

namespace murmelix::app::workspace {

using shell::Answer;

using app::null_answer;
using app::text_answer;

Answer log_error(const std::string& message, const std::string& stack,
                 const std::string& component_stack);
Answer read_autosave();
Answer write_autosave(std::string_view data);
Answer delete_autosave();
Answer get_projects_directory();
Answer ensure_demo_file();
Answer read_directory(const std::string& path);
Answer get_align_setting();
Answer set_align_setting(bool enabled);
// A reversible encoding for storage by the interface, not encryption: the text's UTF-8 bytes
// as lower-case hexadecimal.
Answer encrypt_string(const std::string& data);
Answer decrypt_string(const std::string& encrypted);

// The built-in demo recording.
std::string_view demo_audio();

}  // namespace murmelix::app::workspace
