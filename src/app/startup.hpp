// The first steps of an application start, in the order `run` calls them: the single-instance
// lock, `.env`, crash reporting. Main thread only.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "instance_lock/instance_lock.hpp"

namespace murmelix::app {

// Takes `.instance.lock`; the error is the refusal text ("Another instance is already running"),
// which `run` prints as "Murmelix: {}" before exiting with code 1. The lock is held while the
// returned handle lives.
std::expected<instance_lock::Held, std::string> acquire_instance_lock();

// Fills unset environment variables from `<resource_dir>/.env`.
void load_dotenv();
// The line rules of `.env` applied to `text`: key=value, both trimmed, first key wins, only
// unset variables (or ones whose value is not valid UTF-8) are set.
void apply_dotenv(std::string_view text);

// Starts crash reporting from SENTRY_DSN with the release and environment of this build. True
// when a client that sends reports is active; false when SENTRY_DSN is absent, empty or not a
// valid address.
bool start_crash_reporting();

// The release of crash reports, "app@0.2.63": built on first use and kept for the process.
const std::string& build_release_name();

}  // namespace murmelix::app
