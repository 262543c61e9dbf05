// How command values become command-line arguments of a script run: each value is exactly one
// argument (no shell), an absent optional value is "null", flags are "true"/"false", numbers are
// plain decimals, structured values are compact JSON text. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/json/json.hpp"

namespace murmelix::jobs::cli {

inline constexpr const char* kNull = "null";

std::string text(const std::optional<std::string>& value);           // the text, or "null"
std::string flag(bool value);                                        // "true" / "false"
std::string count(std::uint64_t value);                              // "0", "42"
std::string count(const std::optional<std::uint64_t>& value);        // or "null"
std::string real(double value);                                      // "0.3", "1"
std::string json(const support::json::Value& value);                 // compact JSON text
std::string json(const std::optional<support::json::Value>& value);  // or "null"

}  // namespace murmelix::jobs::cli
