/*
 * Takes the process from the instance lock to the shell's exit code. Settings come first, because
 * `.env` may supply both the crash-reporting address and the development switch read afterwards.
 * The shell receives its callbacks in one bundle, and a failure to lock, build the context or
 * start the shell ends in the same refusal with code 1.
 */
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_setup.hpp"
#include "app/commands/dispatch.hpp"
#include "app/startup.hpp"
#include "app/stop_signals.hpp"
#include "app/window_close.hpp"
#include "backend/service.hpp"
#include "config/app_context.hpp"
#include "shell/core/shell.hpp"
#include "support/log.hpp"

namespace murmelix::app {

namespace {

int refuse(const std::string& message) {
    support::log::error(support::log::kApp, "{}", message);
    std::fprintf(stderr, "Murmelix: %s\n", message.c_str());
    return 1;
}

}  // namespace

config::RunMode run_mode() {
    const char* dev = std::getenv("MURMELIX_DEV");
    // Only the exact text "1" selects development; "true" or an empty value means normal mode.
    return dev && std::string_view(dev) == "1" ? config::RunMode::Development
                                               : config::RunMode::Normal;
}

int run() {
    // Held until `run` returns, which is the process's end.
    auto lock = acquire_instance_lock();
    // Refusing here, before anything else is loaded, keeps a second instance from starting any of
    // the later steps.
    if (!lock) return refuse(lock.error());
    load_dotenv();
    start_crash_reporting();

    shell::ShellParts parts;
    parts.plugins = {shell::dialog_plugin(), shell::fs_plugin(), shell::updater_plugin(),
                     shell::log_plugin()};
    parts.on_window_event = handle_window_event;
    parts.invoke_handler = invoke_handler;
    parts.setup = app_setup;
    parts.backend_port = backend::backend_port();

    auto context = config::build_app_context_on_thread(config::AssetTable{}, run_mode());
    if (!context) return refuse(context.error());

    stop_on_signals();
    auto code = shell::run_shell(std::move(*context), std::move(parts));
    if (!code) return refuse("the shell could not start: " + code.error());
    return *code;
}

}  // namespace murmelix::app
