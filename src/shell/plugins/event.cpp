// plugin:event — the event bus between pages and the program: listen, unlisten, emit to every
// listening page, emit to one window's page.
#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {

namespace {

// The replace handler turns invalid UTF-8 into the replacement character, where the default dump
// would throw in the middle of an emit.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void listen(ShellRuntime& s, PluginCall& c) {
    auto event = op_args::req_string(c, "event");
    if (!event) return fail(c, event.error());
    auto handler = op_args::req_u64(c, "handler");
    if (!handler) return fail(c, handler.error());
    // The answer is the id the bus gives this listener. The page hands it back as `eventId` to
    // unlisten.
    answer(c, s.events().listen(c.window_label, *event, *handler));
}

// The label comes from the call and not from an argument, so the page names only the event and the
// id, and the bus gets the same label that listen gave it.
void unlisten(ShellRuntime& s, PluginCall& c) {
    auto event = op_args::req_string(c, "event");
    if (!event) return fail(c, event.error());
    auto id = op_args::req_u64(c, "eventId");
    if (!id) return fail(c, id.error());
    s.events().unlisten(c.window_label, *event, *id);
    answer(c, nullptr);
}

void emit(ShellRuntime& s, PluginCall& c) {
    auto event = op_args::req_string(c, "event");
    if (!event) return fail(c, event.error());
    auto payload = op_args::any(c, "payload");
    if (!payload) return fail(c, payload.error());
    // The call is answered before the event goes out, so the answer says that the arguments were
    // accepted and nothing about delivery to listeners.
    answer(c, nullptr);
    s.emit(*event, json_text(*payload));
}

// The target is a window label, or an object carrying one under "label".
void emit_to(ShellRuntime& s, PluginCall& c) {
    auto target = op_args::any(c, "target");
    if (!target) return fail(c, target.error());
    std::string label;
    // Both "main" and {"label": "main"} give the label main. Other shapes are refused before the
    // event and payload are read.
    if (target->is_string()) {
        label = target->get<std::string>();
    } else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
        label = (*target)["label"].get<std::string>();
    } else {
        return fail(c, "invalid args `target` for command `emit_to`: expected a window label");
    }
    auto event = op_args::req_string(c, "event");
    if (!event) return fail(c, event.error());
    auto payload = op_args::any(c, "payload");
    if (!payload) return fail(c, payload.error());
    answer(c, nullptr);
    // The extra label is the only difference from emit, which calls the same function without one.
    s.emit(*event, json_text(*payload), label);
}

}  // namespace

Plugin event_plugin() {
    return {"event",
            {{"listen", listen}, {"unlisten", unlisten}, {"emit", emit}, {"emit_to", emit_to}}};
}

}  // namespace murmelix::shell
