// What the core sees of the desktop shell: the application handle (events, scripts in a
// window's web view, its navigation, the state store) and the shape of one command call. No GTK
// here, so core modules include this header without linking the shell; tests implement
// AppHandle themselves.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>

#include "support/json/document.hpp"

namespace murmelix::shell {

// Typed records kept for the application's lifetime, one per type. Guarded by its own mutex,
// so any thread may use it; take() hands the record out (dropping it is the caller's affair).
class StateStore {
  public:
    template <class T>
    void put(T value) {
        std::lock_guard lock(mutex_);
        items_.insert_or_assign(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> take() {
        std::lock_guard lock(mutex_);
        auto it = items_.find(std::type_index(typeid(T)));
        if (it == items_.end()) return nullptr;
        auto value = std::static_pointer_cast<T>(it->second);
        items_.erase(it);
        return value;
    }
    template <class T>
    bool has() {
        std::lock_guard lock(mutex_);
        return items_.contains(std::type_index(typeid(T)));
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Sends `event` with the JSON text `payload_json` to every page. Any thread.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Sends `event` to the pages of the window `label` only. Any thread.
    virtual void emit_to(std::string_view label, std::string_view event,
                         std::string payload_json) = 0;
    // Whether a window with a web view has the label `label`. Any thread; off the main thread it
    // waits for the main loop to answer.
    virtual bool has_window(std::string_view label) = 0;
    // Runs `script` in the web view of the window `label`; nothing happens when no window has
    // that label (for instance after it was closed). Any thread; the script runs on the main
    // thread.
    virtual void eval_script(std::string_view label, std::string script) = 0;
    // Loads `url` in the web view of the window `label`; nothing happens when no window has that
    // label. Any thread; the load starts on the main thread.
    virtual void navigate(std::string_view label, std::string url) = 0;
    // Trusts the backend on http://127.0.0.1:`port` once it proved to be the program's own:
    // its pages get window.murmelix from then on, and the windows send it the cookie
    // `cookie_name`=`cookie_value` (HttpOnly, SameSite=Strict). Any thread; off the main thread
    // it returns once the cookie is in place.
    virtual void trust_backend(std::uint16_t port, std::string cookie_name,
                               std::string cookie_value) = 0;
    virtual StateStore& state() = 0;
};

using AppPtr = std::shared_ptr<AppHandle>;

// A call's payload: a JSON document (its generic value through value(), a member's through
// find(key)), or the raw bytes of a non-JSON body.
struct RawBytes {
    std::string bytes;
    bool operator==(const RawBytes&) const = default;
};
using Payload = std::variant<support::json::Document, RawBytes>;

// JSON text of the value, or the error message.
using Answer = std::expected<std::string, std::string>;

struct Invoke {
    std::string command;
    Payload payload;
    std::string window_label;
    std::string origin;
    AppPtr app;
    // Answers the call; exactly once, from any thread.
    std::function<void(Answer)> reply;
};

// The error answer of a call whose handler ended with an exception (`what` its description).
inline std::string escaped_exception_text(std::string_view command, std::string_view what) {
    return std::string("Command ").append(command).append(" failed: ").append(what);
}

// True when the handler took the call (and will answer it); false leaves it to the shell.
using InvokeHandler = std::function<bool(Invoke&)>;

}  // namespace murmelix::shell
