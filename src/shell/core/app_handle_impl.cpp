/*
 * Carries calls made on any thread over to the shell's runtime on the main thread. Each forwarded
 * call copies its text arguments into a closure, which locks a weak pointer to the runtime when it
 * runs and does nothing to the runtime if that is gone. Where the caller needs an outcome, a
 * shared promise brings it back across the threads. The state store belongs to the handle itself
 * and is returned without a hop.
 */
#include "shell/core/app_handle_impl.hpp"

#include <chrono>
#include <future>

#include "shell/core/main_thread.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {

namespace {

class ShellApp final : public AppHandle {
  public:
    explicit ShellApp(std::weak_ptr<ShellRuntime> shell) : shell_(std::move(shell)) {}

    void emit(std::string_view event, std::string payload_json) override {
        run_on_main(
            [shell = shell_, event = std::string(event), payload = std::move(payload_json)] {
                if (auto s = shell.lock()) s->emit(event, payload);
            });
    }

    void emit_to(std::string_view label, std::string_view event,
                 std::string payload_json) override {
        run_on_main([shell = shell_, label = std::string(label), event = std::string(event),
                     payload = std::move(payload_json)] {
            if (auto s = shell.lock()) s->emit(event, payload, label);
        });
    }

    bool has_window(std::string_view label) override {
        auto answer = std::make_shared<std::promise<bool>>();
        auto found = answer->get_future();
        // On the main thread this runs in place, so the promise is already set when get() is
        // called and the wait cannot block the loop it depends on. A runtime that is gone answers
        // false.
        run_on_main([shell = shell_, label = std::string(label), answer] {
            auto s = shell.lock();
            answer->set_value(s && s->has_window(label));
        });
        try {
            return found.get();
        } catch (const std::future_error&) {
            return false;  // the main loop dropped the question: it is shutting down
        }
    }

    void eval_script(std::string_view label, std::string script) override {
        run_on_main([shell = shell_, label = std::string(label), script = std::move(script)] {
            if (auto s = shell.lock()) s->eval_script(label, script);
        });
    }

    void navigate(std::string_view label, std::string url) override {
        run_on_main([shell = shell_, label = std::string(label), url = std::move(url)] {
            if (auto s = shell.lock()) s->navigate(label, url);
        });
    }

    void trust_backend(std::uint16_t port, std::string cookie_name,
                       std::string cookie_value) override {
        auto placed = std::make_shared<std::promise<void>>();
        auto done = placed->get_future();
        // Waiting on the main thread would hold up the very loop that runs queued tasks, so a
        // caller there returns without knowing whether the callback has come.
        const bool wait = !on_main_thread();
        run_on_main([shell = shell_, port, name = std::move(cookie_name),
                     value = std::move(cookie_value), placed] {
            auto s = shell.lock();
            // Releases a waiting caller at once instead of leaving it to the timeout.
            if (!s) return placed->set_value();
            s->trust_backend(port, name, value, [placed] { placed->set_value(); });
        });
        if (!wait) return;
        // A main loop that is shutting down drops the question; the wait is bounded anyway.
        (void)done.wait_for(std::chrono::seconds(5));
    }

    StateStore& state() override { return state_; }

  private:
    std::weak_ptr<ShellRuntime> shell_;
    StateStore state_;
};

}  // namespace

AppPtr make_app_handle(std::weak_ptr<ShellRuntime> shell) {
    return std::make_shared<ShellApp>(std::move(shell));
}

}  // namespace murmelix::shell
