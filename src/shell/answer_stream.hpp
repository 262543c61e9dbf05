// The stream a command's answer is handed to WebKit in. WebKit reads an answer with
// g_input_stream_read_async until it ends; a memory stream completes each read on a later
// turn of the main loop, so a small answer would cost the channel two more turns before it
// leaves. This stream completes a read at once, while few reads are nested.
// Main thread only.
#pragma once

#include <string>

#include <gio/gio.h>

namespace murmelix::shell {

// A new stream over `text` (owned by it), for webkit_uri_scheme_response_new.
GInputStream* answer_stream_new(std::string text);

}  // namespace murmelix::shell
