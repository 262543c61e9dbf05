/*
 * Looks up a command's arguments by name and turns them into typed values, or into an error text
 * that names the key and the command. The typed getters pass through find, then required or
 * optional, then a json converter. Each error is wrapped once, where it arises, and handed on
 * unchanged after that.
 */
#include "app/commands/args.hpp"

#include <fmt/format.h>

namespace murmelix::app {

namespace json = support::json;

// Key "path" of command "open" with reason "too long" gives: invalid args `path` for command
// `open`: too long.
std::string Args::wrap(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// A bytes payload has no keys, so even an optional argument is an error there and not an absence.
// Whatever is not RawBytes is taken to be a Document; std::get would throw for another
// alternative.
std::expected<std::optional<json::Member>, std::string> Args::find(std::string_view key) const {
    if (std::holds_alternative<shell::RawBytes>(payload_)) {
        return std::unexpected(wrap(
            key, fmt::format(
                     "command {} expected a value for key {} but the IPC call used a bytes payload",
                     command_, key)));
    }
    return std::get<json::Document>(payload_).find(key);
}

std::expected<json::Member, std::string> Args::required(std::string_view key) const {
    auto found = find(key);
    if (!found) return std::unexpected(found.error());
    // Only a key that is not there is missing: a present null is a value of the wrong type.
    if (!*found)
        return std::unexpected(
            wrap(key, fmt::format("command {} missing required key {}", command_, key)));
    return **found;
}

std::expected<std::optional<json::Member>, std::string> Args::optional(std::string_view key) const {
    auto found = find(key);
    // The order of the tests matters: an error or an absent key must be returned before the member
    // is dereferenced. Only a present null goes on to the next line, where it becomes an absence.
    if (!found || !*found || !(*found)->is_null()) return found;
    return std::nullopt;
}

namespace {

// Reads a present value with `convert`, wrapping its reason in the argument error.
template <class T, class Convert>
std::expected<T, std::string> convert_required(const Args& args, std::string_view key,
                                               Convert convert) {
    auto found = args.required(key);
    // This text already carries the prefix from wrap; wrapping it again would repeat it.
    if (!found) return std::unexpected(found.error());
    auto result = convert(found->value());
    if (!result) return std::unexpected(args.wrap(key, result.error()));
    return std::move(*result);
}

// Absent or null is a success with an empty optional, and the converter is not called. A present
// value of the wrong type is still an error, so a mistyped argument does not pass for a missing
// one.
template <class T, class Convert>
std::expected<std::optional<T>, std::string> convert_optional(const Args& args,
                                                              std::string_view key,
                                                              Convert convert) {
    auto found = args.optional(key);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<T>{};
    auto result = convert((*found)->value());
    if (!result) return std::unexpected(args.wrap(key, result.error()));
    return std::optional<T>(std::move(*result));
}

}  // namespace

std::expected<std::string, std::string> Args::text(std::string_view key) const {
    return convert_required<std::string>(*this, key, json::to_string);
}

// A view owns no characters: the caller must keep the data it points into alive while using it.
std::expected<std::string_view, std::string> Args::text_view(std::string_view key) const {
    return convert_required<std::string_view>(*this, key, json::to_string_view);
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(
    std::string_view key) const {
    return convert_optional<std::string>(*this, key, json::to_string);
}

std::expected<bool, std::string> Args::flag(std::string_view key) const {
    return convert_required<bool>(*this, key, json::to_bool);
}

std::expected<std::optional<bool>, std::string> Args::optional_flag(std::string_view key) const {
    return convert_optional<bool>(*this, key, json::to_bool);
}

std::expected<std::optional<std::uint64_t>, std::string> Args::optional_count(
    std::string_view key, std::string_view type_name, std::uint64_t max) const {
    // The converter is called with the value alone, so the lambda supplies the type name and the
    // limit. Capturing by reference is enough because it runs before this function returns.
    return convert_optional<std::uint64_t>(
        *this, key, [&](const json::Value& v) { return json::to_unsigned(v, type_name, max); });
}

std::expected<std::optional<double>, std::string> Args::optional_f64(std::string_view key) const {
    return convert_optional<double>(*this, key, json::to_f64);
}

// No type is checked and a present null is handed out like other values; only a missing key or a
// bytes payload fails.
std::expected<json::Value, std::string> Args::any(std::string_view key) const {
    auto found = required(key);
    if (!found) return std::unexpected(found.error());
    return found->value();
}

}  // namespace murmelix::app
