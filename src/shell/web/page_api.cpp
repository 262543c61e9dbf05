/*
 * Builds the JavaScript that runs inside the page: a bootstrap at document start, and later one
 * script per batch of events. The bootstrap is a closure that holds the token and the handler map.
 * Its invoke turns arguments into text or bytes, posts them with the token and settles its promise
 * by the answer's status. Its listen files the handler under a number and sends that number to the
 * shell; delivery_entry and delivery_script carry such numbers back, and the page's deliver looks
 * them up and calls the handlers. Events reach a page only where the bootstrap has defined the
 * deliver function.
 */
#include "shell/web/page_api.hpp"

#include <nlohmann/json.hpp>

namespace murmelix::shell {

namespace {

// Kept small and dependency-free: it runs before any page script, so the functions it keeps
// are the page's untouched built-ins, and it calls no method a page could replace later (the
// answer's Response and the fetch's options never reach page code; the options have no
// prototype, so no getter a page puts on Object.prototype can add a body). Blobs and Files go as
// their bytes: WebKit cannot hand a Blob body to the shell.
constexpr std::string_view kScript = R"JS((function (token, origins, tokenHeader) {
  'use strict';
  if (window.murmelix || !origins.includes(location.origin)) return;
  const realFetch = window.fetch.bind(window);
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const responseText = Response.prototype.text;
  const responseOk = Object.getOwnPropertyDescriptor(Response.prototype, 'ok').get;
  const create = Object.create;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const encode = encodeURIComponent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const bufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const blobSize = Object.getOwnPropertyDescriptor(Blob.prototype, 'size').get;
  const blobBytes = Blob.prototype.arrayBuffer;
  const formHas = FormData.prototype.has;
  const getPrototypeOf = Object.getPrototypeOf;
  const objectProto = Object.prototype;
  const isArray = Array.isArray;
  const handlers = new Map();
  let nextHandler = 1;

  // fn.call(self, a, b) without Function.prototype.call, which a page can replace.
  function call(fn, self, a, b) { return apply(fn, self, [a, b]); }

  function is(check, value) {
    try { call(check, value, ''); return true; } catch (e) { return false; }
  }

  // Plain values (the usual arguments) become JSON at once, without the Blob checks.
  function plain(args) {
    if (args === null || typeof args !== 'object') return true;
    const proto = getPrototypeOf(args);
    return proto === objectProto || proto === null || isArray(args);
  }

  function jsonBody(args) {
    const text = stringify(args);
    return [typeof text === 'string' ? text : 'null', 'application/json'];
  }

  async function bodyOf(args) {
    if (is(blobSize, args)) {
      const bytes = await call(blobBytes, args);
      if (!is(bufferLength, bytes)) throw 'the Blob could not be read';
      return [bytes, 'application/octet-stream'];
    }
    if (is(formHas, args)) throw 'FormData cannot be sent: pass an object or bytes';
    if (is(bufferLength, args) || isView(args)) return [args, 'application/octet-stream'];
    return jsonBody(args);
  }

  function answerOf(response) {
    const ok = call(responseOk, response);
    return call(then, call(responseText, response), function (text) {
      let value = null;
      if (text.length) {
        try { value = parse(text); } catch (e) { value = text; }
      }
      if (ok) return value;
      throw value;
    });
  }

  // The fetch options, of nothing but own members; a body is only ever text or bytes.
  function options(body, type) {
    const headers = create(null);
    headers[tokenHeader] = token;
    const out = create(null);
    out.method = 'POST';
    out.headers = headers;
    if (body === undefined) return out;
    if (typeof body !== 'string' && !is(bufferLength, body) && !isView(body))
      throw 'the arguments could not be sent';
    headers['Content-Type'] = type;
    out.body = body;
    return out;
  }

  function send(command, body, type) {
    return call(then, realFetch('ipc://localhost/' + encode(command), options(body, type)), answerOf);
  }

  function invoke(command, args) {
    try {
      if (args === undefined) return send(command);
      if (plain(args)) {
        const body = jsonBody(args);
        // An empty object means what a bare call means (the shell reads one as {}), and costs
        // no body.
        if (body[0] === '{}') return send(command);
        return send(command, body[0], body[1]);
      }
    } catch (e) {
      return Promise.reject(e);
    }
    return call(then, bodyOf(args), function (body) { return send(command, body[0], body[1]); });
  }

  function listen(event, handler) {
    const id = nextHandler++;
    call(mapSet, handlers, id, handler);
    return apply(then, invoke('plugin:event|listen', { event: event, handler: id }), [function (eventId) {
      return function unlisten() {
        call(mapDelete, handlers, id);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
      };
    }, function (error) {
      call(mapDelete, handlers, id);
      throw error;
    }]);
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function rethrow(e) { setTimeout(function () { throw e; }); }

  // The batch is [[event, payload as JSON text, handler ids], ...], in the order emitted.
  function deliver(batchText) {
    const batch = parse(batchText);
    for (let k = 0; k < batch.length; ++k) {
      const event = batch[k][0], ids = batch[k][2];
      let payload;
      try { payload = parse(batch[k][1]); } catch (e) { rethrow(e); continue; }
      for (let i = 0; i < ids.length; ++i) {
        const id = ids[i];
        const handler = call(mapGet, handlers, id);
        if (!handler) continue;
        try { handler({ event: event, id: id, payload: payload }); }
        catch (e) { rethrow(e); }
      }
    }
  }

  Object.defineProperty(window, '__murmelixDeliver', { value: deliver });
  Object.defineProperty(window, 'murmelix', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit })
  });
}))JS";

}  // namespace

std::string page_api_script(std::string_view token, const std::vector<std::string>& origins) {
    // A braced list becomes a JSON object only when every element is a pair that starts with a
    // string; this one becomes an array, whose order must follow the parameters of the function in
    // kScript.
    const nlohmann::json args = {std::string(token), origins, std::string(kCallTokenHeader)};
    // With the third argument true the text is pure ASCII, and `replace` turns invalid UTF-8 into
    // U+FFFD where dump would otherwise throw.
    const std::string text = args.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // `text` is "[token,origins,header]"; spread it into the call.
    return std::string(kScript) + "(..." + text + ");\n";
}

// The page calls the handlers in the order of `ids` and skips a number it no longer knows, so an
// event already under way when unlisten runs does no harm. A payload that isn't valid JSON costs
// only its own entry: the page rethrows the error from a timer and goes on with the next one.
std::string delivery_entry(std::string_view event, std::string_view payload_json,
                           const std::vector<std::uint64_t>& ids) {
    // The payload goes in as a string, not as parsed JSON. Event "tick" with payload {"n":1} and
    // ids 3 and 4 gives ,["tick","{\"n\":1}",[3,4]] with the leading comma. Non-ASCII text can
    // stay as it is, because delivery_script escapes the whole batch again.
    const nlohmann::json entry = {std::string(event), std::string(payload_json), ids};
    // Each entry starts with its separator; delivery_script drops the first.
    return "," + entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Two joined entries ",[a],[b]" become "[[a],[b]]". Empty `entries` give "[]", over which the
// page's loop does nothing.
std::string delivery_script(std::string_view entries) {
    if (entries.starts_with(',')) entries.remove_prefix(1);
    std::string batch;
    // The two extra bytes are the brackets.
    batch.reserve(entries.size() + 2);
    // The parentheses matter: they make a JSON string of the batch, while braces could wrap it in
    // an array. dump adds the surrounding quotes, so the literal goes into the call as it is.
    batch.append("[").append(entries).append("]");
    // Escaped once more, to every non-ASCII character: a string literal that nothing ends early.
    const std::string literal = nlohmann::json(std::move(batch))
                                    .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // The guard turns the script into a no-op in a page where the bootstrap defined nothing,
    // instead of raising a TypeError there.
    return "window.__murmelixDeliver && window.__murmelixDeliver(" + literal + ");";
}

}  // namespace murmelix::shell
