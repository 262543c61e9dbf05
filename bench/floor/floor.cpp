// The floor that scripts/bench measures the program against: a bare GTK 3 window with a WebKitGTK
// 4.1 view, a CORS-enabled `ipc` scheme and a page API of the program's shape (invoke, listen,
// emit), and nothing else: no access check, no dispatcher, no plugins, no backend. It runs the
// same benchmark page; every command answers from memory on the main thread. Its invoke sends
// every call with a JSON body, as the plain form of that API would: the program sends a call
// without arguments bare, and the small-call figures show what that saves.
//
// usage: bench_floor FIRST_URL [NEXT_URL]
//   loads FIRST_URL, and NEXT_URL once the first page has finished loading (as the program sends
//   its window on to the backend). Ends when the window is closed or on SIGTERM.
//
// Commands: "write_autosave" keeps the body, "read_autosave" answers the kept `data` as a JSON
// string, "emit" answers null and delivers {event, payload} to the page; any other answers 8001.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace {

// An empty answer resolves to null, JSON to its value, other text to itself; a status outside 200
// to 299 rejects with that value, so read_autosave's 400 reaches the page as the string "no
// autosave". The two properties set on window are neither writable nor configurable: a second run
// in the same document would throw on defining them again, hence the early return.
constexpr std::string_view kPageApi = R"JS((function () {
  'use strict';
  if (window.murmelix) return;
  const handlers = new Map();
  let nextHandler = 1;

  function invoke(command, args) {
    return fetch('ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST', body: JSON.stringify(args === undefined ? {} : args),
      headers: { 'Content-Type': 'application/json' }
    }).then(function (response) {
      return response.text().then(function (text) {
        let value = null;
        if (text.length) {
          try { value = JSON.parse(text); } catch (e) { value = text; }
        }
        if (response.ok) return value;
        throw value;
      });
    });
  }

  function listen(event, handler) {
    const id = nextHandler++;
    handlers.set(id, { event: event, handler: handler });
    return Promise.resolve(function unlisten() { handlers.delete(id); });
  }

  function emit(event, payload) {
    return invoke('emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function deliver(event, payloadText) {
    const payload = JSON.parse(payloadText);
    for (const [id, h] of handlers) {
      if (h.event === event) h.handler({ event: event, id: id, payload: payload });
    }
  }

  Object.defineProperty(window, '__floorDeliver', { value: deliver });
  Object.defineProperty(window, 'murmelix', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit })
  });
})();
)JS";

// Eight bytes, compared exactly. JSON.stringify in invoke writes no space after the colon; a body
// that had one would not be recognised by read_autosave.
constexpr std::string_view kDataPrefix = R"({"data":)";

// One instance lives on main's stack and reaches the callbacks as a plain pointer. It outlives
// gtk_main, within which they run. The autosave field owns one reference, dropped when a new body
// replaces it or when main ends.
struct Floor {
    WebKitWebView* view = nullptr;
    std::string next_url;
    GBytes* autosave = nullptr;  // the last write_autosave body
};

// The stream takes its own reference on the body, so the caller still has to drop the one it
// holds. The sender's origin is repeated in the answer, or "*" when there was none; without that
// header the page's fetch could not read the answer.
void finish(WebKitURISchemeRequest* request, const char* origin, int status, GBytes* body,
            bool preflight = false) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    if (!preflight) webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin ? origin : "*");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // A cross-origin POST with a JSON content type is preceded by an OPTIONS request, and is sent
    // only if the method and the header are allowed here. The engine may reuse this permission for
    // up to 600 seconds.
    if (preflight) {
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
        soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    }
    // The response takes over the headers, so they are not freed here, unlike the response and the
    // stream below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, const char* origin, int status,
                 std::string_view text) {
    GBytes* body = g_bytes_new(text.data(), text.size());
    finish(request, origin, status, body);
    g_bytes_unref(body);
}

// Gives back bytes that the caller must unref; a request without a body stream gives empty bytes,
// not null. A count of 0 (the end) and a negative one (an error) both stop the loop, and what was
// read before is kept.
GBytes* read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    GByteArray* out = g_byte_array_new();
    if (stream) {
        guint8 buffer[65536];
        for (;;) {
            const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
            if (n <= 0) break;
            g_byte_array_append(out, buffer, static_cast<guint>(n));
        }
        g_object_unref(stream);
    }
    return g_byte_array_free_to_bytes(out);
}

// Undoes encodeURIComponent: /plugin%3Afs%7Cread_text_file becomes plugin:fs|read_text_file. A
// broken escape such as %zz makes the decoder return null, which gives the empty name and so the
// answer for any other command.
std::string command_of(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path) return "";
    if (*path == '/') ++path;
    char* decoded = g_uri_unescape_string(path, nullptr);
    std::string command = decoded ? decoded : "";
    g_free(decoded);
    return command;
}

// The payload travels as text inside an array that the script spreads into two arguments. An event
// "tick" with payload {"n":1} becomes window.__floorDeliver(...["tick","{\"n\":1}"]); and the page
// parses the second argument. Because dump does the quoting, quotes in a name or payload cannot
// end the string early.
void deliver(Floor& floor, GBytes* body) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    // With exceptions switched off, malformed input gives a discarded value, which is no object,
    // so the next line drops it. The caller has already been answered by then.
    const auto args = nlohmann::json::parse(data, data + size, nullptr, false);
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) return;
    const nlohmann::json call = {args["event"],
                                 args.contains("payload") ? args["payload"].dump() : "null"};
    const std::string script = "window.__floorDeliver(..." + call.dump() + ");";
    webkit_web_view_evaluate_javascript(floor.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& floor = *static_cast<Floor*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "OPTIONS") == 0) {
        GBytes* empty = g_bytes_new(nullptr, 0);
        finish(request, origin, 204, empty, true);
        g_bytes_unref(empty);
        return;
    }
    const std::string command = command_of(request);
    GBytes* body = read_body(request);
    if (command == "write_autosave") {
        if (floor.autosave) g_bytes_unref(floor.autosave);
        // This second reference keeps the body alive past the unref at the end of the function.
        floor.autosave = g_bytes_ref(body);
        finish_text(request, origin, 200, "null");
    } else if (command == "read_autosave") {
        // The body was {"data":<JSON string>}: the answer is that string, handed over uncopied.
        gsize size = 0;
        const auto* kept =
            floor.autosave ? static_cast<const char*>(g_bytes_get_data(floor.autosave, &size)) : "";
        const std::string_view text(kept, size);
        // A text that passes both tests has at least nine bytes, since the prefix ends in a colon
        // and not a brace, so the length computed below cannot wrap around. With nothing kept the
        // size is 0 and the test fails.
        if (!text.starts_with(kDataPrefix) || !text.ends_with('}')) {
            finish_text(request, origin, 400, "\"no autosave\"");
        } else {
            // For {"data":"ab"}, 13 bytes, the slice starts at 8 and has 13 - 8 - 1 = 4 bytes:
            // "ab" with its quotes. It holds a reference on the whole body, so a later
            // write_autosave cannot free the bytes under an answer still being read.
            GBytes* answer = g_bytes_new_from_bytes(floor.autosave, kDataPrefix.size(),
                                                    size - kDataPrefix.size() - 1);
            finish(request, origin, 200, answer);
            g_bytes_unref(answer);
        }
    } else if (command == "emit") {
        finish_text(request, origin, 200, "null");
        deliver(floor, body);
    } else {
        finish_text(request, origin, 200, "8001");
    }
    g_bytes_unref(body);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& floor = *static_cast<Floor*>(data);
    if (event != WEBKIT_LOAD_FINISHED || floor.next_url.empty()) return;
    const std::string next = std::move(floor.next_url);
    // A moved-from string has no promised content, so it is emptied explicitly; a leftover address
    // would be loaded again when the next page finished.
    floor.next_url.clear();
    webkit_web_view_load_uri(view, next.c_str());
}

// GLib calls this from the main loop and not inside the signal handler itself, so calling GTK is
// allowed here. gtk_main then returns and main goes on to its clean-up.
gboolean on_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr("usage: %s FIRST_URL [NEXT_URL]\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    Floor floor;
    if (argc > 2) floor.next_url = argv[2];

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "ipc", on_request, &floor, nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), "ipc");
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::string script(kPageApi);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Murmelix floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    // Both properties can be set only while the view is being constructed, hence g_object_new with
    // the two together.
    floor.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", manager, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(floor.view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Connected before the first load starts, so that its finish cannot be missed.
    g_signal_connect(floor.view, "load-changed", G_CALLBACK(on_load_changed), &floor);
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
    g_unix_signal_add(SIGINT, on_signal, nullptr);

    webkit_web_view_load_uri(floor.view, argv[1]);
    gtk_widget_show_all(window);
    gtk_main();

    if (floor.autosave) g_bytes_unref(floor.autosave);
    g_object_unref(manager);
    g_object_unref(context);
    return 0;
}
