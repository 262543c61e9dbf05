// How one installer run ends and reports (private to the installer's files). Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/feature_installer.hpp"
#include "support/io/process.hpp"
#include "support/json/json.hpp"

namespace murmelix::bootstrap {

class FeatureRun {
  public:
    explicit FeatureRun(const FeatureJob& job) : job_(job) {}

    // Logged at error level, sent as ml-feature-error, and the flag is false again.
    void fail(const std::string& message) const;
    // The flag is false again, ml-feature-done is sent, then `line` is logged.
    void succeed(const std::string& line) const;
    // ml-feature-progress with the feature name added to `payload`.
    void progress(support::json::Value payload) const;

    // Writes the empty marker <app data>/.<name>-complete; a failure is ignored.
    void mark(std::string_view name) const;

    const FeatureJob& job() const { return job_; }

  private:
    const FeatureJob& job_;
};

// `python` with `args`, the program's environment and working directory, standard output
// discarded and standard error appended to `log_path` (discarded when it cannot be opened). The
// error is the system's text when the interpreter cannot be started.
std::expected<support::process::ExitStatus, std::string> run_logged(
    const std::filesystem::path& python, std::vector<std::string> args,
    const std::filesystem::path& log_path);

// The interpreter a package feature installs into: find_python's, except that for a shipped
// runtime this user cannot write to it is the per-user feature environment, made over that
// runtime on first need. The error says why the environment could not be made.
std::expected<std::filesystem::path, std::string> feature_python(const FeatureJob& job);

// The llama.cpp server's download and unpack.
void install_llama_server(const FeatureRun& run, const FeatureSettings& settings);

}  // namespace murmelix::bootstrap
