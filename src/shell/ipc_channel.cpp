#include "shell/ipc_channel.hpp"

#include <atomic>
#include <cctype>

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "config/authority.hpp"
#include "shell/gobject.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_api.hpp"
#include "shell/runtime.hpp"

namespace murmelix::shell {

namespace {

constexpr int kErrorStatus = 400;

void finish(WebKitURISchemeRequest* request, const std::string& origin, int status, const std::string& body,
            bool preflight = false) {
    GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    if (!preflight) webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.empty() ? "*" : origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (preflight) {
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
        soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Answers exactly once; an answer that never comes (the reply dropped unanswered) still
// settles the page's promise, so no call hangs forever.
struct ReplyState {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::string origin;
    std::string command;
    std::atomic<bool> done{false};

    ~ReplyState() {
        if (done.load() || !request) return;
        WebKitURISchemeRequest* raw = request.release();
        run_on_main([raw, origin = origin, command = command] {
            const auto a = channel_answer(std::unexpected(fmt::format("Command {} ended without an answer", command)));
            finish(raw, origin, a.status, a.body);
            g_object_unref(raw);
        });
    }
};

Reply make_reply(WebKitURISchemeRequest* request, std::string origin, std::string command) {
    auto state = std::make_shared<ReplyState>();
    state->request = ref_object(request);
    state->origin = std::move(origin);
    state->command = std::move(command);
    return [state](Answer answer) {
        if (state->done.exchange(true)) return;
        run_on_main([state, answer = std::move(answer)] {
            const ChannelAnswer a = channel_answer(answer);
            finish(state->request.get(), state->origin, a.status, a.body);
            state->request.reset();  // released here, on the main thread
        });
    };
}

std::string read_all(GInputStream* stream) {
    std::string out;
    if (!stream) return out;
    char buffer[16384];
    for (;;) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string header(SoupMessageHeaders* headers, const char* name) {
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
}

// The path minus one leading slash, percent-decoded: "/notes%3Aopen" gives "notes:open". A
// malformed escape makes GLib return null, which becomes an empty command.
std::string command_of(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view p = path ? path : "";
    if (p.starts_with('/')) p.remove_prefix(1);
    GCharPtr decoded(g_uri_unescape_segment(p.data(), p.data() + p.size(), nullptr));
    return decoded ? decoded.get() : "";
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& weak = *static_cast<std::weak_ptr<ShellRuntime>*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    std::string origin = header(headers, "Origin");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
        finish(request, origin, 204, "", true);
        return;
    }
    std::string command = command_of(request);
    Reply reply = make_reply(request, origin, command);
    auto shell = weak.lock();
    WindowEntry* window = shell ? shell->find_window_by_view(webkit_uri_scheme_request_get_web_view(request)) : nullptr;
    if (!window) {
        reply(std::unexpected(config::not_allowed_text(command)));
        return;
    }
    GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
    auto payload = read_payload(header(headers, "Content-Type"), read_all(body.get()));
    if (!payload) {
        reply(std::unexpected(payload.error()));
        return;
    }
    shell->handle_call(IncomingCall{std::move(command), std::move(*payload), window->label(), std::move(origin),
                                    std::move(reply)});
}

// Compares without regard to case and then looks at the next character, so "Application/JSON;
// charset=utf-8" matches while "application/jsonp" does not.
bool is_json_type(std::string_view content_type) {
    const std::string_view json = "application/json";
    if (content_type.size() < json.size()) return false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(content_type[i])) != json[i]) return false;
    }
    return content_type.size() == json.size() || content_type[json.size()] == ';' || content_type[json.size()] == ' ';
}

}  // namespace

ChannelAnswer channel_answer(const Answer& answer) {
    if (answer) return {200, *answer};
    return {kErrorStatus, nlohmann::json(answer.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::expected<Payload, std::string> read_payload(std::string_view content_type, std::string body) {
    if (!is_json_type(content_type)) return Payload(RawBytes{std::move(body)});
    if (body.empty()) return Payload(nlohmann::json());
    try {
        return Payload(nlohmann::json::parse(body));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(fmt::format("invalid JSON payload: {}", e.what()));
    }
}

void register_command_channel(WebKitWebContext* context, std::weak_ptr<ShellRuntime> shell) {
    webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), on_request,
                                           new std::weak_ptr<ShellRuntime>(std::move(shell)),
                                           [](gpointer p) { delete static_cast<std::weak_ptr<ShellRuntime>*>(p); });
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                                std::string(kIpcScheme).c_str());
}

}  // namespace murmelix::shell
