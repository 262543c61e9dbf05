// The number fast paths of the writer and the reader (few decimals, at most 15 digits) must give
// exactly what the general shortest-digits and correctly rounded paths give.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "support/json/json.hpp"
#include "support/json/reader.hpp"

namespace {

namespace json = murmelix::support::json;

std::string written(double value) {
    std::string out;
    json::append_f64(out, value);
    return out;
}

// Shortest round-trip digits in plain notation, with ".0" for whole values.
std::string plain_reference(double value) {
    // Room for the longest plain notation: the largest double alone takes 309 digits before the
    // point.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, end);
    // to_chars gives a whole value no point, so 3 becomes "3.0" here, as the writer has it.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// Through the typed reading of records, which reads short decimals in place.
double read_typed(const std::string& text) {
    json::Reader reader(text);
    // NaN equals nothing, itself included, so a read that fails or stores no number also fails the
    // caller's comparison.
    double value = std::nan("");
    auto read = reader.f64(value);
    // end() refuses anything left but white space, so a number read only in part is noticed. The
    // padded texts below rely on trailing spaces being accepted.
    if (read) read = reader.end();
    EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().text());
    return value;
}

double read_back(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? value->get<double>() : std::nan("");
}

TEST(JsonNumbers, DecimalsOfTimesAndScoresAreWrittenAsTheirShortestDigits) {
    // A fixed seed, so that a failing value turns up again on the next run.
    std::mt19937_64 random(7);
    for (int places = 0; places <= 8; ++places) {
        for (int i = 0; i < 5000; ++i) {
            const double scale = std::pow(10.0, places);
            // Powers from 10^-3 to 10^8. The cast comes before the subtraction because random() is
            // unsigned, and 0 - 3 would wrap round to a huge number.
            const double magnitude = std::pow(10.0, static_cast<double>(random() % 12) - 3);
            // Leaves at most `places` decimals: with places 2, 12.3456 becomes 1235 / 100 = 12.35.
            const double value =
                std::round(std::uniform_real_distribution<double>(0, magnitude)(random) * scale) /
                scale;
            // Outside these bounds the writer turns to an exponent (1e16, 1e-6), which the plain
            // reference never does.
            if (value == 0 || value >= 1e16 || value < 1e-5) continue;
            ASSERT_EQ(written(value), plain_reference(value)) << fmt::format("{:.17g}", value);
            ASSERT_EQ(written(-value), "-" + plain_reference(value));
        }
    }
}

TEST(JsonNumbers, EdgesOfTheFewDecimalsRange) {
    // Values on and just beside 1e-3 and 1e9, together with some that need many digits, such as
    // 0.1 + 0.2 with its 17.
    for (double value : {1e-3, 0.0009999, 0.001, 999999999.999999, 1e9, 1e9 + 0.5, 123456789.123456,
                         0.1 + 0.2, 1.0 / 3.0, 2.675, 1e-3 + 1e-12, 0.3, 0.7, 12.34, 0.9321}) {
        EXPECT_EQ(written(value), plain_reference(value)) << fmt::format("{:.17g}", value);
        EXPECT_EQ(read_back(written(value)), value) << written(value);
    }
}

TEST(JsonNumbers, ShortDecimalsReadAsTheCorrectlyRoundedDouble) {
    std::mt19937_64 random(11);
    // 9007199254740993.0 is 2^53 + 1, midway between two doubles, and must round to the even one,
    // 9007199254740992. The others lie on both sides of 15 digits.
    const std::string fixed[] = {"0.1",
                                 "-0.0",
                                 "12.34",
                                 "0.000000000000001",
                                 "123456789012345.6",
                                 "1234567890123456.7",
                                 "999999999999999.9",
                                 "0.30000000000000004",
                                 "9007199254740993.0",
                                 "-1.5",
                                 "2.675",
                                 "100000000000000.01",
                                 "1234567.1234567",
                                 "12345678.1",
                                 "1.12345678",
                                 "0",
                                 "-0",
                                 "7",
                                 "-12"};
    auto same = [](const std::string& text) {
        const double expected = std::strtod(text.c_str(), nullptr);
        // Alone, and followed by enough text to be read eight bytes at a time.
        for (const double value :
             {read_back(text), read_typed(text), read_typed(text + "        ")}) {
            // -0.0 == 0.0 holds, so a lost sign shows only here.
            EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
            EXPECT_EQ(value, expected) << text;
        }
    };
    for (const auto& text : fixed) same(text);
    // Up to 9 digits before the point and 1 to 9 after it, so at most 18 in all, on both sides of
    // the 15-digit bound.
    for (int i = 0; i < 20000; ++i) {
        const int whole_digits = static_cast<int>(random() % 10);
        const int decimals = 1 + static_cast<int>(random() % 9);
        std::string text = random() % 2 ? "-" : "";
        // The first of several digits is never 0, since a text such as "01.5" is no JSON number.
        // The loop below adds the remaining whole digits, and none for counts of 0 and 1.
        text += whole_digits == 0 ? "0" : std::to_string(1 + random() % 9);
        for (int d = 1; d < whole_digits; ++d) text += static_cast<char>('0' + random() % 10);
        text += '.';
        for (int d = 0; d < decimals; ++d) text += static_cast<char>('0' + random() % 10);
        same(text);
    }
}

}  // namespace
