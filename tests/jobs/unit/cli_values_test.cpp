// Command-line forms of script values.
#include "jobs/cli_values.hpp"

#include <gtest/gtest.h>

namespace murmelix::jobs {
namespace {

TEST(CliValues, WritesEachKindOfValue) {
    struct Case {
        std::string got;
        std::string want;
    };
    // Reals are written with the fewest digits that read back to the same double, so 0.1 + 0.2
    // gives 0.30000000000000004 and 1.0 gives just 1, while a real inside JSON keeps its fraction
    // digit. 18446744073709551615 is the largest 64-bit count and would be rounded on a detour
    // through a double. JSON comes out compact with members sorted by name, so start, end turns
    // into end, start.
    const Case cases[] = {
        {cli::text(std::string("two words \"q\"\n")), "two words \"q\"\n"},
        {cli::text(std::string()), ""},
        {cli::text(std::nullopt), "null"},
        {cli::text(std::string("null")), "null"},  // same as absent, as the scripts see it
        {cli::flag(true), "true"},
        {cli::flag(false), "false"},
        {cli::count(0), "0"},
        {cli::count(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {cli::count(std::optional<std::uint64_t>{}), "null"},
        {cli::count(std::optional<std::uint64_t>{8}), "8"},
        {cli::real(0.3), "0.3"},
        {cli::real(1.0), "1"},
        {cli::real(0.1 + 0.2), "0.30000000000000004"},
        {cli::json(support::json::Value::parse(R"([{"start": 1.0, "end": 2.5}])")),
         R"([{"end":2.5,"start":1.0}])"},
        {cli::json(support::json::Value::parse(R"({"a":"é\"","b":[1,2]})")),
         "{\"a\":\"\xC3\xA9\\\"\",\"b\":[1,2]}"},
        {cli::json(std::optional<support::json::Value>{}), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace murmelix::jobs
