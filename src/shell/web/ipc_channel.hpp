// The command channel: the `ipc` URI scheme on the web context. A page POSTs to
// "ipc://localhost/<encoded command>" with the call token in the X-Murmelix-Call header; the body
// is the payload (JSON when sent as application/json, else raw bytes); the request's Origin
// header is the caller's origin.
//
// The caller (window, origin) and the call token that only the injected page API sends are
// checked before the body is touched: WebKit's body accessor crashes on a body that holds a Blob
// or File (their data is not in this process), so a call that did not
// come through window.murmelix.invoke, which sends only text or bytes, is refused unread. The
// token is in no object a page can reach: not in the address (every Response has it), only in a
// request header of the page API's own fetch. A small body is read and parsed at once; a larger one
// is read and parsed on a worker thread, within kMaxBodyBytes and kMaxJsonDepth. Calls are
// dispatched on the main thread in the order they arrived. Answers are 200 with JSON text, or an
// error status with the message as a JSON string, each with Access-Control-Allow-Origin set to the
// caller's origin.
//
// register_command_channel runs on the main thread; the reply handed to the shell may be called
// from any thread, once; read_payload and json_depth_within are pure (any thread).
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace murmelix::shell {

class ShellRuntime;

// A request body above this size is refused unread past the limit (transcripts of long
// recordings stay far below it).
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
// Arrays and objects nested deeper than this are refused before they are parsed.
inline constexpr std::size_t kMaxJsonDepth = 512;

void register_command_channel(WebKitWebContext* context, std::weak_ptr<ShellRuntime> shell);

// The body of an answer: the JSON text itself on success, the message as a JSON string on
// error; and its HTTP status.
struct ChannelAnswer {
    int status;
    std::string body;
};
ChannelAnswer channel_answer(Answer answer);

// Reads a request body as the call's payload: JSON when the content type says so.
std::expected<Payload, std::string> read_payload(std::string_view content_type, std::string body);

// Whether no array or object in `text` is nested deeper than `limit` (strings are skipped, the
// rest is not checked).
bool json_depth_within(std::string_view text, std::size_t limit);

// The refusal of a body that is too big, and of a call without the page API's token.
std::string body_too_large_text();
std::string not_through_page_api_text(std::string_view command);

}  // namespace murmelix::shell
