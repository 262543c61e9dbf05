// JSON for every module: generic values are nlohmann::json (objects keep their members in
// ascending byte order of keys), the compact writer, the strict reader with "{} at line {}
// column {}" positions, typed conversions with "invalid type: {}, expected {}" messages, and the
// command-line forms of values. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace murmelix::support::json {

// The bytes a JSON string cannot hold as they are: the quote, the backslash, control characters.
inline constexpr auto kStringSpecial = [] {
    std::array<bool, 256> special{};
    special['"'] = special['\\'] = true;
    for (int c = 0; c < 0x20; ++c) special[static_cast<std::size_t>(c)] = true;
    return special;
}();

using Value = nlohmann::json;

// Compact text: no white space, shortest round-trip doubles with whole values keeping ".0",
// only '"', '\\' and U+0000..U+001F escaped, other characters as their UTF-8 bytes.
std::string write(const Value& value);
void append_string(std::string& out, std::string_view text);   // a quoted JSON string
void append_escaped(std::string& out, std::string_view text);  // its inside, without the quotes
void append_f64(std::string& out, double value);               // "3.0", "0.1", "1e300"

// Exactly one JSON document surrounded by optional white space, else the reader's message
// with its position, e.g. "trailing characters at line 1 column 5".
std::expected<Value, std::string> parse(std::string_view text);

// How a found value is named in messages: integer `5`, floating point `3.5`, string "x",
// boolean `true`, null, map, sequence.
std::string describe(const Value& value);
// "invalid type: <describe(found)>, expected <expected>"
std::string invalid_type(const Value& found, std::string_view expected);

// Typed reading of generic values (command arguments); messages carry no position.
std::expected<std::string, std::string> to_string(const Value& v);            // expected "a string"
std::expected<std::string_view, std::string> to_string_view(const Value& v);  // into `v`
std::expected<bool, std::string> to_bool(const Value& v);   // expected "a boolean"
std::expected<double, std::string> to_f64(const Value& v);  // expected "f64"
// A non-negative integer no greater than `max`; `type_name` is "u64", "u32" or "u8".
std::expected<std::uint64_t, std::string> to_unsigned(const Value& v, std::string_view type_name,
                                                      std::uint64_t max);

// Command-line forms: a real number in fixed notation without exponent, "1" for 1.0, "0.3".
std::string cli_f64(double value);

}  // namespace murmelix::support::json
