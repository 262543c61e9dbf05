/*
 * Parses JSON text in one forward pass with a cursor, and turns it either into generic values or,
 * through a schema and callbacks, straight into typed records. The cursor, the remaining nesting
 * depth and a scratch string for unescaped text are shared by the reading methods, so each step
 * relies on the one before having left the cursor right after what it read. Containers are
 * entered, walked element by element or key by key, and then closed in a step that also gives the
 * depth back and adds a position to failures that lack one. Quick paths handle plain input and
 * hand everything else to the general code, which words the errors. The last part fills the same
 * records from an already parsed value, with the same callbacks but no text positions.
 */
#include "support/json/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/json/blocks.hpp"
#include "support/json/words.hpp"
#include "support/text.hpp"

namespace murmelix::support::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";

bool is_digit(std::optional<unsigned char> c) { return c && *c >= '0' && *c <= '9'; }

// Writes one code point as one to four UTF-8 bytes. For 0xE9 the second branch gives 0xC0 | 3 =
// 0xC3 and 0x80 | 0x29 = 0xA9. Nothing here refuses surrogates or values past 0x10FFFF, so callers
// must rule them out, as escape() does.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::unexpected<ReadError> fail(ReadError e) { return std::unexpected(std::move(e)); }
// A failure made from a bare message has no position of its own; finish() has fix() add one when
// the enclosing container closes.
std::unexpected<ReadError> fail(std::string message) {
    return std::unexpected(ReadError{std::move(message)});
}

std::string type_text(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

}  // namespace

std::string ReadError::text() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

// `found` is the number of elements that were there, which is also the index of the first field
// left without one.
std::string invalid_length_text(std::size_t found, const Schema& schema) {
    return fmt::format("invalid length {}, expected struct {} with {} elements", found, schema.name,
                       schema.fields.size());
}

// ---- positions ----

[[gnu::always_inline]] inline std::optional<unsigned char> Reader::peek() const {
    // The end of the text is an empty optional and not a zero byte, because a zero byte can occur
    // in the text and must then be refused like other stray bytes.
    if (pos_ >= text_.size()) return std::nullopt;
    return static_cast<unsigned char>(text_[pos_]);
}

// Moves past white space and returns the byte that follows without eating it, so callers decide on
// the byte first and call eat() only once they accept it.
[[gnu::always_inline]] inline std::optional<unsigned char> Reader::whitespace() {
    // Compact text has no white space: the common case costs one look.
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ')
        return static_cast<unsigned char>(text_[pos_]);
    // Control bytes other than these three are not white space in JSON. They stop the loop and go
    // back to the caller, which finds no use for them and fails.
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
        ++pos_;
    }
    return peek();
}

std::optional<unsigned char> Reader::look() { return whitespace(); }

ReadError Reader::at(std::size_t index, std::string message) const {
    const std::string_view before = text_.substr(0, index);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    std::size_t line = 1;
    for (std::size_t k = 0; k < line_start; ++k)
        if (text_[k] == '\n') ++line;
    return ReadError{std::move(message), line, index - line_start};
}

// For failures found after eating: the column counts the last byte eaten.
ReadError Reader::error(std::string message) const { return at(pos_, std::move(message)); }

// For failures found by looking ahead: the byte looked at is counted although it was not eaten. At
// the end of the text there is no such byte, and the minimum keeps the place inside the text.
ReadError Reader::peek_error(std::string message) const {
    return at(std::min(text_.size(), pos_ + 1), std::move(message));
}

// An inner position is more exact than the current one, so a failure that has one passes through
// unchanged.
ReadError Reader::fix(ReadError e) const {
    if (e.line != 0) return e;
    return error(std::move(e.message));
}

// ---- scalars ----

Read<void> Reader::ident(std::string_view rest) {
    // The caller has eaten the first letter. What follows the word is not looked at: in "nullx"
    // the word passes and the x fails at the next structural check.
    for (char expected : rest) {
        if (pos_ >= text_.size()) return fail(error(std::string(kEofValue)));
        // The cursor moves before the comparison, so the reported column includes the byte that
        // did not match.
        if (text_[pos_++] != expected) return fail(error("expected ident"));
    }
    return {};
}

// `kind` tells which of the three values counts. The others may hold leftovers: a negative integer
// keeps its magnitude in `u` as well.
struct Reader::Number {
    enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    Value as_value() const {
        switch (kind) {
            case Kind::Unsigned:
                return Value(u);
            case Kind::Negative:
                return Value(i);
            case Kind::Float:
                break;
        }
        return Value(f);
    }
    std::string describe() const {
        switch (kind) {
            case Kind::Unsigned:
                return fmt::format("integer `{}`", u);
            case Kind::Negative:
                return fmt::format("integer `{}`", i);
            case Kind::Float:
                break;
        }
        return fmt::format("floating point `{}`", float_text(f));
    }
};

// Reads a number whose sign (if any) has been eaten. While skipping, numbers are only checked
// for their form, and a number that ends early is an invalid one.
Read<Reader::Number> Reader::number(bool positive, bool skipping) {
    // The token starts at the minus sign, which the caller has eaten, so that the conversion
    // further down sees the sign too.
    const std::size_t start = positive ? pos_ : pos_ - 1;
    const auto digit_here = [this] {
        // The cast makes bytes below '0' wrap round to large numbers, so one comparison checks
        // both ends of the range.
        return pos_ < text_.size() && static_cast<unsigned char>(text_[pos_] - '0') < 10;
    };
    Number n;
    if (pos_ >= text_.size())
        return fail(error(std::string(skipping ? kInvalidNumber : kEofValue)));
    const char first = text_[pos_++];
    bool is_float = false;
    // A zero must stand alone before the point or exponent, so "01" is refused while "0" and "0.5"
    // go on with a significand of 0.
    if (first == '0') {
        if (digit_here()) return fail(peek_error(std::string(kInvalidNumber)));
    } else if (first >= '1' && first <= '9') {
        std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
        for (; digit_here(); ++pos_) {
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests for overflow before multiplying. With 1844674407370955161 read so far, a 5
            // gives exactly the largest 64-bit value and passes, while a 6 makes the limit
            // 1844674407370955160 and turns the number into floating point. The loop still runs on
            // to eat the remaining digits.
            if (!is_float && significand > (UINT64_MAX - digit) / 10) is_float = true;  // too long
            if (!is_float) significand = significand * 10 + digit;
        }
        n.u = significand;
    } else {
        return fail(error(std::string(kInvalidNumber)));
    }
    // Up to 15 digits in all and no exponent: the digits as an integer divided by a power of
    // ten are exact before the one division, which rounds correctly.
    std::uint64_t exact = n.u;
    // Counts the whole digits without the sign. After an overflow the significand holds just a
    // prefix of the number, and 99 keeps it out of the short division below.
    std::size_t exact_digits = is_float ? 99 : pos_ - start - (positive ? 0 : 1);
    std::size_t decimals = 0;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        const std::size_t fraction = pos_;
        for (; digit_here(); ++pos_) {
            // Digits past the fifteenth are dropped from `exact`, which does no harm: all fraction
            // digits are added to exact_digits afterwards, and a total over 15 rules out the short
            // division. For "12.75", `exact` becomes 1275 with two decimals.
            if (exact_digits + decimals < 15) {
                exact = exact * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
                ++decimals;
            }
        }
        // At least one digit must follow the point. "1." at the end of the text counts as cut
        // short, unless skipping, while "1.x" is an invalid number.
        if (pos_ == fraction) {
            if (!peek() && !skipping) return fail(peek_error(std::string(kEofValue)));
            return fail(peek_error(std::string(kInvalidNumber)));
        }
        exact_digits += pos_ - fraction;
        is_float = true;
    }
    const bool exponent = pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E');
    if (exponent) {
        eat();
        if (peek() == '+' || peek() == '-') eat();
        if (!peek()) return fail(error(std::string(skipping ? kInvalidNumber : kEofValue)));
        // The offending byte is eaten first so that the column of the error includes it.
        if (!digit_here()) {
            eat();
            return fail(error(std::string(kInvalidNumber)));
        }
        while (digit_here()) eat();
        is_float = true;
    }
    // A skipped number has had its form checked but not its range: "1e999" passes here, yet fails
    // when it is read for its value. The returned fields are not filled in fully, so a caller that
    // skips must not use them.
    if (skipping) return n;
    if (!is_float) {
        if (positive) return n;
        // "-0" and negatives beyond the 64-bit range read as floating point.
        if (n.u != 0 && n.u <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            n.kind = Number::Kind::Negative;
            // The magnitude 9223372036854775808 is one more than the largest signed value, so it
            // cannot be converted and then negated like the others; it maps to INT64_MIN directly.
            n.i = n.u == static_cast<std::uint64_t>(INT64_MAX) + 1
                      ? INT64_MIN
                      : -static_cast<std::int64_t>(n.u);
            return n;
        }
    }
    n.kind = Number::Kind::Float;
    // An exponent would shift the power of ten, so such numbers take the full conversion. The sign
    // is put on after the division, which lets "-0" come out as negative zero.
    if (exact_digits <= 15 && !exponent) {
        n.f = static_cast<double>(exact) / detail::kPowers[decimals];
        if (!positive) n.f = -n.f;
        return n;
    }
    // Converts from the text itself, sign included, for numbers that are too long or have an
    // exponent.
    const char* first_char = text_.data() + start;
    const auto [end, ec] = std::from_chars(first_char, text_.data() + pos_, n.f);
    (void)end;  // the form was checked above
    if (ec == std::errc::result_out_of_range) {
        // Rare: strtod tells an overflow (an error) from an underflow (which reads as zero).
        const std::string token(first_char, pos_ - start);
        // The text is a view without a terminator, and strtod needs one, hence the copy of the
        // token.
        n.f = std::strtod(token.c_str(), nullptr);
    }
    if (std::isinf(n.f)) return fail(error("number out of range"));
    return n;
}

Read<std::uint16_t> Reader::hex4() {
    // The cursor never passes the end, so the subtraction cannot wrap. With fewer than four bytes
    // left the cursor goes to the end, and the error names that place.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return fail(error(std::string(kEofString)));
    }
    std::uint16_t value = 0;
    // A bad digit is only noted and counted as 0. All four bytes are eaten before the failure, so
    // its position is the same whichever digit was wrong.
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
        const char c = text_[pos_ + static_cast<std::size_t>(k)];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) valid = false;
        value = static_cast<std::uint16_t>(value * 16 + (digit < 0 ? 0 : digit));
    }
    pos_ += 4;
    if (!valid) return fail(error("invalid escape"));
    return value;
}

// After the backslash. Skipping (out == nullptr) checks only the form of "\u" escapes.
Read<void> Reader::escape(std::string* out) {
    if (pos_ >= text_.size()) return fail(error(std::string(kEofString)));
    const char c = text_[pos_++];
    char plain = 0;
    switch (c) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            break;
        default:
            return fail(error("invalid escape"));
    }
    if (plain) {
        if (out) out->push_back(plain);
        return {};
    }
    auto n = hex4();
    if (!n) return fail(n.error());
    // When only checking, any four hexadecimal digits will do, and surrogates are not paired up.
    // Text that is read over may thus hold a lone surrogate that reading the string would refuse.
    if (!out) return {};
    // A low half cannot come first, because a pair starts with its high half.
    if (*n >= 0xDC00 && *n <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
    if (*n < 0xD800 || *n > 0xDBFF) {
        append_utf8(*out, *n);
        return {};
    }
    for (char expected : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return fail(error(std::string(kEofString)));
        if (text_[pos_++] != expected) return fail(error("unexpected end of hex escape"));
    }
    auto low = hex4();
    if (!low) return fail(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
    // Joins the ten low bits of both halves. For D83D and DE00 that is 0x3D << 10 = 0xF400 plus
    // 0x200, and with 0x10000 added the code point is 0x1F600.
    append_utf8(*out, 0x10000 + ((static_cast<std::uint32_t>(*n) - 0xD800) << 10) +
                          (static_cast<std::uint32_t>(*low) - 0xDC00));
    return {};
}

// The byte each one-letter escape stands for; 0 where the escape is no such one.
constexpr auto kSimpleEscape = [] {
    // The array starts out as zeros, so 'u' and every byte not set below give 0 and are left to
    // escape().
    std::array<char, 256> plain{};
    plain['"'] = '"';
    plain['\\'] = '\\';
    plain['/'] = '/';
    plain['b'] = '\b';
    plain['f'] = '\f';
    plain['n'] = '\n';
    plain['r'] = '\r';
    plain['t'] = '\t';
    return plain;
}();

// From a backslash on (a whole document sent as one string holds an escape every few bytes):
// copied a word at a time and one-letter escapes taken in place, up to the closing quote or to
// what needs escape() or a failure. The output never outgrows the input, so it is grown in
// doubling steps of input. The bytes copied are checked for UTF-8 together: the escapes between
// them are ASCII, which no sequence can span.
constexpr std::size_t kWholeRestAfter = std::size_t{64} << 10;

// Moves the cursor to the first byte it did not take: a closing quote, a control byte, a backslash
// it cannot handle, or the end of the text. If the very first escape is such a one, the cursor
// does not move, and the caller uses that to tell that escape() is needed.
void Reader::copy_escaped(std::string& out, bool& valid) {
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* p = begin + pos_;
    // Only what is appended from here on is checked below; `valid` already covers the bytes that
    // were in the output before.
    const std::size_t first = out.size();
    std::uint64_t high = 0;  // the top bits of the bytes copied
    bool more = true;
    // Doubling steps, and past 64 KiB the rest of the text in one: a string that long is most
    // likely most of it (a document sent as one string), and each step may move the output.
    for (std::size_t step = 64; more && p < end;
         step = step < kWholeRestAfter ? step * 2 : text_.size()) {
        // Each round takes input up to here and no further, apart from the letter of an escape
        // that begins on the last byte. The output can grow by at most as much.
        const char* const stop_at =
            p + std::min<std::size_t>(step, static_cast<std::size_t>(end - p));
        const std::size_t used = out.size();
        // Eight spare bytes, so that each word can be stored whole before the stop that cuts it;
        // the escape that may straddle the step's end takes one more.
        out.resize_and_overwrite(
            used + static_cast<std::size_t>(stop_at - p) + 9, [&](char* data, std::size_t) {
                char* o = data + used;
                // Stays false when a quote, a control byte or an unhandled escape ends the
                // copying. It is set again only when the input of this step is used up.
                more = false;
                for (;;) {
                    // The block step may hand back its pointers before the limit; the word and
                    // byte steps below go on from wherever it stopped, so progress does not depend
                    // on it.
                    if (stop_at - p >= 16) {
                        bool non_ascii = false;
                        const auto done = blocks::unescape(p, stop_at, o, non_ascii);
                        p = done.in;
                        o = done.out;
                        if (non_ascii) high |= words::kHigh;
                    }
                    if (stop_at - p >= 8) {
                        const std::uint64_t word = words::load(p);
                        std::uint64_t stop = words::special_bytes(word);
                        if (stop == 0) {
                            std::memcpy(o, &word, 8);
                            high |= word;
                            o += 8;
                            p += 8;
                            continue;
                        }
                        // Every escape of the word in turn, from the word already read.
                        unsigned start = 0;  // the word's first byte not taken yet
                        bool ended = false;
                        // Goes through the flagged bytes from the lowest up, clearing one per
                        // round. For the eight bytes ab\ncd\" the flags are at 2, 6 and 7: "ab"
                        // and a newline are written, then "cd" and a quote. The flag at 7 is
                        // skipped as the letter of the second escape, leaving six bytes of output.
                        for (; stop != 0; stop &= stop - 1) {
                            const unsigned at = words::first(stop);
                            if (at < start) continue;  // the letter of the escape before
                            // Shifting drops the bytes already taken, and eight bytes are stored
                            // although only those before the escape count. The pointer advances by
                            // that many, so later writes cover the surplus. `start` is at most 7
                            // here, which keeps the shift below 64.
                            const std::uint64_t rest = word >> (8 * start);
                            std::memcpy(o, &rest, 8);
                            // Only the bytes really copied may add their top bits; the ones behind
                            // the escape are counted when their turn comes.
                            high |= word & words::bytes_between(start, at);
                            o += at - start;
                            const char* const here = p + at;
                            const char plain =
                                *here == '\\' && end - here >= 2
                                    ? kSimpleEscape[static_cast<unsigned char>(here[1])]
                                    : 0;
                            if (!plain) {
                                p = here;
                                ended = true;
                                break;
                            }
                            *o++ = plain;
                            start = at + 2;
                        }
                        if (ended) break;
                        // Plain bytes after the word's last escape still have to be copied.
                        // Without this test a `start` of 8 would shift by the full width of the
                        // word, which is undefined.
                        if (start < 8) {
                            const std::uint64_t rest = word >> (8 * start);
                            std::memcpy(o, &rest, 8);
                            high |= word & words::bytes_between(start, 8);
                            o += 8 - start;
                            p += 8;
                        } else {
                            // With the last backslash at byte 7 its letter belongs to the next
                            // word, so `start` is 9 and the input moves nine bytes. The check that
                            // two bytes remain keeps this inside the text.
                            p += start;  // the last escape's letter was the word's last byte or
                                         // past it
                        }
                        continue;
                    } else {
                        // The step's input is used up, not the string. The outer loop then makes
                        // more room, or ends if the text is finished too.
                        if (p >= stop_at) {
                            more = true;
                            break;
                        }
                        const auto c = static_cast<unsigned char>(*p);
                        if (!kStringSpecial[c]) {
                            high |= c;
                            *o++ = static_cast<char>(c);
                            ++p;
                            continue;
                        }
                    }
                    if (*p != '\\' || end - p < 2) break;
                    const char plain = kSimpleEscape[static_cast<unsigned char>(p[1])];
                    if (!plain) break;
                    *o++ = plain;
                    p += 2;
                }
                // The size returned becomes the string's length and cuts off the spare bytes.
                return static_cast<std::size_t>(o - data);
            });
    }
    // Pure ASCII needs no check. Otherwise only the new part is looked at, which begins and ends
    // at ASCII bytes of the input, so no sequence is cut in two.
    if (high & words::kHigh) valid = valid && is_valid_utf8(std::string_view(out).substr(first));
    // A long string that was not most of the text does not keep the room of the rest.
    if (out.capacity() > kWholeRestAfter && out.capacity() / 2 > out.size()) out.shrink_to_fit();
    pos_ = static_cast<std::size_t>(p - begin);
}

// Plain bytes are copied in runs, each run checked for UTF-8 once; a string that is not valid
// UTF-8 fails after its closing quote. One-letter escapes are taken here, the rest by escape().
Read<void> Reader::parse_string(std::string* out, bool valid) {
    // Each round appends one run of plain bytes and then deals with the byte that ended it. `out`
    // is appended to and not cleared, and `valid` brings the verdict on bytes the caller has
    // copied already. A null `out` means the string is only read over, without a UTF-8 check.
    for (;;) {
        const std::size_t run = pos_;
        const bool ascii = scan_plain();
        if (out && pos_ > run) {
            const std::string_view bytes = text_.substr(run, pos_ - run);
            valid = valid && (ascii || is_valid_utf8(bytes));
            out->append(bytes);
        }
        if (pos_ >= text_.size()) return fail(error(std::string(kEofString)));
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            if (out && !valid) return fail(error("invalid unicode code point"));
            return {};
        }
        if (c == '\\') {
            if (out && words::kEnabled) {
                const std::size_t at = pos_;
                copy_escaped(*out, valid);
                // After any progress the loop starts afresh and finds the closing quote or the
                // failure. Without progress the escape is one that the table below does not know
                // either, so it ends up in escape().
                if (pos_ != at) continue;
            }
            if (pos_ + 1 < text_.size()) {
                if (const char plain = kSimpleEscape[static_cast<unsigned char>(text_[pos_ + 1])]) {
                    pos_ += 2;
                    if (out) out->push_back(plain);
                    continue;
                }
            }
            // escape() expects the backslash to have been eaten.
            ++pos_;
            if (auto e = escape(out); !e) return e;
        } else {
            // The byte is counted in the column when the string is being read, but not when it is
            // only read over.
            if (out) ++pos_;
            return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
    }
}

// A string after its opening quote, as a view of the text when it holds no escape, else of
// `scratch_`; the view lasts until the next string is read.
Read<std::string_view> Reader::string_view_after_quote() {
    const std::size_t run = pos_;
    const bool ascii = scan_plain();
    const std::string_view bytes = text_.substr(run, pos_ - run);
    const bool valid = ascii || is_valid_utf8(bytes);
    // Text that ends here, or a control byte, also falls through to the copying path, which stops
    // at the same byte and words the failure.
    if (pos_ < text_.size() && text_[pos_] == '"') {
        ++pos_;
        if (!valid) return fail(error("invalid unicode code point"));
        return bytes;
    }
    // The plain bytes before the escape are copied over, and parse_string() appends the rest from
    // the cursor on. Their UTF-8 verdict goes along, so they are not checked twice.
    scratch_.assign(bytes);
    if (auto e = parse_string(&scratch_, valid); !e) return fail(e.error());
    return std::string_view(scratch_);
}

// Reads over the value that does not fit `expected`, to name it in the message.
ReadError Reader::invalid_type(std::string_view expected) {
    std::string found;
    // The end of the text becomes 0, which matches no case and ends in "expected value".
    const unsigned char c = peek().value_or(0);
    switch (c) {
        case 'n':
        case 't':
        case 'f': {
            eat();
            const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
            if (auto e = ident(rest); !e) return e.error();
            found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
            break;
        }
        case '"': {
            eat();
            std::string s;
            if (auto e = parse_string(&s); !e) return e.error();
            found = "string " + debug_quoted(s);
            break;
        }
        case '[':
            // Brackets are named without being eaten, so the position lies before them. Scalars
            // are read whole, so theirs lies after the value, and a malformed scalar reports its
            // own failure instead of the type mismatch.
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default: {
            const bool negative = c == '-';
            if (!negative && !(c >= '0' && c <= '9'))
                return peek_error(std::string(kExpectedValue));
            if (negative) eat();
            auto n = number(!negative, false);
            if (!n) return n.error();
            found = n->describe();
        }
    }
    return error(type_text(found, expected));
}

// ---- structure ----

Read<void> Reader::enter() {
    // The level that brings the counter to zero is refused: starting from 3, two levels can be
    // open at once. After a successful entry finish() must run once to give the level back.
    if (--remaining_depth_ == 0) return fail(peek_error("recursion limit exceeded"));
    eat();
    return {};
}

// True means that an element starts at the cursor; false means that a closing bracket is there,
// left for end_seq() to eat. `first` must start as true for each list and be kept between calls,
// since it decides whether a comma is due.
[[gnu::always_inline]] inline Read<bool> Reader::next_element(bool& first) {
    auto c = whitespace();
    if (c == ']') return false;
    // A comma before the first element is not taken as a separator. It is reported as the start of
    // an element, and the value reader then refuses it.
    if (c == ',' && !first) {
        eat();
        c = whitespace();
    } else if (c) {
        if (!first) return fail(peek_error("expected `,` or `]`"));
        first = false;
    } else {
        return fail(peek_error(std::string(kEofList)));
    }
    // A bracket right at the start has returned above, so one seen here must follow a comma, as in
    // "[1,]".
    if (c == ']') return fail(peek_error(std::string(kTrailingComma)));
    if (!c) return fail(peek_error(std::string(kEofValue)));
    return true;
}

// Returns the next key with its quotes eaten and the cursor before the colon, or an empty optional
// at the closing brace, which stays for end_map(). The key may lie in `scratch_`, so it must be
// used or copied before another string is read. `expected` is only a guess and may be empty.
Read<std::optional<std::string_view>> Reader::next_key(bool& first, std::string_view expected) {
    auto c = whitespace();
    if (c == '}') return std::optional<std::string_view>{};
    if (c == ',' && !first) {
        eat();
        c = whitespace();
    } else if (c) {
        if (!first) return fail(peek_error("expected `,` or `}`"));
        first = false;
    } else {
        return fail(peek_error(std::string(kEofObject)));
    }
    if (c == '"') {
        eat();
        // A plain key the same as the expected one reads the same as when it is scanned.
        if (!expected.empty() && text_.size() - pos_ > expected.size() &&
            text_.compare(pos_, expected.size(), expected) == 0 &&
            text_[pos_ + expected.size()] == '"') {
            // Skips the key and its closing quote. The size test above leaves room for that quote,
            // and comparing it as well keeps a longer key with the same beginning from matching.
            pos_ += expected.size() + 1;
            return std::optional<std::string_view>(expected);
        }
        auto key = string_view_after_quote();
        if (!key) return fail(key.error());
        return std::optional<std::string_view>(*key);
    }
    if (c == '}') return fail(peek_error(std::string(kTrailingComma)));
    if (c) return fail(peek_error("key must be a string"));
    return fail(peek_error(std::string(kEofValue)));
}

[[gnu::always_inline]] inline Read<void> Reader::colon() {
    const auto c = whitespace();
    if (c == ':') {
        eat();
        return {};
    }
    if (c) return fail(peek_error("expected `:`"));
    return fail(peek_error(std::string(kEofObject)));
}

// Also catches surplus elements when a record is read from a list. For a record of two fields,
// "[1,2,3]" stops at the second comma and gives trailing characters, while "[1,2,]" gives a
// trailing comma.
Read<void> Reader::end_seq() {
    const auto c = whitespace();
    if (c == ']') {
        eat();
        return {};
    }
    if (c == ',') {
        eat();
        if (whitespace() == ']') return fail(peek_error(std::string(kTrailingComma)));
        return fail(peek_error(std::string(kTrailingCharacters)));
    }
    if (c) return fail(peek_error(std::string(kTrailingCharacters)));
    return fail(peek_error(std::string(kEofList)));
}

// After a body that went well the cursor is at the brace, because next_key() stopped there. The
// other outcomes arise when record() calls this after a failure in the body.
Read<void> Reader::end_map() {
    const auto c = whitespace();
    if (c == '}') {
        eat();
        return {};
    }
    if (c == ',') return fail(peek_error(std::string(kTrailingComma)));
    if (c) return fail(peek_error(std::string(kTrailingCharacters)));
    return fail(peek_error(std::string(kEofObject)));
}

// A container's own failure wins over the one of its closing bracket; a failure that has no
// place yet gets the place where reading stopped, after the closing bracket was looked at.
Read<void> Reader::finish(Read<void> body, Read<void> close) {
    // The depth is given back whether or not the body failed. The position is added with the
    // cursor as it is now: for "{}" with a required field missing, the brace has been eaten and
    // the place is column 2.
    ++remaining_depth_;
    if (!body) return fail(fix(body.error()));
    if (!close) return fail(fix(close.error()));
    return {};
}

Read<Value> Reader::value() {
    Value out;
    if (auto e = value_into(&out); !e) return fail(e.error());
    return out;
}

// With a null `out` the value is checked but not built. Nested containers recurse, so enter() is
// what bounds the use of the stack.
Read<void> Reader::value_into(Value* out) {
    const auto c = whitespace();
    if (!c) return fail(peek_error(std::string(kEofValue)));
    switch (*c) {
        case 'n':
            eat();
            if (auto e = ident("ull"); !e) return e;
            if (out) *out = nullptr;
            return {};
        case 't':
            eat();
            if (auto e = ident("rue"); !e) return e;
            if (out) *out = true;
            return {};
        case 'f':
            eat();
            if (auto e = ident("alse"); !e) return e;
            if (out) *out = false;
            return {};
        case '"': {
            eat();
            if (!out) {
                // Checked as parse_string() checks it, copied only when it holds an escape.
                if (auto s = string_view_after_quote(); !s) return fail(s.error());
                return {};
            }
            std::string s;
            if (auto e = parse_string(&s); !e) return e;
            *out = std::move(s);
            return {};
        }
        case '[': {
            if (auto e = enter(); !e) return e;
            if (out) *out = Value::array();
            auto body = [&]() -> Read<void> {
                bool first = true;
                for (;;) {
                    auto more = next_element(first);
                    if (!more) return fail(more.error());
                    if (!*more) return {};
                    if (!out) {
                        if (auto e = value_into(nullptr); !e) return e;
                        continue;
                    }
                    Value element;
                    if (auto e = value_into(&element); !e) return e;
                    out->push_back(std::move(element));
                }
            }();
            // The bracket is looked at only after a good body. Failures in here already have their
            // position, so the cursor need not move on for their sake.
            auto close = body ? end_seq() : Read<void>{};
            return finish(std::move(body), std::move(close));
        }
        case '{': {
            if (out) *out = Value::object();
            return object([&](std::string_view key) -> Read<void> {
                if (!out) return value_into(nullptr);
                std::string name(key);  // the member's own keys reuse the key's buffer
                Value member;
                if (auto e = value_into(&member); !e) return e;
                (*out)[std::move(name)] = std::move(member);  // a later duplicate wins
                return {};
            });
        }
        default: {
            const bool negative = *c == '-';
            if (!negative && !is_digit(c)) return fail(peek_error(std::string(kExpectedValue)));
            if (negative) eat();
            // Checked in full even when nothing is built, so a number out of range fails here,
            // unlike in skip().
            auto n = number(!negative, false);
            if (!n) return fail(n.error());
            if (out) *out = n->as_value();
            return {};
        }
    }
}

namespace {

// The bytes of a plain string from `p` up to its end (a quote, a backslash or a control byte),
// eight at a time where the text has them; `high` gathers the top bits of the bytes passed.
[[gnu::always_inline]] inline const char* plain_run(const char* p, const char* end,
                                                    std::uint64_t& high) {
    if constexpr (words::kEnabled) {
        for (; end - p >= 8; p += 8) {
            const std::uint64_t word = words::load(p);
            const std::uint64_t stop = words::special_bytes(word);
            if (stop != 0) {
                const unsigned at = words::first(stop);
                // Bytes behind the stop belong to other parts of the text and must not make this
                // string look non-ASCII.
                high |= word & words::bytes_between(0, at);
                return p + at;
            }
            high |= word;
        }
    }
    // Takes the last bytes that do not fill a word, or the whole run when word access is off.
    for (; p < end && !kStringSpecial[static_cast<unsigned char>(*p)]; ++p)
        high |= static_cast<unsigned char>(*p);
    return p;
}

// How many decimal digits begin at `p`.
[[gnu::always_inline]] inline const char* plain_digits(const char* p, const char* end) {
    // The result points just past the last digit, and equals `p` when there is none.
    if constexpr (words::kEnabled) {
        for (; end - p >= 8; p += 8) {
            // The exclusive or turns the digits into 0 to 9. Adding 0x76 takes 9 to 0x7F but 10 to
            // 0x80, so the top bit marks a byte that is no digit, and the or with `d` catches
            // bytes that had it set from the start. A carry can only spoil bytes above one already
            // marked, and just the lowest mark is used.
            const std::uint64_t d = words::load(p) ^ ('0' * words::kOnes);
            const std::uint64_t other = ((d + 0x7676767676767676ULL) | d) & words::kHigh;
            if (other) return p + words::first(other);
        }
    }
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) ++p;
    return p;
}

}  // namespace

// Runs over one value without building it or wording errors, and moves the cursor only if the
// value passes. Giving up does not mean that the text is invalid: escapes in strings, exponents,
// very long numbers and too deep nesting end it as well, and must go to the general code.
bool Reader::plain_check() {
    const std::size_t start = pos_;
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* p = begin + pos_;
    // The test against the remaining depth bounds the index into this array, so its size has to
    // keep up if the depth limit is raised.
    std::array<bool, 128> object{};  // whether each open container is an object, innermost last
    int depth = 0;
    const auto space = [&] {
        if (end > p && static_cast<unsigned char>(*p) > ' ') return;  // compact text
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
    };
    // A string without escapes, from its opening quote, as string_view_after_quote() reads it.
    const auto string = [&] {
        if (p >= end || *p != '"') return false;
        std::uint64_t high = 0;
        const char* const close = plain_run(p + 1, end, high);
        if (close >= end || *close != '"') return false;
        // UTF-8 is checked only when some byte had its top bit set; plain ASCII passes as it is.
        if ((high & words::kHigh) &&
            !is_valid_utf8(std::string_view(p + 1, static_cast<std::size_t>(close - p - 1))))
            return false;
        p = close + 1;
        return true;
    };
    // The keys of the object before at the same depth, which the next one most likely repeats
    // in the same order (the records of a list): a key that is the same bytes as one of those
    // checked keys is a checked key too.
    struct Keys {
        // The pointers go into the text being read, so nothing is copied.
        std::array<const char*, 8> text{};   // from the opening quote
        std::array<std::uint8_t, 8> size{};  // with both quotes
        std::size_t next = 0;                // the index of the object's next key
    };
    std::array<Keys, 16> known{};
    const auto key = [&] {
        // `depth` already counts the open object, hence the minus one. Objects nested deeper than
        // the table, and keys after the eighth, are simply scanned each time.
        Keys* keys = static_cast<std::size_t>(depth - 1) < known.size()
                         ? &known[static_cast<std::size_t>(depth - 1)]
                         : nullptr;
        const std::size_t index = keys ? keys->next++ : 0;
        const bool memo = keys && index < keys->text.size();
        const char* const opening = p;
        // The stored bytes include both quotes, so a match is the whole key: "id" with its quotes
        // differs from "idx" at the fourth byte. The length is tested first so that the comparison
        // cannot run past the text.
        if (memo && keys->text[index] && static_cast<std::size_t>(end - p) >= keys->size[index] &&
            detail::same_bytes(p, keys->text[index], keys->size[index])) {
            p += keys->size[index];
        } else {
            if (!string()) return false;
            // Sizes are kept in one byte, so longer keys are not remembered. A key that differs
            // from the remembered one takes its place for the next object.
            if (memo && p - opening <= 255) {
                keys->text[index] = opening;
                keys->size[index] = static_cast<std::uint8_t>(p - opening);
            }
        }
        space();
        if (p >= end || *p != ':') return false;
        ++p;
        return true;
    };
    // Without an exponent and with fewer whole digits than the largest double has, a number
    // cannot be out of range.
    const auto number = [&] {
        if (p < end && *p == '-') ++p;
        if (p < end && *p == '0') {
            ++p;
            if (p < end && static_cast<unsigned char>(*p - '0') < 10) return false;
        } else {
            const char* const first = p;
            p = plain_digits(p, end);
            // No digit at all also covers any byte that cannot start a value, since the main loop
            // sends everything it does not know here. The largest double has 309 whole digits, so
            // 300 stays below it.
            if (p == first || p - first > 300) return false;
        }
        if (p < end && *p == '.') {
            const char* const first = ++p;
            p = plain_digits(p, end);
            if (p == first) return false;
        }
        return !(p < end && (*p == 'e' || *p == 'E'));
    };
    const auto literal = [&](std::string_view word) {
        if (static_cast<std::size_t>(end - p) < word.size() ||
            std::memcmp(p, word.data(), word.size()) != 0)
            return false;
        p += word.size();
        return true;
    };
    for (;;) {
        space();
        if (p >= end) return back_to(start);
        bool read = true;
        switch (*p) {
            case '"':
                read = string();
                break;
            case '{':
            case '[': {
                // enter() refuses the level at which the remaining depth reaches zero.
                if (depth + 1 >= remaining_depth_) return back_to(start);
                const bool is_object = *p == '{';
                // Starts again at the first remembered key but keeps the keys themselves, so the
                // next record at this depth can match them.
                if (static_cast<std::size_t>(depth) < known.size())
                    known[static_cast<std::size_t>(depth)].next = 0;
                object[static_cast<std::size_t>(depth++)] = is_object;
                ++p;
                space();
                // An empty container is a finished value, so it goes on to the closing loop below
                // instead of waiting for an element.
                if (p < end && *p == (is_object ? '}' : ']')) {
                    ++p;
                    --depth;
                    break;
                }
                if (is_object && !key()) return back_to(start);
                continue;  // the first element's value
            }
            case 't':
                read = literal("true");
                break;
            case 'f':
                read = literal("false");
                break;
            case 'n':
                read = literal("null");
                break;
            default:
                read = number();
        }
        if (!read) return back_to(start);
        // After a value: close what ends here, then go on to the next element.
        for (;;) {
            if (depth == 0) {
                // Only now does the cursor move. White space and text after the value are left
                // alone.
                pos_ = static_cast<std::size_t>(p - begin);
                return true;
            }
            space();
            if (p >= end) return back_to(start);
            const bool in_object = object[static_cast<std::size_t>(depth - 1)];
            // For a list the next round reads the element, and a bracket after the comma fails
            // there as a number without digits. For an object the key and colon are taken first,
            // so each round of the outer loop starts at a value.
            if (*p == ',') {
                ++p;
                if (in_object) {
                    space();
                    if (!key()) return back_to(start);
                }
                break;
            }
            if (*p != (in_object ? '}' : ']')) return back_to(start);
            ++p;
            --depth;
        }
    }
}

// `member` is called with the cursor after the colon and must read exactly one value. The key it
// gets may lie in the scratch buffer, so it has to copy the key before reading a string if it
// needs it afterwards.
Read<void> Reader::object(const ReadMember& member) {
    if (auto e = enter(); !e) return e;
    auto body = [&]() -> Read<void> {
        bool first = true;
        for (;;) {
            auto key = next_key(first);
            if (!key) return fail(key.error());
            if (!*key) return {};
            if (auto e = colon(); !e) return e;
            if (auto e = member(**key); !e) return e;
        }
    }();
    auto close = body ? end_map() : Read<void>{};
    return finish(std::move(body), std::move(close));
}

// Iterative, so that deeply nested values that are only read over cannot exhaust the stack.
Read<void> Reader::skip() {
    // Takes the place of the call stack and holds the opening bracket of each level. The depth
    // counter is not touched, so values read over may nest deeper than those that are built.
    std::vector<char> open;  // enclosing containers, innermost last
    for (;;) {
        auto c = whitespace();
        if (!c) return fail(peek_error(std::string(kEofValue)));
        bool opened = false;
        switch (*c) {
            case 'n':
            case 't':
            case 'f': {
                eat();
                const std::string_view rest = *c == 'n' ? "ull" : *c == 't' ? "rue" : "alse";
                if (auto e = ident(rest); !e) return e;
                break;
            }
            case '"':
                eat();
                if (auto e = parse_string(nullptr); !e) return e;
                break;
            case '[':
            case '{':
                eat();
                open.push_back(static_cast<char>(*c));
                opened = true;
                break;
            default: {
                const bool negative = *c == '-';
                if (!negative && !is_digit(c)) return fail(peek_error(std::string(kExpectedValue)));
                if (negative) eat();
                if (auto n = number(!negative, true); !n) return fail(n.error());
            }
        }
        // After a value: close finished containers, or move on to the next member.
        bool accept_comma = !opened;
        for (;;) {
            if (open.empty()) return {};
            const char frame = open.back();
            c = whitespace();
            if (c == ',' && accept_comma) {
                eat();
                break;
            }
            // A closing bracket completes a value of the level above, so the loop goes round again
            // to see whether that level ends as well.
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                eat();
                open.pop_back();
                accept_comma = true;
                continue;
            }
            if (!c) return fail(peek_error(std::string(frame == '[' ? kEofList : kEofObject)));
            if (accept_comma)
                return fail(
                    peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
            // Something else follows an opening bracket: it is the first element or key, and it
            // stays uneaten for the code that reads it.
            break;
        }
        // In an object a key and colon come before each value. A brace after a comma is caught
        // here as a key that is not a string.
        if (open.back() == '{') {
            c = whitespace();
            if (c != '"') {
                if (!c) return fail(peek_error(std::string(kEofObject)));
                return fail(peek_error("key must be a string"));
            }
            eat();
            if (auto e = parse_string(nullptr); !e) return e;
            c = whitespace();
            if (c != ':') {
                if (!c) return fail(peek_error(std::string(kEofObject)));
                return fail(peek_error("expected `:`"));
            }
            eat();
        }
    }
}

Read<void> Reader::end() {
    // The test is whether a byte is there, not what it is, so a zero byte after the value is
    // refused too.
    if (whitespace()) return fail(peek_error(std::string(kTrailingCharacters)));
    return {};
}

// The text must hold exactly one value with nothing but white space around it; use value()
// directly to stop after the first.
Read<Value> Reader::document(std::string_view text) {
    Reader reader(text);
    auto v = reader.value();
    if (!v) return v;
    if (auto e = reader.end(); !e) return fail(e.error());
    return v;
}

// ---- typed reading ----

Read<void> Reader::string(std::string& out) {
    if (plain_string(out)) return {};
    const auto c = whitespace();
    if (!c) return fail(peek_error(std::string(kEofValue)));
    if (*c != '"') return fail(invalid_type("a string"));
    eat();
    // parse_string() appends, so what the caller had in the string must go first.
    out.clear();
    return parse_string(&out);
}

Read<void> Reader::boolean(bool& out) {
    const auto c = whitespace();
    if (!c) return fail(peek_error(std::string(kEofValue)));
    if (*c == 't' || *c == 'f') {
        // The target is set from the first letter, before the rest of the word is checked, so
        // after a failure it may have changed.
        eat();
        out = *c == 't';
        return ident(out ? "rue" : "alse");
    }
    return fail(invalid_type("a boolean"));
}

Read<void> Reader::f64(double& out) {
    if (plain_f64(out)) return {};
    const auto c = whitespace();
    if (!c) return fail(peek_error(std::string(kEofValue)));
    const bool negative = *c == '-';
    if (!negative && !is_digit(c)) return fail(invalid_type("f64"));
    if (negative) eat();
    auto n = number(!negative, false);
    if (!n) return fail(n.error());
    switch (n->kind) {
        case Number::Kind::Unsigned:
            // Integers are accepted and rounded to the nearest double; beyond 2^53 that can lose
            // digits, as 9007199254740993 becomes 9007199254740992.
            out = static_cast<double>(n->u);
            break;
        case Number::Kind::Negative:
            out = static_cast<double>(n->i);
            break;
        case Number::Kind::Float:
            out = n->f;
            break;
    }
    return {};
}

Read<void> Reader::unsigned_integer(std::uint64_t& out, std::string_view type_name,
                                    std::uint64_t max) {
    const auto c = whitespace();
    if (!c) return fail(peek_error(std::string(kEofValue)));
    const bool negative = *c == '-';
    if (!negative && !is_digit(c)) return fail(invalid_type(type_name));
    if (negative) eat();
    auto n = number(!negative, false);
    if (!n) return fail(n.error());
    // The form decides, not the value: "1.0" and "-0" read as floating point and are the wrong
    // type, while "-1", or 300 with a maximum of 255, has the right type but an invalid value.
    if (n->kind == Number::Kind::Float) return fail(error(type_text(n->describe(), type_name)));
    if (n->kind == Number::Kind::Negative || n->u > max)
        return fail(error(fmt::format("invalid value: {}, expected {}", n->describe(), type_name)));
    out = n->u;
    return {};
}

Read<void> Reader::optional_string(std::optional<std::string>& out) {
    // An n can only begin null, so the choice is made on one byte and a misspelt word fails in
    // ident().
    if (whitespace() == 'n') {
        eat();
        out.reset();
        return ident("ull");
    }
    // Read into a local string first, so that a failure leaves the caller's value as it was.
    std::string s;
    if (auto e = string(s); !e) return e;
    out = std::move(s);
    return {};
}

Read<void> Reader::sequence(const ReadElement& element) {
    const auto c = whitespace();
    if (!c) return fail(peek_error(std::string(kEofValue)));
    if (*c != '[') return fail(invalid_type("a sequence"));
    if (auto e = enter(); !e) return e;
    auto body = [&]() -> Read<void> {
        bool first = true;
        for (;;) {
            // A false result is not an answer yet: next_element() then tells the end of the list
            // from a failure or an element in less plain text.
            if (!plain_next_element(first)) {
                auto more = next_element(first);
                if (!more) return fail(more.error());
                if (!*more) return {};
            }
            if (auto e = element(); !e) return e;
        }
    }();
    // Runs after a failed element too. finish() drops its outcome in that case, but the cursor may
    // have moved, and that sets the position of a failure without one.
    auto close = end_seq();
    return finish(std::move(body), std::move(close));
}

Read<void> Reader::members(const Schema& schema, const ReadField& field) {
    // Holds one bit for each field of the schema, so an index must stay below 64 for the shifts to
    // be valid.
    std::uint64_t seen = 0;  // records have far fewer than 64 members
    bool first = true;
    std::size_t next = 0;  // members usually come in their declared order
    for (;;) {
        std::size_t index = next;
        if (next < schema.fields.size() && plain_key(first, schema.fields[next].name)) {
            first = false;
        } else {
            // The guess is only a shortcut; the name that comes back is looked up in the whole
            // schema. With fields a, b, c and the text order c, a, b, the first two are searched
            // for, and b matches the guess again.
            auto key = next_key(
                first, next < schema.fields.size() ? schema.fields[next].name : std::string_view{});
            if (!key) return fail(key.error());
            if (!*key) break;
            const std::string_view name = **key;
            index = 0;
            while (index < schema.fields.size() &&
                   !(schema.fields[index].name.size() == name.size() &&
                     schema.fields[index].name[0] == name[0] && schema.fields[index].name == name))
                ++index;
            // Unknown members are read over and ignored, and the guess for the next field stays as
            // it was.
            if (index == schema.fields.size()) {
                if (auto e = colon(); !e) return e;
                if (auto e = skip(); !e) return e;
                continue;
            }
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        // A repeated field fails before its value is read. The message gets its position in
        // finish().
        if (seen & bit) return fail(fmt::format("duplicate field `{}`", schema.fields[index].name));
        if (auto e = colon(); !e) return e;
        if (auto e = field(index); !e) return e;
        seen |= bit;
        next = index + 1;
    }
    // `field` is not called for an optional member that is absent, so its target keeps what the
    // caller put there beforehand.
    for (std::size_t index = 0; index < schema.fields.size(); ++index)
        if (schema.fields[index].required && !(seen & (std::uint64_t{1} << index)))
            return fail(fmt::format("missing field `{}`", schema.fields[index].name));
    return {};
}

// Fields are matched by place, in the schema's order, and here every one must be present, whether
// marked as required or not. Surplus elements are left for end_seq() to refuse.
Read<void> Reader::elements(const Schema& schema, const ReadField& field) {
    bool first = true;
    for (std::size_t index = 0; index < schema.fields.size(); ++index) {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        if (!*more) return fail(invalid_length_text(index, schema));
        if (auto e = field(index); !e) return e;
    }
    return {};
}

// A record may be written as an object with named members or as a list with its fields in order.
Read<void> Reader::record(const Schema& schema, const ReadField& field) {
    const auto c = whitespace();
    if (!c) return fail(peek_error(std::string(kEofValue)));
    if (*c != '{' && *c != '[') return fail(invalid_type(fmt::format("struct {}", schema.name)));
    const bool object = *c == '{';
    if (auto e = enter(); !e) return e;
    auto body = object ? members(schema, field) : elements(schema, field);
    // Called after a failed body as well, as in sequence(), so a failure without a position gets
    // the place after the closing bracket, if that comes next.
    auto close = object ? end_map() : end_seq();
    return finish(std::move(body), std::move(close));
}

// ---- records from generic values ----

Read<void> ValueSource::at(const Value& value, FunctionRef<Read<void>()> read) {
    // Makes `value` the current one while `read` runs and then puts the outer one back, on failure
    // too. Nested records and lists rely on this to find their own value again after each member.
    const Value* outer = std::exchange(current_, &value);
    auto result = read();
    current_ = outer;
    return result;
}

Read<void> ValueSource::string(std::string& out) {
    auto s = to_string(*current_);
    if (!s) return fail(s.error());
    out = std::move(*s);
    return {};
}

Read<void> ValueSource::boolean(bool& out) {
    auto b = to_bool(*current_);
    if (!b) return fail(b.error());
    out = *b;
    return {};
}

Read<void> ValueSource::f64(double& out) {
    auto f = to_f64(*current_);
    if (!f) return fail(f.error());
    out = *f;
    return {};
}

Read<void> ValueSource::unsigned_integer(std::uint64_t& out, std::string_view type_name,
                                         std::uint64_t max) {
    auto u = to_unsigned(*current_, type_name, max);
    if (!u) return fail(u.error());
    out = *u;
    return {};
}

Read<void> ValueSource::optional_string(std::optional<std::string>& out) {
    if (current_->is_null()) {
        out.reset();
        return {};
    }
    // As in the text reader, a failure leaves the caller's value unchanged.
    std::string s;
    if (auto e = string(s); !e) return e;
    out = std::move(s);
    return {};
}

Read<void> ValueSource::sequence(const ReadElement& element) {
    if (!current_->is_array()) return fail(json::invalid_type(*current_, "a sequence"));
    for (const auto& item : *current_)
        if (auto e = at(item, element); !e) return e;
    return {};
}

Read<void> ValueSource::record(const Schema& schema, const ReadField& field) {
    const Value& value = *current_;
    if (value.is_object()) {
        std::vector<bool> seen(schema.fields.size(), false);
        // Fields are thus read in the order of their names, not of the schema or the text, which
        // decides the failure reported when several members are bad. Members that match no field
        // are ignored.
        for (const auto& [key, member] : value.items()) {  // ascending key order
            for (std::size_t index = 0; index < schema.fields.size(); ++index) {
                if (schema.fields[index].name != key) continue;
                if (auto e = at(member, [&] { return field(index); }); !e) return e;
                seen[index] = true;
            }
        }
        // Checked after all members that are there, so a bad value is reported before a missing
        // one.
        for (std::size_t index = 0; index < schema.fields.size(); ++index)
            if (schema.fields[index].required && !seen[index])
                return fail(fmt::format("missing field `{}`", schema.fields[index].name));
        return {};
    }
    if (value.is_array()) {
        for (std::size_t index = 0; index < schema.fields.size(); ++index) {
            // Every field needs an element, just as in the text reader, and the message is the
            // same.
            if (index >= value.size()) return fail(invalid_length_text(index, schema));
            if (auto e = at(value[index], [&] { return field(index); }); !e) return e;
        }
        // Surplus elements are found only after all fields have been read, so the record may be
        // filled in completely although this fails.
        if (value.size() > schema.fields.size())
            return fail(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        return {};
    }
    return fail(json::invalid_type(value, fmt::format("struct {}", schema.name)));
}

}  // namespace murmelix::support::json
