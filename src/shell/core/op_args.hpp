// Argument reading for the shell's own operations: named members of the call's JSON object,
// with the same error shape as the application's commands. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/plugin.hpp"

namespace murmelix::shell::op_args {

// The member `key`, absent when missing or null; a raw-bytes payload is an error.
std::expected<std::optional<nlohmann::json>, std::string> member(const PluginCall& call,
                                                                 std::string_view key);

std::expected<std::optional<std::string>, std::string> opt_string(const PluginCall& call,
                                                                  std::string_view key);
std::expected<std::string, std::string> req_string(const PluginCall& call, std::string_view key);
std::expected<std::optional<bool>, std::string> opt_bool(const PluginCall& call,
                                                         std::string_view key);
std::expected<std::optional<double>, std::string> opt_f64(const PluginCall& call,
                                                          std::string_view key);
std::expected<std::uint64_t, std::string> req_u64(const PluginCall& call, std::string_view key);
// Any JSON value; null when missing.
std::expected<nlohmann::json, std::string> any(const PluginCall& call, std::string_view key);

}  // namespace murmelix::shell::op_args

namespace murmelix::shell {

// Answers the call with the compact JSON text of `value`.
void answer(PluginCall& call, const nlohmann::json& value);
// Answers the call with the error `message`.
void fail(PluginCall& call, std::string message);
// Answers the call with the value, or with the error.
void settle(PluginCall& call, const std::expected<nlohmann::json, std::string>& result);

// The error answer of a call whose handler (an operation or a command, on any thread) ended with
// an exception, which is logged.
std::string logged_exception_text(std::string_view command, std::string_view what);

// `step`'s result, an expected value; an exception escaping it becomes its error, logged.
template <class Step>
auto guarded(std::string_view command, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::exception& e) {
        return std::unexpected(logged_exception_text(command, e.what()));
    } catch (...) {
        return std::unexpected(logged_exception_text(command, "unknown exception"));
    }
}

// An operation made of a body that returns its answer.
using OperationBody = std::expected<nlohmann::json, std::string> (*)(ShellRuntime& shell,
                                                                     PluginCall& call);
template <OperationBody Body>
void answered(ShellRuntime& shell, PluginCall& call) {
    settle(call, Body(shell, call));
}

}  // namespace murmelix::shell
