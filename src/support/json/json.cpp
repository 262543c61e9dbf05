/*
 * Turns generic values into JSON text, message text or command-line text, and checks them against
 * the C++ types that callers want. Writing goes down the value recursively in write_value, which
 * hands strings to append_string and reals to append_f64; parsing is left to Reader. String
 * escaping takes two passes that must agree byte for byte: escape_growth fixes the final size,
 * then append_escaped fills it. Reals in JSON try a short integer route first, while both that
 * writer and cli_f64 share `shortest` for the digits and differ only in layout. All functions keep
 * their state in arguments and locals.
 */
#include "support/json/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/json/blocks.hpp"
#include "support/json/reader.hpp"
#include "support/json/words.hpp"

namespace murmelix::support::json {

namespace {

// The shortest digits that read back as `value` (> 0), with `exponent` so that
// value = 0.d1d2... * 10^exponent.
struct Shortest {
    // Not zero-terminated, so it is read through text(). The shortest form of a double has at most
    // 17 digits.
    char digits[24];
    int length = 0;
    int exponent = 0;
    std::string_view text() const { return {digits, static_cast<std::size_t>(length)}; }
};

// Takes the digits from the scientific form and drops its point. 12.34 comes as "1.234e+01",
// giving digits "1234" and exponent 2, since 12.34 = 0.1234 * 10^2. The value must be finite and
// above zero, because a sign would be copied as a digit.
Shortest shortest(double value) {
    char buffer[32];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;  // a finite double always fits
    Shortest result;
    const char* p = buffer;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') result.digits[result.length++] = *p;
    int exponent = 0;
    // to_chars writes the exponent's sign always; from_chars reads no '+'.
    std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
    // Scientific form has one digit before the point, this struct has none, hence one more: 0.05
    // is "5e-02" and gets exponent -1.
    result.exponent = exponent + 1;
    return result;
}

// Appends to `out` and calls itself for elements and members, so stack use grows with the nesting
// depth of the value.
void write_value(std::string& out, const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            out += "null";
            return;
        case Value::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Value::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        case Value::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        case Value::value_t::number_float:
            append_f64(out, value.get<double>());
            return;
        case Value::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            return;
        // JSON has no byte strings, so they become arrays of numbers: the bytes 1 and 255 give
        // [1,255].
        case Value::value_t::binary: {
            out.push_back('[');
            bool first = true;
            for (auto byte : value.get_binary()) {
                if (!first) out.push_back(',');
                first = false;
                out += std::to_string(static_cast<unsigned>(byte));
            }
            out.push_back(']');
            return;
        }
        case Value::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, element);
            }
            out.push_back(']');
            return;
        }
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                append_string(out, key);
                out.push_back(':');
                write_value(out, member);
            }
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

std::string write(const Value& value) {
    std::string out;
    write_value(out, value);
    return out;
}

namespace {

// Most numbers of a transcript are times and scores with a few decimals (12.34, 0.9321). For
// such a number the fewest decimals that read back as it are its shortest digits, so it is
// written from an integer without the general shortest-digits search. Below 1e9 decimals six
// places apart are distinct doubles, and the scaled value stays exact enough to round.
bool append_few_decimals(std::string& out, double magnitude) {
    // Written as a negated range so that NaN fails it too. On false nothing has been appended, and
    // the caller can go on with the general layout.
    if (!(magnitude >= 1e-3 && magnitude < 1e9)) return false;
    static constexpr double kScale[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    static constexpr std::uint64_t kPower[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    for (std::size_t k = 0; k < std::size(kScale); ++k) {
        // Tries 0 to 6 decimals and keeps the first count that divides back to the same double, so
        // no trailing zeros appear. 12.34 fails as 12 and as 123/10, then 1234/100 matches. The
        // scaled value stays at or below 1e15, under 2^53, where doubles hold every integer
        // exactly.
        const double scaled = std::nearbyint(magnitude * kScale[k]);
        if (scaled / kScale[k] != magnitude) continue;
        const auto whole = static_cast<std::uint64_t>(scaled);
        char text[40];
        auto [end, ec] = std::to_chars(text, text + 20, whole / kPower[k]);
        *end++ = '.';
        if (k == 0) {
            *end++ = '0';
        } else {
            // Filled from the last place backwards so that leading zeros stay: 5.05 is 505 with k
            // = 2, its fraction 5 is written as "05".
            std::uint64_t fraction = whole % kPower[k];
            for (std::size_t d = k; d-- > 0; fraction /= 10)
                end[d] = static_cast<char>('0' + fraction % 10);
            end += k;
        }
        (void)ec;
        out.append(text, static_cast<std::size_t>(end - text));
        return true;
    }
    return false;
}
}  // namespace

// Plain bytes are copied in runs.
namespace {

// How many bytes each byte grows by when escaped: \" \\ \n … add one, \u00XX adds five.
constexpr auto kEscapeGrowth = [] {
    std::array<unsigned char, 256> growth{};
    // Every control byte starts at 5; the next loop then lowers those with a two-character escape
    // to 1, so the order of the two loops matters.
    for (int c = 0; c < 0x20; ++c) growth[static_cast<std::size_t>(c)] = 5;
    for (unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) growth[c] = 1;
    return growth;
}();

using Bytes16 = unsigned char __attribute__((vector_size(16)));

// Sixteen bytes at a time: each lane counts the bytes that need an escape (a match compares as
// 0xFF, so subtracting it adds one), up to 255 blocks before the lanes are summed. Controls
// grow by more and are rare in text: their blocks are looked at byte by byte.
std::size_t escape_growth(std::string_view text) {
    std::size_t grown = 0;
    std::size_t i = 0;
    while (text.size() - i >= 16) {
        Bytes16 count{};
        // A lane is one byte and gains at most one per block, so a 256th block could wrap it to
        // zero.
        const std::size_t blocks = std::min<std::size_t>((text.size() - i) / 16, 255);
        for (std::size_t b = 0; b < blocks; ++b, i += 16) {
            Bytes16 v;
            std::memcpy(&v, text.data() + i, 16);
            const auto control = reinterpret_cast<Bytes16>(v < 0x20);
            count -= reinterpret_cast<Bytes16>(v == '"') | reinterpret_cast<Bytes16>(v == '\\') |
                     control;
            std::uint64_t halves[2];
            std::memcpy(halves, &control, sizeof halves);
            if ((halves[0] | halves[1]) == 0) continue;
            for (std::size_t k = 0; k < 16; ++k) {
                // The lane count already holds one for this byte, so only the rest is added: 0 for
                // a newline, 4 for 0x01. Controls grow by at least one, so the subtraction cannot
                // wrap.
                if (control[k])
                    grown += kEscapeGrowth[static_cast<unsigned char>(text[i + k])] - 1u;
            }
        }
        for (std::size_t k = 0; k < 16; ++k) grown += count[k];
    }
    // The last bytes, fewer than sixteen, are looked up one at a time.
    for (; i < text.size(); ++i) grown += kEscapeGrowth[static_cast<unsigned char>(text[i])];
    return grown;
}

char* write_escape(char* o, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *o++ = '\\';
    switch (c) {
        case '"':
            *o++ = '"';
            break;
        case '\\':
            *o++ = '\\';
            break;
        case '\b':
            *o++ = 'b';
            break;
        case '\f':
            *o++ = 'f';
            break;
        case '\n':
            *o++ = 'n';
            break;
        case '\r':
            *o++ = 'r';
            break;
        case '\t':
            *o++ = 't';
            break;
        default:
            *o++ = 'u';
            *o++ = '0';
            *o++ = '0';
            *o++ = kHex[c >> 4];
            *o++ = kHex[c & 0xF];
    }
    return o;
}

}  // namespace

// Sized exactly first, then written sixteen or eight bytes at a time: long texts (whole
// documents sent as one string) hold a quote every few bytes, and growing the string escape by
// escape costs far more.
void append_escaped(std::string& out, std::string_view text) {
    // `text` must not point into `out`, because the resize may move that buffer while the text is
    // still being read.
    const std::size_t used = out.size();
    const std::size_t size = used + text.size() + escape_growth(text);
    // Eight spare bytes, so that each word can be stored whole before the escape that cuts it.
    out.resize_and_overwrite(size + 8, [&](char* data, std::size_t) {
        char* o = data + used;
        const char* p = text.data();
        const char* const end = p + text.size();
        if constexpr (words::kEnabled) {
            // Each round moves at least eight bytes or ends the loop. The block call may stop at
            // once on a control byte; the word code below then gets past it, and the next round
            // tries blocks again.
            while (end - p >= 8) {
                if (end - p >= 16) {
                    const auto done = blocks::escape(p, end, o);
                    p = done.in;
                    o = done.out;
                    // The block call may leave fewer than eight bytes, too few to load a word
                    // from; the byte loop takes them.
                    if (end - p < 8) break;
                }
                const std::uint64_t word = words::load(p);
                std::uint64_t special = words::special_bytes(word);
                // Each escape of the word in turn, from the word already read.
                unsigned start = 0;  // the word's first byte not written yet
                // Each pass clears the lowest set bit, so escapes are handled in text order. For
                // ab"cdefg the first store puts down the whole word, the escape overwrites it from
                // the third byte on, and `start` becomes 3; the rest, cdefg, is stored after the
                // loop. That makes 2 + 2 + 5 = 9 bytes.
                for (; special != 0; special &= special - 1) {
                    const unsigned at = words::first(special);
                    // The shift brings the first unwritten byte to the front. `start` is at most 7
                    // here, as another special byte still follows it.
                    const std::uint64_t rest = word >> (8 * start);
                    std::memcpy(o, &rest, 8);
                    o = write_escape(o + (at - start), static_cast<unsigned char>(p[at]));
                    start = at + 1;
                }
                // When the word's last byte was escaped, `start` is 8: nothing remains, and a
                // shift by 64 bits would be undefined.
                if (start < 8) {
                    const std::uint64_t rest = word >> (8 * start);
                    std::memcpy(o, &rest, 8);
                    o += 8 - start;
                }
                p += 8;
            }
        }
        for (; p != end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            o = kEscapeGrowth[c] == 0 ? (*o = static_cast<char>(c), o + 1) : write_escape(o, c);
        }
        // Returning the exact size cuts off the spare bytes and whatever the whole-word stores
        // left there.
        return size;
    });
}

void append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    append_escaped(out, text);
    out.push_back('"');
}

// Plain decimals for magnitudes from 1e-5 up to 1e16, else "1e300" / "1.5e-7"; whole values
// keep ".0"; values that JSON cannot hold (NaN, infinities) are null.
void append_f64(std::string& out, double value) {
    // Comes before the sign, so that negative infinity gives "null" and not "-null".
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // signbit also sees negative zero, which is written "-0.0". From here on only the magnitude is
    // used.
    if (std::signbit(value)) out.push_back('-');
    if (value == 0) {
        out += "0.0";
        return;
    }
    if (append_few_decimals(out, std::fabs(value))) return;
    const Shortest s = shortest(std::fabs(value));
    const std::string_view digits = s.text();
    const int length = s.length;
    const int kk = s.exponent;  // 10^(kk-1) <= value < 10^kk
    // All digits lie before the point: 1e15 has the digit "1" and kk = 16, so fifteen zeros
    // follow, then ".0".
    if (kk >= length && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 1234567890.5 has eleven digits and kk = 10.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Below one, -kk zeros come first: 0.00012 is 0.12 * 10^-3, so three zeros and then "12".
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // One digit goes before the point, so the exponent written is kk - 1: 1.5e-7 has kk = -6
        // and gives "e-7". A single digit takes no point, as in "1e300".
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        // Large enough for the longest case, "e-324".
        char exponent[8] = {'e'};
        const auto [end, ec] = std::to_chars(exponent + 1, exponent + sizeof exponent, kk - 1);
        (void)ec;
        out.append(exponent, static_cast<std::size_t>(end - exponent));
    }
}

std::expected<Value, std::string> parse(std::string_view text) {
    auto value = Reader::document(text);
    // The reader's error is flattened to its message here, so callers of this function see only
    // text.
    if (!value) return std::unexpected(value.error().text());
    return std::move(*value);
}

// Quoting for messages, not for JSON: a zero byte is written \0 and other controls take braces.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string float_text(double value) {
    std::string text = cli_f64(value);
    // cli_f64 drops the fraction of whole numbers; ".0" is put back so that 3.0 does not read like
    // the integer 3. NaN and infinities stay as words.
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string describe(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            return "null";
        case Value::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Value::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Value::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Value::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Value::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Value::value_t::binary:
            return "byte array";
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
    }
    return "null";
}

std::string invalid_type(const Value& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// The view points into the string held by `v`, so it is valid only while `v` lives and is not
// changed.
std::expected<std::string_view, std::string> to_string_view(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return std::string_view(v.get_ref<const std::string&>());
}

std::expected<std::string, std::string> to_string(const Value& v) {
    auto text = to_string_view(v);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
}

std::expected<bool, std::string> to_bool(const Value& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

std::expected<double, std::string> to_f64(const Value& v) {
    // Unsigned must be tested first, since is_number_integer is true for unsigned values as well,
    // and reading one above 2^63 - 1 as signed would turn it negative. Integers beyond 2^53 may be
    // rounded to the nearest double.
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    if (v.is_number_float()) return v.get<double>();
    return std::unexpected(invalid_type(v, "f64"));
}

// Tells two failures apart: an integer outside the range is an invalid value, anything else an
// invalid type. With a `max` of 255 and the name "u8", 300 gives "invalid value: integer `300`,
// expected u8". A real number is refused even when it is whole, such as 3.0.
std::expected<std::uint64_t, std::string> to_unsigned(const Value& v, std::string_view type_name,
                                                      std::uint64_t max) {
    const auto out_of_range = [&] {
        return std::unexpected(
            fmt::format("invalid value: {}, expected {}", describe(v), type_name));
    };
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > max) return out_of_range();
        return u;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        // The sign is tested before the cast, as -1 would become 2^64 - 1 and could pass for a
        // `max` of that size.
        if (i < 0 || static_cast<std::uint64_t>(i) > max) return out_of_range();
        return static_cast<std::uint64_t>(i);
    }
    return std::unexpected(invalid_type(v, type_name));
}

// Shortest round-trip digits laid out in fixed notation; whole numbers without a fraction part.
std::string cli_f64(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out = std::signbit(value) ? "-" : "";
    // Zero has no leading digit for `shortest` to work with; negative zero keeps its sign and
    // gives "-0".
    if (value == 0) return out + "0";
    const Shortest s = shortest(std::fabs(value));
    const std::string_view digits = s.text();
    const int length = s.length;
    const int kk = s.exponent;
    // 0.3 has kk = 0, so its digit follows "0." directly; 1e-7 has kk = -6 and gets six zeros
    // first.
    if (kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (kk >= length) {
        // No exponent is ever used, so the text can be long: 1e300 is a 1 followed by 300 zeros.
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    }
    return out;
}

}  // namespace murmelix::support::json
