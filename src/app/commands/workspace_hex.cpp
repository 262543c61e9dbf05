/*
 * Turns text into hexadecimal digits and back. Encoding accepts any bytes, while decoding checks
 * in two stages: first the digits, pair by pair, then the decoded bytes as UTF-8. The answer must
 * be valid text, so bytes that decode well can still be refused in the second stage. Empty input
 * gives empty text in both directions.
 */
#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "app/commands/workspace.hpp"

namespace murmelix::app::workspace {

namespace {

constexpr std::string_view kInvalidDigit = "invalid digit found in string";

// Accepts both letter cases, so decoding takes upper-case input although encoding writes lower
// case. 'b' and 'B' both give 11.
std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Two digits, or '+' and one digit, as one byte.
std::optional<std::uint8_t> hex_byte(char first, char second) {
    // The second character must be a digit in either form, so it is checked first. "3f" gives 3 *
    // 16 + 15 = 63, "+7" gives 7, and "7+" is refused.
    auto low = hex_digit(second);
    if (!low) return std::nullopt;
    if (first == '+') return static_cast<std::uint8_t>(*low);
    auto high = hex_digit(first);
    if (!high) return std::nullopt;
    return static_cast<std::uint8_t>(*high * 16 + *low);
}

// The top two bits of a continuation byte are 10: 0xA9 & 0xC0 is 0x80, while the letter 0x41 gives
// 0x40.
bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The first UTF-8 fault: "invalid utf-8 sequence of N bytes from index I" for a bad sequence,
// "incomplete utf-8 byte sequence from index I" when the bytes stop inside a character.
std::optional<std::string> utf8_fault(const std::string& bytes) {
    const auto* v = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t start = i;
        const std::uint8_t lead = v[i];
        auto invalid = [&](int length) {
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, start);
        };
        auto incomplete = [&] {
            return fmt::format("incomplete utf-8 byte sequence from index {}", start);
        };
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Width 0 marks bytes that cannot start a character: continuation bytes 0x80 to 0xBF, the
        // leads 0xC0 and 0xC1 that only overlong forms would use, and 0xF5 upwards.
        int width = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
        if (width == 0) return invalid(1);
        // The second byte's range depends on the lead (no overlong forms, no surrogates,
        // nothing above U+10FFFF); the later ones are plain continuation bytes.
        std::uint8_t second_low = 0x80, second_high = 0xBF;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
        for (int k = 1; k < width; ++k) {
            // The end is tested byte by byte, so a wrong byte that is present is reported before a
            // missing one. E2 82 alone is incomplete from index 0, but E2 28 is an invalid
            // sequence of 1 byte.
            if (start + k >= n) return incomplete();
            std::uint8_t b = v[start + k];
            bool ok = k == 1 ? b >= second_low && b <= second_high : continuation(b);
            // `k` equals the number of bytes accepted before the bad one: E2 82 41 fails at k = 2
            // and reports 2 bytes.
            if (!ok) return invalid(k);
        }
        i = start + width;
    }
    return std::nullopt;
}

}  // namespace

Answer encrypt_string(const std::string& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(data.size() * 2);
    // The unsigned type matters: a negative char shifted right would index outside the digits. The
    // bytes C3 A9 become "c3a9".
    for (unsigned char byte : data) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return text_answer(hex);
}

Answer decrypt_string(const std::string& encrypted) {
    auto decrypt_error = [] {
        return Answer(std::unexpected(fmt::format("decrypt error: {}", kInvalidDigit)));
    };
    // Pairs are read at i and i + 1, so an odd length must be refused before the loop.
    if (encrypted.size() % 2 != 0) return decrypt_error();
    for (unsigned char c : encrypted) {
        if (c >= 0x80) return decrypt_error();
    }
    std::string bytes;
    bytes.reserve(encrypted.size() / 2);
    for (std::size_t i = 0; i < encrypted.size(); i += 2) {
        auto byte = hex_byte(encrypted[i], encrypted[i + 1]);
        if (!byte) return decrypt_error();
        bytes.push_back(static_cast<char>(*byte));
    }
    // "ff" is good hexadecimal but not text; it ends here as "utf8 error: invalid utf-8 sequence
    // of 1 bytes from index 0".
    if (auto fault = utf8_fault(bytes))
        return std::unexpected(fmt::format("utf8 error: {}", *fault));
    return text_answer(bytes);
}

}  // namespace murmelix::app::workspace
