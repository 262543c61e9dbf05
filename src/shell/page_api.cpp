#include "shell/page_api.hpp"

#include <nlohmann/json.hpp>

namespace murmelix::shell {

namespace {

// Kept small and dependency-free: it runs before any page script.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.murmelix) return;
  const handlers = new Map();
  let nextHandler = 1;

  function invoke(command, args) {
    let body;
    const headers = {};
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['Content-Type'] = 'application/json';
    }
    return fetch('ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST', body: body, headers: headers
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
    handlers.set(id, handler);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function (eventId) {
      return function unlisten() {
        handlers.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    }, function (error) {
      handlers.delete(id);
      throw error;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function deliver(event, payloadText, ids) {
    const payload = JSON.parse(payloadText);
    for (const id of ids) {
      const handler = handlers.get(id);
      if (!handler) continue;
      try { handler({ event: event, id: id, payload: payload }); }
      catch (e) { setTimeout(function () { throw e; }); }
    }
  }

  Object.defineProperty(window, '__murmelixDeliver', { value: deliver });
  Object.defineProperty(window, 'murmelix', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit })
  });
})();
)JS";

}  // namespace

std::string_view page_api_script() { return kScript; }

// The payload is encoded a second time, as a string: event "menu-event" with payload {"id":"a"}
// for handler 3 gives (...["menu-event","{\"id\":\"a\"}",[3]]). It must be valid JSON text, since
// deliver() parses it before running a handler. The test in front of the call makes the script do
// nothing in a page where page_api_script() defined nothing.
std::string delivery_script(std::string_view event, std::string_view payload_json,
                            const std::vector<std::uint64_t>& ids) {
    const nlohmann::json args = {std::string(event), std::string(payload_json), ids};
    const std::string text = args.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // `text` is "[event,payload,ids]"; spread it into the call.
    return "window.__murmelixDeliver && window.__murmelixDeliver(..." + text + ");";
}

}  // namespace murmelix::shell
