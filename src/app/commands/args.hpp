// Reading a command's arguments from its payload, in the command's order. Every error is
// already the call's answer: "invalid args `{}` for command `{}`: {}". Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"
#include "support/json/json.hpp"

namespace murmelix::app {

class Args {
  public:
    Args(std::string_view command, const shell::Payload& payload)
        : command_(command), payload_(payload) {}

    std::string_view command() const { return command_; }

    std::expected<std::string, std::string> text(std::string_view key) const;
    // A view into the payload, which the dispatcher keeps until the prepared job has run.
    std::expected<std::string_view, std::string> text_view(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_text(
        std::string_view key) const;
    std::expected<bool, std::string> flag(std::string_view key) const;
    std::expected<std::optional<bool>, std::string> optional_flag(std::string_view key) const;
    std::expected<std::optional<std::uint64_t>, std::string> optional_count(
        std::string_view key, std::string_view type_name, std::uint64_t max) const;
    std::expected<std::optional<double>, std::string> optional_f64(std::string_view key) const;
    std::expected<support::json::Value, std::string> any(std::string_view key) const;

    // A record or list read by `read`, which returns the reason text on failure.
    template <class T>
    std::expected<T, std::string> value(
        std::string_view key,
        const std::function<std::expected<T, std::string>(const support::json::Value&)>& read)
        const {
        auto found = required(key);
        if (!found) return std::unexpected(found.error());
        auto result = read(**found);
        if (!result) return std::unexpected(wrap(key, result.error()));
        return result;
    }
    template <class T>
    std::expected<std::optional<T>, std::string> optional_value(
        std::string_view key,
        const std::function<std::expected<T, std::string>(const support::json::Value&)>& read)
        const {
        auto found = optional(key);
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::optional<T>{};
        auto result = read(**found);
        if (!result) return std::unexpected(wrap(key, result.error()));
        return std::optional<T>(std::move(*result));
    }

    // The present value of `key` (missing key, raw bytes: the argument error).
    std::expected<const support::json::Value*, std::string> required(std::string_view key) const;
    // nullptr when the argument is absent (missing, null, or the payload is no object).
    std::expected<const support::json::Value*, std::string> optional(std::string_view key) const;
    // "invalid args `key` for command `command`: reason"
    std::string wrap(std::string_view key, std::string_view reason) const;

  private:
    std::string_view command_;
    const shell::Payload& payload_;
};

}  // namespace murmelix::app
