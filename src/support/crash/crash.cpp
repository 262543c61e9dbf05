// Setting the client up: the address is checked first, so a disabled client touches nothing.
#include <atomic>

#include "support/crash/detail.hpp"
#include "support/log.hpp"

namespace murmelix::support::crash {
namespace detail {
namespace {
// Replaced settings are never freed: a handler on another thread may still be reading them.
std::atomic<const Settings*> g_settings{nullptr};
}  // namespace

const Settings* active_settings() { return g_settings.load(); }

}  // namespace detail

bool init(const Options& options) {
    auto dsn = parse_dsn(options.dsn);
    if (!dsn) {
        detail::disarm_signal_handlers();
        detail::g_settings.store(nullptr);
        // The reason only: the address itself holds the key.
        if (!options.dsn.empty()) log::warn(log::kApp, "Crash reporting disabled: {}", dsn.error());
        return false;
    }

    auto* settings = new detail::Settings{*dsn, options.release, options.environment,
                                          detail::new_event_id(), options.report_dir};
    detail::g_settings.store(settings);
    detail::install_terminate_handler();

    std::error_code ec;
    if (!options.report_dir.empty()) std::filesystem::create_directories(options.report_dir, ec);
    if (options.report_dir.empty() || ec) {
        detail::disarm_signal_handlers();
        log::warn(log::kApp,
                  "Crash reports of fatal signals cannot be kept: no usable report directory");
        return true;
    }
    if (!detail::install_signal_handlers(
            detail::report_path(options.report_dir, settings->event_id),
            detail::signal_report_prefix(*settings)))
        log::warn(log::kApp, "Crash reports of fatal signals cannot be kept: report path too long");
    detail::send_pending(*dsn, options.report_dir);
    return true;
}

}  // namespace murmelix::support::crash
