#include "shell/core/app_handle_impl.hpp"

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
