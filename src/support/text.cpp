#include "support/text.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

namespace murmelix::support {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or the number of bytes of its maximal invalid
// subpart as a negative number (at least one byte).
long sequence_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return -static_cast<long>(k);
        const auto c = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (c < l || c > h) return -static_cast<long>(k);
    }
    return static_cast<long>(need);
}

// Decodes the valid sequence of `len` bytes at `p`.
char32_t decode(const char* p, std::size_t len) {
    const auto b = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(p[k]));
    };
    switch (len) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
    }
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII thirty-two and then eight bytes at a time: most text is ASCII.
        std::uint64_t block[4];
        if (bytes.size() - i >= 32 &&
            (std::memcpy(block, bytes.data() + i, 32),
             ((block[0] | block[1] | block[2] | block[3]) & kHigh) == 0)) {
            i += 32;
            continue;
        }
        if (bytes.size() - i >= 8 &&
            (std::memcpy(block, bytes.data() + i, 8), (block[0] & kHigh) == 0)) {
            i += 8;
            continue;
        }
        const long n = sequence_at(bytes, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const long n = sequence_at(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const long n = sequence_at(text, begin);
        if (n < 0 || !is_white_space(decode(text.data() + begin, static_cast<std::size_t>(n))))
            break;
        begin += static_cast<std::size_t>(n);
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character (at most four bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const long n = sequence_at(text, start);
        if (n < 0 || start + static_cast<std::size_t>(n) != end ||
            !is_white_space(decode(text.data() + start, static_cast<std::size_t>(n))))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel source of randomness: the C++ library's device.
            std::random_device device;
            for (; got < bytes; ++got) raw[got] = static_cast<char>(device());
        }
    }
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) out += fmt::format("{:02x}", b);
    return out;
}

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* description = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", description, errnum);
}

}  // namespace murmelix::support
