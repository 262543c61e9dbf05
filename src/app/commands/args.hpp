// Reading a command's arguments from its payload, in the command's order. Every error is
// already the call's answer: "invalid args `{}` for command `{}`: {}". Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/app_handle.hpp"
#include "support/json/document.hpp"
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

    // A record or list read by `read`, which returns the reason text on failure. `read` takes
    // the argument's value, or the argument itself (a support::json::Member) where it reads
    // records straight from the payload's text.
    template <class T, class Read>
    std::expected<T, std::string> value(std::string_view key, Read&& read) const {
        auto found = required(key);
        if (!found) return std::unexpected(found.error());
        auto result = read_member<T>(*found, read);
        if (!result) return std::unexpected(wrap(key, result.error()));
        return result;
    }
    template <class T, class Read>
    std::expected<std::optional<T>, std::string> optional_value(std::string_view key,
                                                                Read&& read) const {
        auto found = optional(key);
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::optional<T>{};
        auto result = read_member<T>(**found, read);
        if (!result) return std::unexpected(wrap(key, result.error()));
        return std::optional<T>(std::move(*result));
    }

    // The present value of `key`, null included (missing key, raw bytes: the argument error).
    std::expected<support::json::Member, std::string> required(std::string_view key) const;
    // None when the argument is absent (missing, null, or the payload is no object).
    std::expected<std::optional<support::json::Member>, std::string> optional(
        std::string_view key) const;
    // "invalid args `key` for command `command`: reason"
    std::string wrap(std::string_view key, std::string_view reason) const;

  private:
    template <class T, class Read>
    static std::expected<T, std::string> read_member(const support::json::Member& member,
                                                     Read& read) {
        if constexpr (std::is_invocable_r_v<std::expected<T, std::string>, Read&,
                                            const support::json::Member&>)
            return read(member);
        else
            return read(member.value());
    }
    // The member `key`, none when missing or the payload is no object; raw bytes: the error.
    std::expected<std::optional<support::json::Member>, std::string> find(
        std::string_view key) const;

    std::string_view command_;
    const shell::Payload& payload_;
};

}  // namespace murmelix::app
