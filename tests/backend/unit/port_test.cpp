// The backend port rule: MURMELIX_PORT as "+"? digits within 1024..65535, anything else 8001.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "backend/service.hpp"

namespace {

using murmelix::backend::backend_port;
using murmelix::backend::port_from_value;

// An empty optional stands for an unset variable, which the table keeps apart from a variable set
// to the empty string.
struct Case {
    std::optional<std::string> value;
    std::uint16_t port;
};

TEST(BackendPort, FollowsTheRuleTable) {
    // Both bounds are inclusive: 1024 and 65535 pass, 1023 and 65536 fall back to 8001. Leading
    // zeros do not count, so "0009000" gives 9000, and the twenty nines exceed 64 bits and must
    // not wrap into a valid port.
    const Case cases[] = {
        {std::nullopt, 8001}, {"9000", 9000},   {"+9000", 9000},  {"0009000", 9000},
        {"9000 ", 8001},      {" 9000", 8001},  {"-9000", 8001},  {"", 8001},
        {"+", 8001},          {"65535", 65535}, {"65536", 8001},  {"99999999999999999999", 8001},
        {"80", 8001},         {"0", 8001},      {"1023", 8001},   {"1024", 1024},
        {"9x", 8001},         {"++9000", 8001}, {"9000.0", 8001},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(port_from_value(c.value), c.port) << (c.value ? "\"" + *c.value + "\"" : "unset");
    }
}

TEST(BackendPort, ReadsTheEnvironmentAtEachCall) {
    ::unsetenv("MURMELIX_PORT");
    EXPECT_EQ(backend_port(), 8001);
    ::setenv("MURMELIX_PORT", "9000", 1);
    EXPECT_EQ(backend_port(), 9000);
    ::setenv("MURMELIX_PORT", "\xff\x39", 1);  // not UTF-8
    EXPECT_EQ(backend_port(), 8001);
    ::setenv("MURMELIX_PORT", "1024", 1);
    // A valid value after a rejected one shows that the fallback is not remembered.
    EXPECT_EQ(backend_port(), 1024);
}

}  // namespace
