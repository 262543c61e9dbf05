// plugin:log — a page's log record, written through the program's logger under the target
// "webview" (or the page's own location when it names one).
#include "support/log.hpp"

#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"

namespace murmelix::shell {

namespace {

// The page's levels: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
support::log::Level level_of(double level) {
    if (level <= 1) return support::log::Level::Trace;
    if (level <= 2) return support::log::Level::Debug;
    if (level <= 3) return support::log::Level::Info;
    if (level <= 4) return support::log::Level::Warn;
    return support::log::Level::Error;
}

void log(ShellRuntime&, PluginCall& c) {
    auto level = op_args::opt_f64(c, "level");
    if (!level) return fail(c, level.error());
    auto message = op_args::req_string(c, "message");
    if (!message) return fail(c, message.error());
    auto location = op_args::opt_string(c, "location");
    if (!location) return fail(c, location.error());
    const std::string target = *location ? "webview:" + **location : "webview";
    support::log::write(target, level_of(level->value_or(3)), *message);
    answer(c, nullptr);
}

}  // namespace

Plugin log_plugin() { return {"log", {{"log", log}}}; }

}  // namespace murmelix::shell
