// Argument reading for the workspace commands; the bodies are in workspace_*.cpp.
#include "app/commands/handlers.hpp"
#include "app/commands/workspace.hpp"

namespace murmelix::app::handlers {

namespace ws = workspace;

// Arguments are read before the body runs, and the first one that fails, in the order message,
// stack, componentStack, decides the error. The returned callable holds its own values, so it does
// not depend on `args` when it is run later.
Prepared log_error(const Args& args, const shell::AppPtr&) {
    auto message = args.text("message");
    if (!message) return std::unexpected(message.error());
    auto stack = args.text("stack");
    if (!stack) return std::unexpected(stack.error());
    auto component = args.text("componentStack");
    if (!component) return std::unexpected(component.error());
    return [m = *message, s = *stack, c = *component] { return ws::log_error(m, s, c); };
}

// With no arguments to read, the body itself serves as the callable, and preparing it cannot fail.
Prepared read_autosave(const Args&, const shell::AppPtr&) { return ws::read_autosave; }

Prepared write_autosave(const Args& args, const shell::AppPtr&) {
    // A whole document, written from the payload without a copy.
    auto data = args.text_view("data");
    if (!data) return std::unexpected(data.error());
    // Only the view is captured, so the payload behind it must outlive the call of this callable.
    // Running it after the payload is gone would read freed memory.
    return [data = *data] { return ws::write_autosave(data); };
}

Prepared delete_autosave(const Args&, const shell::AppPtr&) { return ws::delete_autosave; }

Prepared get_projects_directory(const Args&, const shell::AppPtr&) {
    return ws::get_projects_directory;
}

// Only the presence and type of the argument are settled here; whether the path names a directory
// is found out when the body runs.
Prepared read_directory(const Args& args, const shell::AppPtr&) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    return [path = *path] { return ws::read_directory(path); };
}

Prepared ensure_demo_file(const Args&, const shell::AppPtr&) { return ws::ensure_demo_file; }

Prepared get_align_setting(const Args&, const shell::AppPtr&) { return ws::get_align_setting; }

// The flag is captured by value, and a failed read stops the command before the marker file is
// touched.
Prepared set_align_setting(const Args& args, const shell::AppPtr&) {
    auto enabled = args.flag("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    return [enabled = *enabled] { return ws::set_align_setting(enabled); };
}

Prepared encrypt_string(const Args& args, const shell::AppPtr&) {
    auto data = args.text("data");
    if (!data) return std::unexpected(data.error());
    return [data = *data] { return ws::encrypt_string(data); };
}

// Malformed hexadecimal is not an argument error: it passes here and is answered by the body.
Prepared decrypt_string(const Args& args, const shell::AppPtr&) {
    auto encrypted = args.text("encrypted");
    if (!encrypted) return std::unexpected(encrypted.error());
    return [encrypted = *encrypted] { return ws::decrypt_string(encrypted); };
}

}  // namespace murmelix::app::handlers
