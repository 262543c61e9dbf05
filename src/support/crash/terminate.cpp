// std::terminate: the current exception is reported synchronously before the process aborts.
// A report that cannot be sent is left in the report directory for the next start.
#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "support/crash/detail.hpp"

namespace murmelix::support::crash::detail {
namespace {

std::terminate_handler g_previous = nullptr;
bool g_installed = false;

std::string demangled(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

Report describe_current_exception(const Settings& settings) {
    Report report;
    report.event_id = settings.event_id;
    report.time_ms = now_ms();
    report.mechanism = "terminate";
    report.release = settings.release;
    report.environment = settings.environment;
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        report.type = "std::terminate";
        report.value = "terminate called without an active exception";
        return report;
    }
    report.type = demangled(type->name());
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
        report.value = e.what();
    } catch (...) {
    }
    return report;
}

[[noreturn]] void on_terminate() {
    const Settings* settings = active_settings();
    if (settings != nullptr && claim_fatal()) {
        try {
            const Report report = describe_current_exception(*settings);
            if (!send_report(settings->dsn, report) && !settings->report_dir.empty())
                (void)save_report(report_path(settings->report_dir, report.event_id), report);
        } catch (...) {
            // Out of memory while reporting: the abort below still ends the process.
        }
    }
    // The previous handler prints the usual "terminate called after ..." line; it aborts.
    if (g_previous != nullptr) g_previous();
    std::abort();
}

}  // namespace

void install_terminate_handler() {
    if (g_installed) return;
    g_previous = std::set_terminate(on_terminate);
    g_installed = true;
}

}  // namespace murmelix::support::crash::detail
