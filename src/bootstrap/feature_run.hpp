// How one installer run ends and reports (private to the installer's files). Any thread.
#pragma once

#include <string>
#include <string_view>

#include "bootstrap/feature_installer.hpp"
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

// The llama.cpp server's download and unpack.
void install_llama_server(const FeatureRun& run, const FeatureSettings& settings);

}  // namespace murmelix::bootstrap
