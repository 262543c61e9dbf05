// plugin:updater — check, download, install and download_and_install, over the configured
// release manifest and signing key. The work runs on the blocking pool; the pending release and
// the verified download are resources of the page (their ids come back with each answer).
#include "updater/updater.hpp"

#include <fmt/format.h>

#include "config/app_context.hpp"
#include "shell/core/main_thread.hpp"
#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"
#include "support/runtime.hpp"

namespace murmelix::shell {

namespace {

std::expected<updater::Settings, std::string> settings_of(ShellRuntime& s) {
    if (!s.context()) return std::unexpected("the updater has no configuration");
    return updater::settings_from_config(s.context()->config);
}

// Runs `work` off the main thread, then `done` with its result back on the main thread. An
// exception escaping `work` is the error of the call `c`.
template <class R>
void off_main(ShellRuntime& s, const PluginCall& c, std::function<R()> work,
              std::function<void(ShellRuntime&, R)> done) {
    std::weak_ptr<ShellRuntime> weak = s.weak_from_this();
    support::runtime::spawn_blocking_raw(
        [weak, command = c.command, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<R>(guarded(command, work));
            run_on_main([weak, result, done = std::move(done)] {
                if (auto shell = weak.lock()) done(*shell, std::move(*result));
            });
        });
}

template <class T>
std::expected<std::shared_ptr<T>, std::string> resource(ShellRuntime& s, PluginCall& c) {
    return s.resources().find<T>(op_args::req_u64(c, "rid"));
}

using CheckResult = std::expected<std::optional<updater::Release>, std::string>;
using DownloadResult = std::expected<updater::Download, std::string>;
using InstallResult = std::expected<void, std::string>;

// null when no newer version is offered, else the release with "rid" for the next steps.
void check(ShellRuntime& s, PluginCall& c) {
    auto settings = settings_of(s);
    if (!settings) return fail(c, settings.error());
    off_main<CheckResult>(
        s, c, [settings = *settings] { return updater::check(settings); },
        [reply = c.reply](ShellRuntime& shell, CheckResult result) {
            if (!result) return reply(std::unexpected(result.error()));
            if (!*result) return reply(std::string("null"));
            nlohmann::json out = (*result)->to_json();
            out["rid"] = shell.resources().add(std::make_shared<updater::Release>(**result));
            reply(out.dump());
        });
}

// Downloads and verifies the release `rid`; answers the id of the verified download.
void download(ShellRuntime& s, PluginCall& c) {
    auto settings = settings_of(s);
    if (!settings) return fail(c, settings.error());
    auto release = resource<updater::Release>(s, c);
    if (!release) return fail(c, release.error());
    off_main<DownloadResult>(
        s, c,
        [settings = *settings, release = *release] {
            return updater::download(settings, *release);
        },
        [reply = c.reply](ShellRuntime& shell, DownloadResult result) {
            if (!result) return reply(std::unexpected(result.error()));
            reply(std::to_string(
                shell.resources().add(std::make_shared<updater::Download>(std::move(*result)))));
        });
}

// Installs the verified download `rid`.
void install(ShellRuntime& s, PluginCall& c) {
    auto settings = settings_of(s);
    if (!settings) return fail(c, settings.error());
    auto download = resource<updater::Download>(s, c);
    if (!download) return fail(c, download.error());
    off_main<InstallResult>(
        s, c,
        [settings = *settings, download = *download] {
            return updater::install(settings, *download);
        },
        [reply = c.reply](ShellRuntime&, InstallResult result) {
            if (!result) return reply(std::unexpected(result.error()));
            reply(std::string("null"));
        });
}

void download_and_install(ShellRuntime& s, PluginCall& c) {
    auto settings = settings_of(s);
    if (!settings) return fail(c, settings.error());
    auto release = resource<updater::Release>(s, c);
    if (!release) return fail(c, release.error());
    off_main<InstallResult>(
        s, c,
        [settings = *settings, release = *release] {
            return updater::download_and_install(settings, *release);
        },
        [reply = c.reply](ShellRuntime&, InstallResult result) {
            if (!result) return reply(std::unexpected(result.error()));
            reply(std::string("null"));
        });
}

}  // namespace

Plugin updater_plugin() {
    return {"updater",
            {{"check", check},
             {"download", download},
             {"install", install},
             {"download_and_install", download_and_install}}};
}

}  // namespace murmelix::shell
