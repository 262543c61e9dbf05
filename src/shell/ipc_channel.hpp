// The command channel: the `ipc` URI scheme on the web context. A page POSTs to
// "ipc://localhost/<encoded command>"; the body is the payload (JSON when sent as
// application/json, else raw bytes); the request's Origin header is the caller's origin.
// Answers are 200 with JSON text, or an error status with the message as a JSON string,
// each with Access-Control-Allow-Origin set to the caller's origin. Main thread only;
// the reply handed to the shell may be called from any thread, once.
#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/app_handle.hpp"

namespace murmelix::shell {

class ShellRuntime;

void register_command_channel(WebKitWebContext* context, std::weak_ptr<ShellRuntime> shell);

// The body of an answer: the JSON text itself on success, the message as a JSON string on
// error; and its HTTP status.
struct ChannelAnswer {
    int status;
    std::string body;
};
ChannelAnswer channel_answer(const Answer& answer);

// Reads a request body as the call's payload: JSON when the content type says so.
std::expected<Payload, std::string> read_payload(std::string_view content_type, std::string body);

}  // namespace murmelix::shell
