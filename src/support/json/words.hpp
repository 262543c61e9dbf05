// Finding the bytes that end a plain run of a JSON string eight at a time: the quote, the
// backslash and control bytes. Each mask has the top bit of every such byte set, exactly (no
// carry crosses from one byte into the next), byte 0 of the text in the lowest bits.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace murmelix::support::json::words {

// Words are read as little-endian; elsewhere the callers go byte by byte.
inline constexpr bool kEnabled = std::endian::native == std::endian::little;

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
inline constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

inline std::uint64_t load(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

constexpr std::uint64_t zero_bytes(std::uint64_t word) {
    return ~(((word & kLow7) + kLow7) | word) & kHigh;
}
constexpr std::uint64_t control_bytes(std::uint64_t word) {
    return ~(((word & kLow7) + 0x60 * kOnes) | word) & kHigh;
}
constexpr std::uint64_t special_bytes(std::uint64_t word) {
    return zero_bytes(word ^ ('"' * kOnes)) | zero_bytes(word ^ ('\\' * kOnes)) |
           control_bytes(word);
}

// All bits of the bytes from `from` up to (not including) `to`, both at most 8.
constexpr std::uint64_t bytes_between(unsigned from, unsigned to) {
    const auto below = [](unsigned n) {
        return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    };
    return below(to) & ~below(from);
}

// The index of the first byte a mask marks (the mask is not zero).
constexpr unsigned first(std::uint64_t mask) {
    return static_cast<unsigned>(std::countr_zero(mask)) >> 3;
}

}  // namespace murmelix::support::json::words
