#include "shell/web/ipc_channel.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <nlohmann/json.hpp>

#include "permissions/authority.hpp"
#include "permissions/url.hpp"
#include "shell/core/gobject.hpp"
#include "shell/core/main_thread.hpp"
#include "shell/core/runtime.hpp"
#include "shell/web/answer_stream.hpp"
#include "shell/web/page_api.hpp"
#include "support/json/document.hpp"

namespace murmelix::shell {

namespace {

constexpr int kErrorStatus = 400;
// Reads start small (most calls carry a few bytes) and double while the body is read as it
// arrives; past that, a body is large and is read in large steps.
constexpr std::size_t kFirstChunk = std::size_t{16} << 10;
constexpr std::size_t kStackChunk = std::size_t{4} << 10;
constexpr std::size_t kLargeChunk = std::size_t{4} << 20;
// A body up to this size is read and parsed as it arrives, on the main thread: a hop to a
// worker and back costs more than that.
constexpr std::size_t kInlineBytes = std::size_t{64} << 10;

// Calls taken and not yet answered (main thread only). The last answer leaves at once; while
// others wait, answers leave from the main loop, together.
int unanswered = 0;

void finish(WebKitURISchemeRequest* request, const std::string& origin, int status,
            std::string body, bool preflight = false) {
    // The answer's text is handed to WebKit as it is, without a copy.
    const auto size = body.size();
    GObjectPtr<GInputStream> stream(answer_stream_new(std::move(body), unanswered == 0));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    if (!preflight) webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                origin.empty() ? "*" : origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (preflight) {
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
        const std::string allowed = fmt::format("Content-Type, {}", kCallTokenHeader);
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", allowed.c_str());
        soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Sends a taken call's answer (main thread).
void answer_call(WebKitURISchemeRequest* request, const std::string& origin, Answer answer) {
    --unanswered;
    ChannelAnswer a = channel_answer(std::move(answer));
    finish(request, origin, a.status, std::move(a.body));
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
            answer_call(
                raw, origin,
                std::unexpected(fmt::format("Command {} ended without an answer", command)));
            g_object_unref(raw);
        });
    }
};

Reply make_reply(WebKitURISchemeRequest* request, std::string origin, std::string command) {
    ++unanswered;
    auto state = std::make_shared<ReplyState>();
    state->request = ref_object(request);
    state->origin = std::move(origin);
    state->command = std::move(command);
    return [state](Answer answer) {
        if (state->done.exchange(true)) return;
        run_on_main([state, answer = std::move(answer)]() mutable {
            answer_call(state->request.get(), state->origin, std::move(answer));
            state->request.reset();  // released here, on the main thread
        });
    };
}

std::string header(SoupMessageHeaders* headers, const char* name) {
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
}

// The call's command is the decoded path of its address, "ipc://localhost/<command>".
std::string call_command(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto url = config::parse_url(uri ? uri : "");
    if (!url) return {};
    std::string_view path = url->path;
    if (path.starts_with('/')) path.remove_prefix(1);
    GCharPtr decoded(g_uri_unescape_segment(path.data(), path.data() + path.size(), nullptr));
    return decoded ? decoded.get() : "";
}

bool is_json_type(std::string_view content_type) {
    const std::string_view json = "application/json";
    if (content_type.size() < json.size() ||
        g_ascii_strncasecmp(content_type.data(), json.data(), json.size()) != 0)
        return false;
    return content_type.size() == json.size() || content_type[json.size()] == ';' ||
           content_type[json.size()] == ' ';
}

std::expected<std::size_t, std::string> read_some(GInputStream* stream, char* into,
                                                  std::size_t size) {
    GError* raw_error = nullptr;
    const gssize n = g_input_stream_read(stream, into, size, nullptr, &raw_error);
    if (n >= 0) return static_cast<std::size_t>(n);
    GErrorPtr error(raw_error);
    return std::unexpected(fmt::format("the request body could not be read: {}",
                                       error ? error->message : "unknown error"));
}

// Reads on into `out` until the stream ends (true) or `out` holds more than `stop_after` bytes
// (false).
std::expected<bool, std::string> read_body(GInputStream* stream, std::string& out,
                                           std::size_t stop_after) {
    if (!stream) return true;
    // Most calls carry a few bytes: they pass through the stack and cost no large buffer. A
    // body that fills it is read straight into the one buffer from then on.
    if (out.empty()) {
        char first[kStackChunk];
        for (;;) {
            auto n = read_some(stream, first, sizeof first);
            if (!n) return std::unexpected(std::move(n.error()));
            if (*n == 0) return true;
            out.append(first, *n);
            if (*n == sizeof first || out.size() > stop_after) break;
        }
    }
    for (;;) {
        const std::size_t used = out.size();
        if (used > stop_after) return false;
        // Into the room the buffer has; a full buffer grows (doubling, then in large steps).
        std::size_t chunk = out.capacity() - used;
        if (chunk < kFirstChunk / 4)
            chunk = used <= kInlineBytes ? std::max(used, kFirstChunk) : kLargeChunk;
        std::expected<std::size_t, std::string> n;
        out.resize_and_overwrite(used + chunk, [&](char* data, std::size_t) {
            n = read_some(stream, data + used, chunk);
            return used + n.value_or(0);
        });
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return true;
    }
}

// One call between its arrival and its dispatch. Calls are dispatched in arrival order, so a
// small call never overtakes a large one sent before it.
struct PendingCall {
    IncomingCall call;
    config::AccessGrant grant;
    std::string content_type;
    GObjectPtr<GInputStream> body;
    std::string bytes;  // what has been read of the body
    std::expected<Payload, std::string> payload = std::unexpected(std::string());
    bool ready = false;
};

struct Channel {
    std::weak_ptr<ShellRuntime> shell;
    std::deque<std::shared_ptr<PendingCall>> queue;  // main thread only
};

void dispatch_one(Channel& channel, PendingCall& pending) {
    pending.body.reset();  // the stream goes back on the main thread
    auto shell = channel.shell.lock();
    if (!shell) return;  // the reply's own end answers the page
    if (!pending.payload)
        return pending.call.reply(std::unexpected(std::move(pending.payload.error())));
    pending.call.payload = std::move(*pending.payload);
    shell->dispatch(std::move(pending.call), std::move(pending.grant));
}

void dispatch_ready(Channel& channel) {
    while (!channel.queue.empty() && channel.queue.front()->ready) {
        auto pending = std::move(channel.queue.front());
        channel.queue.pop_front();
        dispatch_one(channel, *pending);
    }
}

// Reads the rest of the body up to the limit, then parses it.
void finish_reading(PendingCall& p) {
    auto ended = read_body(p.body.get(), p.bytes, kMaxBodyBytes);
    if (!ended)
        p.payload = std::unexpected(std::move(ended.error()));
    else if (!*ended)
        p.payload = std::unexpected(body_too_large_text());
    else
        p.payload = read_payload(p.content_type, std::move(p.bytes));
}

struct ReadJob {
    std::shared_ptr<Channel> channel;
    std::shared_ptr<PendingCall> pending;
};

void read_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
    finish_reading(*static_cast<ReadJob*>(data)->pending);
    g_task_return_boolean(task, TRUE);
}

void read_finished(GObject*, GAsyncResult* result, gpointer) {
    auto* job = static_cast<ReadJob*>(g_task_get_task_data(G_TASK(result)));
    job->pending->ready = true;
    dispatch_ready(*job->channel);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& shared = *static_cast<std::shared_ptr<Channel>*>(data);
    Channel& channel = *shared;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    std::string origin = header(headers, "Origin");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) == "OPTIONS") {
        finish(request, origin, 204, "", true);
        return;
    }
    std::string command = call_command(request);
    const std::string token = header(headers, std::string(kCallTokenHeader).c_str());
    Reply reply = make_reply(request, origin, command);
    auto shell = channel.shell.lock();
    WindowEntry* window =
        shell ? shell->find_window_by_view(webkit_uri_scheme_request_get_web_view(request))
              : nullptr;
    if (!window) return reply(std::unexpected(config::not_allowed_text(command)));
    // Who calls is decided from the address and headers alone; a refused call's body is never
    // touched.
    auto grant = shell->check_access(command, window->label(), origin);
    if (!grant) return reply(std::unexpected(std::move(grant.error())));
    if (token != shell->call_token())
        return reply(std::unexpected(not_through_page_api_text(command)));

    PendingCall arrived;
    arrived.call = IncomingCall{std::move(command), Payload{}, window->label(), std::move(origin),
                                std::move(reply)};
    arrived.grant = std::move(*grant);
    arrived.content_type = header(headers, "Content-Type");
    arrived.body.reset(webkit_uri_scheme_request_get_http_body(request));

    auto head = read_body(arrived.body.get(), arrived.bytes, kInlineBytes);
    if (!head || *head) {
        arrived.payload = head ? read_payload(arrived.content_type, std::move(arrived.bytes))
                               : std::unexpected(std::move(head.error()));
        arrived.ready = true;
        if (channel.queue.empty()) return dispatch_one(channel, arrived);
        channel.queue.push_back(std::make_shared<PendingCall>(std::move(arrived)));
        return dispatch_ready(channel);
    }
    auto pending = std::make_shared<PendingCall>(std::move(arrived));
    channel.queue.push_back(pending);
    GTask* task = g_task_new(nullptr, nullptr, read_finished, nullptr);
    g_task_set_task_data(task, new ReadJob{shared, std::move(pending)},
                         [](gpointer p) { delete static_cast<ReadJob*>(p); });
    g_task_run_in_thread(task, read_on_worker);
    g_object_unref(task);
}

}  // namespace

ChannelAnswer channel_answer(Answer answer) {
    if (answer) return {200, std::move(*answer)};
    return {kErrorStatus, nlohmann::json(answer.error())
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

bool json_depth_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            case '"':
                for (++i; i < text.size() && text[i] != '"'; ++i) {
                    if (text[i] == '\\') ++i;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

std::expected<Payload, std::string> read_payload(std::string_view content_type, std::string body) {
    if (body.size() > kMaxBodyBytes) return std::unexpected(body_too_large_text());
    // The page API sends a call without arguments bare: no body, no type.
    if (content_type.empty() && body.empty()) return Payload(nlohmann::json::object());
    if (!is_json_type(content_type)) return Payload(RawBytes{std::move(body)});
    if (body.empty()) return Payload(nlohmann::json());
    // The project's reader is several times faster than nlohmann's, and keeps the text of large
    // members for the record readers; what it refuses (including values nested deeper than it
    // reads) is parsed again below for nlohmann's message.
    if (auto fast = support::json::Document::read(std::move(body)))
        return Payload(std::move(*fast));
    // Deeper values would overflow the stack wherever they are copied or written.
    if (!json_depth_within(body, kMaxJsonDepth))
        return std::unexpected(
            fmt::format("invalid JSON payload: nested deeper than {} levels", kMaxJsonDepth));
    try {
        return Payload(nlohmann::json::parse(body));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(fmt::format("invalid JSON payload: {}", e.what()));
    }
}

std::string body_too_large_text() {
    return fmt::format("the request body is larger than the limit of {} MiB", kMaxBodyBytes >> 20);
}

std::string not_through_page_api_text(std::string_view command) {
    return fmt::format("Command {} was not sent through window.murmelix.invoke", command);
}

void register_command_channel(WebKitWebContext* context, std::weak_ptr<ShellRuntime> shell) {
    webkit_web_context_register_uri_scheme(
        context, std::string(kIpcScheme).c_str(), on_request,
        new std::shared_ptr<Channel>(new Channel{std::move(shell), {}}),
        [](gpointer p) { delete static_cast<std::shared_ptr<Channel>*>(p); });
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), std::string(kIpcScheme).c_str());
}

}  // namespace murmelix::shell
