// The stream a command's answer is handed to WebKit in. WebKit reads an answer with
// g_input_stream_read_async until it ends; a memory stream completes each read on a later
// turn of the main loop, so a lone small answer would wait two more turns before it leaves.
// This stream can complete a read at once, while few reads are nested; while other calls
// wait, answers are better sent from the main loop, where they leave together.
// Main thread only.
#pragma once

#include <gio/gio.h>

#include <string>

namespace murmelix::shell {

// A new stream over `text` (owned by it), for webkit_uri_scheme_response_new. Unless
// `at_once`, every read completes from the main loop, as a memory stream's would.
GInputStream* answer_stream_new(std::string text, bool at_once = true);

}  // namespace murmelix::shell
