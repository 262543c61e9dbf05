/*
 * Renders single values as argument text; the optional overloads give kNull for an absent value
 * and otherwise the form of the plain ones.
 */
#include "jobs/cli_values.hpp"

namespace murmelix::jobs::cli {

// A present but empty string stays an empty argument, distinct from null.
std::string text(const std::optional<std::string>& value) { return value ? *value : kNull; }

std::string flag(bool value) { return value ? "true" : "false"; }

std::string count(std::uint64_t value) { return std::to_string(value); }

std::string count(const std::optional<std::uint64_t>& value) {
    return value ? count(*value) : kNull;
}

std::string real(double value) { return support::json::cli_f64(value); }

std::string json(const support::json::Value& value) { return support::json::write(value); }

std::string json(const std::optional<support::json::Value>& value) {
    return value ? json(*value) : std::string(kNull);
}

}  // namespace murmelix::jobs::cli
