// The per-user feature environment. A shipped runtime of a package install belongs to root, so
// pip cannot write into it; features then go into <app data>/feature-env, a virtual environment
// made by the shipped interpreter (so over its base interpreter and, like the shipped one, with
// the system's packages visible) whose .pth file adds the shipped runtime's own site-packages.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <mutex>

#include "bootstrap/feature_run.hpp"
#include "paths/paths.hpp"
#include "support/io/files.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace murmelix::bootstrap {

namespace fs = std::filesystem;
namespace log = support::log;
namespace process = support::process;

namespace {

// Two feature installs at once must not both make the environment.
std::mutex& feature_env_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Where pip installs for `python` (sysconfig's purelib).
std::expected<fs::path, std::string> site_packages(const fs::path& python) {
    process::Command query;
    query.program = python.native();
    query.args = {"-c", "import sysconfig; print(sysconfig.get_path('purelib'))"};
    query.in.kind = process::Stdio::Null;
    query.out.kind = process::Stdio::Piped;
    query.err.kind = process::Stdio::Piped;
    auto result = process::output(query);
    const auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("cannot ask {} for its site-packages: {}",
                                           support::path_text(python), why));
    };
    if (!result) return failed(result.error());
    if (!result->status.success()) {
        return failed(
            fmt::format("{}: {}", result->status.text(),
                        support::trim_unicode_whitespace(support::lossy_utf8(result->err))));
    }
    std::string_view line = result->out;
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (line.empty() || line.front() != '/') return failed("no absolute path");
    return fs::path(std::string(line));
}

std::expected<void, std::string> make_feature_env(const paths::ShippedRuntime& shipped,
                                                  const fs::path& shipped_site,
                                                  const fs::path& env_dir,
                                                  const fs::path& log_path) {
    const auto failed = [&](std::string_view why) {
        return std::unexpected(fmt::format("cannot make the feature environment {}: {}",
                                           support::path_text(env_dir), why));
    };
    // A half-made environment of an earlier run has no marker and is made afresh.
    std::error_code ec;
    fs::remove_all(env_dir, ec);
    if (ec) return failed(support::os_error_text(ec.value()));
    // With pip (from the interpreter's bundled wheels, offline): the shipped runtime need not
    // have one.
    auto made = run_logged(shipped.interpreter,
                           {"-m", "venv", "--system-site-packages", env_dir.native()}, log_path);
    if (!made) return failed(made.error());
    if (!made->success()) return failed(made->text());
    auto env_site = site_packages(env_dir / "bin" / "python3");
    if (!env_site) return failed(env_site.error());
    auto layered = support::files::write_file(*env_site / "murmelix-shipped-runtime.pth",
                                              shipped_site.native() + "\n", O_TRUNC);
    if (!layered) return failed(layered.error());
    const auto shipped_dir = fs::absolute(shipped.dir, ec);
    if (ec) return failed(support::os_error_text(ec.value()));
    auto marked = support::files::write_file(env_dir / paths::kFeatureEnvMarker,
                                             shipped_dir.native(), O_TRUNC);
    if (!marked) return failed(marked.error());
    return {};
}

}  // namespace

std::expected<fs::path, std::string> feature_python(const FeatureJob& job) {
    const auto python = paths::find_python();
    const auto shipped = paths::shipped_runtime();
    // The managed runtime, a feature environment already chosen, or an interpreter on PATH.
    if (!shipped || python != shipped->interpreter) return python;
    auto shipped_site = site_packages(python);
    if (!shipped_site) return std::unexpected(shipped_site.error());
    if (::access(shipped_site->c_str(), W_OK) == 0) return python;

    const std::lock_guard lock(feature_env_mutex());
    const auto env_dir = job.data_dir / paths::kFeatureEnvDir;
    if (auto ready = paths::feature_env_python(env_dir, shipped->dir)) return *ready;
    log::info(log::kBootstrap, "Making the feature environment {} over {}",
              support::path_text(env_dir), support::path_text(shipped->dir));
    auto made = make_feature_env(*shipped, *shipped_site, env_dir, job.log_path);
    if (!made) return std::unexpected(made.error());
    return env_dir / "bin" / "python3";
}

}  // namespace murmelix::bootstrap
