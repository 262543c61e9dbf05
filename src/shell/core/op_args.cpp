/*
 * Reads named arguments out of a plugin call's payload and sends the call's answer back through
 * its reply. Each typed reader goes through `member`, which settles bytes payloads and absent
 * keys, then checks the JSON type itself, so a wrong type comes back as error text instead of an
 * exception from `get`. The second half turns a result, an error or a caught exception into what
 * the page receives.
 */
#include "shell/core/op_args.hpp"

#include <fmt/format.h>

#include "support/json/json.hpp"
#include "support/log.hpp"

namespace murmelix::shell::op_args {

namespace {

std::string invalid(const PluginCall& call, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, call.operation, reason);
}

// The reason repeats command and key inside the outer text: for `open` and `path` it reads
// "invalid args `path` for command `open`: command open missing required key path".
std::string missing(const PluginCall& call, std::string_view key) {
    return invalid(call, key,
                   fmt::format("command {} missing required key {}", call.operation, key));
}

}  // namespace

std::expected<std::optional<nlohmann::json>, std::string> member(const PluginCall& call,
                                                                 std::string_view key) {
    // Must come before the `std::get` below, which throws when the variant holds raw bytes.
    // Optional keys therefore fail on such a payload too, rather than counting as absent.
    if (std::holds_alternative<RawBytes>(call.payload)) {
        return std::unexpected(invalid(
            call, key,
            fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                call.operation, key)));
    }
    auto found = std::get<support::json::Document>(call.payload).find(key);
    if (!found || found->is_null()) return std::nullopt;
    return found->value();
}

std::expected<std::optional<std::string>, std::string> opt_string(const PluginCall& call,
                                                                  std::string_view key) {
    auto value = member(call, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::nullopt;
    if (!(*value)->is_string())
        return std::unexpected(
            invalid(call, key, support::json::invalid_type(**value, "a string")));
    return (*value)->get<std::string>();
}

// Absent and null both end as the missing-key error; an empty string is present and passes.
std::expected<std::string, std::string> req_string(const PluginCall& call, std::string_view key) {
    auto value = opt_string(call, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(missing(call, key));
    return std::move(**value);
}

std::expected<std::optional<bool>, std::string> opt_bool(const PluginCall& call,
                                                         std::string_view key) {
    auto value = member(call, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::nullopt;
    if (!(*value)->is_boolean())
        return std::unexpected(
            invalid(call, key, support::json::invalid_type(**value, "a boolean")));
    return (*value)->get<bool>();
}

std::expected<std::optional<double>, std::string> opt_f64(const PluginCall& call,
                                                          std::string_view key) {
    auto value = member(call, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::nullopt;
    // Integers pass as well: 3 is read as 3.0, and those beyond 2^53 may be rounded.
    if (!(*value)->is_number())
        return std::unexpected(invalid(call, key, support::json::invalid_type(**value, "f64")));
    return (*value)->get<double>();
}

std::expected<std::uint64_t, std::string> req_u64(const PluginCall& call, std::string_view key) {
    auto value = member(call, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(missing(call, key));
    // True only for a number held as unsigned, so 5 parsed from text passes while -1 and 5.0 are
    // refused.
    if (!(*value)->is_number_unsigned())
        return std::unexpected(invalid(call, key, support::json::invalid_type(**value, "u64")));
    return (*value)->get<std::uint64_t>();
}

std::expected<nlohmann::json, std::string> any(const PluginCall& call, std::string_view key) {
    auto value = member(call, key);
    if (!value) return std::unexpected(value.error());
    // `value->` reaches the optional inside the expected, so an absent key gives JSON null and
    // only a bytes payload gives an error.
    return value->value_or(nlohmann::json());
}

}  // namespace murmelix::shell::op_args

namespace murmelix::shell {

// Only logs and builds the text; the caller still has to reply with it. The log gets `what` as it
// is, the page the escaped form.
std::string logged_exception_text(std::string_view command, std::string_view what) {
    support::log::error(support::log::kApp, "command {} failed with an exception: {}", command,
                        what);
    return escaped_exception_text(command, what);
}

void answer(PluginCall& call, const nlohmann::json& value) {
    // Compact output; `replace` puts U+FFFD in place of invalid UTF-8, where the default handler
    // would throw and leave the call without this answer.
    call.reply(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void fail(PluginCall& call, std::string message) {
    call.reply(std::unexpected(std::move(message)));
}

void settle(PluginCall& call, const std::expected<nlohmann::json, std::string>& result) {
    if (result) {
        answer(call, *result);
    } else {
        fail(call, result.error());
    }
}

}  // namespace murmelix::shell
