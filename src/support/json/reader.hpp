// The strict pull reader behind json::parse and the typed record readers: reads straight from
// the text, reports the first failure with the position where reading stopped, and lets a
// record read its members one typed value at a time. A second source with the same reading
// methods reads records from an already-parsed generic value (command arguments), whose
// messages carry no position. One reader per text; not shared between threads.
//
// Compact text (no white space, members in declared order, plain strings, short decimals) is
// read in place by the plain_ methods where they can; what they leave, the general reading
// reads again from the same place, so values and failures are the same either way.
//
// A record is described once and read from either source:
//   constexpr Field kFields[] = {{"word"}, {"start"}, {"speaker", false}};
//   template <class Source> Read<void> read(Source& s, Word& w) {
//       return s.record({"Word", kFields}, [&](std::size_t i) -> Read<void> { ... });
//   }
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/json/json.hpp"
#include "support/json/words.hpp"
#include "support/text.hpp"

namespace murmelix::support::json {

struct ReadError {
    std::string message;
    std::size_t line = 0;  // 0 while the failure has no position yet
    std::size_t column = 0;
    // "<message> at line L column C", or the message alone when it has no position.
    std::string text() const;
};

template <class T>
using Read = std::expected<T, ReadError>;

// One declared member of a record; members are listed in their declared order.
struct Field {
    std::string_view name;
    bool required = true;
};
struct Schema {
    std::string_view name;  // "Word" for messages such as "expected struct Word"
    std::span<const Field> fields;
};

// A borrowed callable: the readers call it only while the call that was given it runs, so it
// costs neither an allocation nor a copy per record.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
  public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, Args...>)
        FunctionRef(F&& f)  // NOLINT: converts like std::function
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(
                  std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

  private:
    void* object_;
    R (*call_)(void*, Args...);
};

using ReadField = FunctionRef<Read<void>(std::size_t field_index)>;
using ReadElement = FunctionRef<Read<void>()>;
using ReadMember = FunctionRef<Read<void>(std::string_view key)>;

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // One whole document: the value, then nothing but white space.
    static Read<Value> document(std::string_view text);

    Read<Value> value();  // any JSON value as a generic value
    // One value read as value() reads it, with the same failures, into `out`; with `out` null
    // it is only checked, so that a text that passed reads later without failure.
    Read<void> value_into(Value* out);
    // The object that begins at the next byte, as value() reads one: after each key and its
    // colon, `member(key)` reads the member's value (the key lasts until the next string is
    // read). Members given twice are each handed over.
    Read<void> object(const ReadMember& member);
    // Moves over white space; the byte there, if any.
    std::optional<unsigned char> look();
    std::size_t position() const { return pos_; }
    Read<void> skip();  // reads over one well-formed value of any type
    Read<void> end();   // only white space may remain

    Read<void> string(std::string& out);
    Read<void> boolean(bool& out);
    Read<void> f64(double& out);
    Read<void> unsigned_integer(std::uint64_t& out, std::string_view type_name, std::uint64_t max);
    Read<void> u64(std::uint64_t& out) { return unsigned_integer(out, "u64", UINT64_MAX); }
    Read<void> optional_string(std::optional<std::string>& out);
    // A JSON array; `element` reads one element per call.
    Read<void> sequence(const ReadElement& element);
    // A record given as an object (members in any order, unknown ones skipped, duplicates
    // refused, the first missing required member reported) or as an array of all members.
    Read<void> record(const Schema& schema, const ReadField& field);

    // Compact text read in place: each reads exactly what the reading above would read, to the
    // same place and value, or answers false having read nothing; the reading above then
    // reads it again, failures and their positions included.
    bool plain_string(std::string& out);  // no escape, valid UTF-8
    bool plain_f64(double& out);  // up to 7 digits before the point and 7 after, no exponent
    // One value checked as value_into(nullptr) checks it, in one pass that keeps no more than
    // the kinds of the open containers: true having read it; false having read nothing where
    // the text holds what only the general reading tells (an escape, an exponent, a failure,
    // nesting close to the limit), which value_into(nullptr) then reads from the same place.
    bool plain_check();
    // An object of members in declared order, without white space, unknown members or nesting
    // deeper than a record may go; `plain_field(index)` reads one member's value the plain way.
    template <class PlainField>
    bool plain_record(const Schema& schema, PlainField&& plain_field);

  private:
    struct Number;
    std::optional<unsigned char> peek() const;
    std::optional<unsigned char> whitespace();
    void eat() { ++pos_; }
    ReadError at(std::size_t index, std::string message) const;
    ReadError error(std::string message) const;       // where reading stopped
    ReadError peek_error(std::string message) const;  // including the byte looked at
    ReadError fix(ReadError e) const;                 // gives an unplaced failure its place
    Read<void> ident(std::string_view rest);
    Read<Number> number(bool positive, bool skipping);
    Read<void> parse_string(std::string* out,
                            bool valid = true);  // after the opening quote; null: skip
    Read<std::string_view> string_view_after_quote();
    bool scan_plain();
    void copy_escaped(std::string& out, bool& valid);
    Read<void> escape(std::string* out);
    Read<std::uint16_t> hex4();
    ReadError invalid_type(std::string_view expected);
    Read<bool> next_element(bool& first);
    bool plain_next_element(bool& first);
    bool plain_key(bool first, std::string_view name);
    bool back_to(std::size_t start) {
        pos_ = start;
        return false;
    }
    // `expected`: the key most likely next, matched without reading the key's text.
    Read<std::optional<std::string_view>> next_key(bool& first, std::string_view expected = {});
    Read<void> colon();
    Read<void> end_seq();
    Read<void> end_map();
    Read<void> enter();
    Read<void> finish(Read<void> body, Read<void> close);
    Read<void> members(const Schema& schema, const ReadField& field);
    Read<void> elements(const Schema& schema, const ReadField& field);

    std::string_view text_;
    std::size_t pos_ = 0;
    int remaining_depth_ = 128;
    std::string scratch_;  // an escaped key's text
};

namespace detail {

inline constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
inline constexpr std::uint64_t kWholePowers[] = {1,     10,     100,     1000,
                                                 10000, 100000, 1000000, 10000000};

// How many decimal digits (up to 8) begin at `p`, and their value; eight bytes at a time
// where the text has them, so that numbers of any length up to that cost no branch per digit.
[[gnu::always_inline]] inline unsigned leading_digits(const char* p, const char* end,
                                                      std::uint64_t& value) {
    if (words::kEnabled && end - p >= 8) {
        const std::uint64_t d = words::load(p) ^ ('0' * words::kOnes);  // digits become 0..9
        // A byte above 9 sets its top bit; carries only run past the first such byte.
        const std::uint64_t other = ((d + 0x7676767676767676ULL) | d) & words::kHigh;
        const unsigned count = other ? words::first(other) : 8;
        if (count == 0) return 0;
        std::uint64_t v = d << (8 * (8 - count));  // the first digit most significant
        v = (v * 2561) >> 8 & 0x00FF00FF00FF00FFULL;
        v = (v * 6553601) >> 16 & 0x0000FFFF0000FFFFULL;
        value = (v * 42949672960001ULL) >> 32;
        return count;
    }
    unsigned count = 0;
    value = 0;
    for (; count < 8 && p + count < end && static_cast<unsigned char>(p[count] - '0') < 10; ++count)
        value = value * 10 + static_cast<std::uint64_t>(p[count] - '0');
    return count;
}

// Whether `n` bytes at `a` and `b` are the same; names of members are short, so two
// overlapping loads of the widest size that fits compare them without a call.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    const auto load = [](const char* p, auto word) {
        std::memcpy(&word, p, sizeof word);
        return word;
    };
    if (n >= 8) {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        return load(a, std::uint64_t{}) == load(b, std::uint64_t{}) &&
               load(a + n - 8, std::uint64_t{}) == load(b + n - 8, std::uint64_t{});
    }
    if (n >= 4)
        return load(a, std::uint32_t{}) == load(b, std::uint32_t{}) &&
               load(a + n - 4, std::uint32_t{}) == load(b + n - 4, std::uint32_t{});
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

}  // namespace detail

// As number() reads such short decimals: the digits as an integer (exact), divided by a power
// of ten (exact), in the one division, which rounds correctly.
[[gnu::always_inline]] inline bool Reader::plain_f64(double& out) {
    const char* p = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    const bool negative = p < end && *p == '-';
    p += negative;
    std::uint64_t exact = 0;
    const unsigned whole = detail::leading_digits(p, end, exact);
    if (whole == 0 || whole == 8 || (whole > 1 && *p == '0')) return false;
    p += whole;
    unsigned decimals = 0;
    if (p < end && *p == '.') {
        ++p;
        std::uint64_t fraction = 0;
        decimals = detail::leading_digits(p, end, fraction);
        if (decimals == 0 || decimals == 8) return false;
        exact = exact * detail::kWholePowers[decimals] + fraction;
        p += decimals;
    }
    if (p < end && (*p == 'e' || *p == 'E')) return false;
    const double magnitude = static_cast<double>(exact) / detail::kPowers[decimals];
    out = negative ? -magnitude : magnitude;
    pos_ = static_cast<std::size_t>(p - text_.data());
    return true;
}

// Moves over plain string bytes, eight at a time where it can; true when they were all ASCII.
[[gnu::always_inline]] inline bool Reader::scan_plain() {
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* p = begin + pos_;
    std::uint64_t high = 0;  // the top bits of the bytes passed
    if constexpr (words::kEnabled) {
        for (; end - p >= 8; p += 8) {
            const std::uint64_t word = words::load(p);
            const std::uint64_t stop = words::special_bytes(word);
            if (stop == 0) {
                high |= word;
                continue;
            }
            const unsigned at = words::first(stop);
            if (at) high |= word << (8 * (8 - at));  // the bytes before the stop
            pos_ = static_cast<std::size_t>(p + at - begin);
            return (high & words::kHigh) == 0;
        }
    }
    for (; p < end && !kStringSpecial[static_cast<unsigned char>(*p)]; ++p)
        high |= static_cast<unsigned char>(*p);
    pos_ = static_cast<std::size_t>(p - begin);
    return (high & words::kHigh) == 0;
}

// Copied in one run, the string's end found as scan_plain() finds it.
[[gnu::always_inline]] inline bool Reader::plain_string(std::string& out) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const std::size_t start = pos_;
    ++pos_;
    const bool ascii = scan_plain();
    const std::string_view run = text_.substr(start + 1, pos_ - start - 1);
    if (pos_ >= text_.size() || text_[pos_] != '"' || (!ascii && !is_valid_utf8(run)))
        return back_to(start);
    out.assign(run);
    ++pos_;
    return true;
}

// The key `name` (`"name"`, after "," unless first) taken to where next_key() gets.
[[gnu::always_inline]] inline bool Reader::plain_key(bool first, std::string_view name) {
    const std::size_t p = pos_ + (first ? 0 : 1);  // the opening quote
    if (text_.size() < p + name.size() + 2) return false;
    if ((!first && text_[pos_] != ',') || text_[p] != '"' || text_[p + 1 + name.size()] != '"')
        return false;
    if (!detail::same_bytes(text_.data() + p + 1, name.data(), name.size())) return false;
    pos_ = p + name.size() + 2;
    return true;
}

// The next element ("," unless first, then no white space) taken to where next_element() gets.
[[gnu::always_inline]] inline bool Reader::plain_next_element(bool& first) {
    const std::size_t p = pos_ + (first ? 0 : 1);
    if (p >= text_.size() || (!first && text_[pos_] != ',')) return false;
    const auto c = static_cast<unsigned char>(text_[p]);
    if (c <= ' ' || c == ']') return false;
    pos_ = p;
    first = false;
    return true;
}

template <class PlainField>
inline bool Reader::plain_record(const Schema& schema, PlainField&& plain_field) {
    const std::size_t start = pos_;
    // The depth is checked as record() checks it, though scalar members go no deeper.
    if (remaining_depth_ <= 1 || pos_ >= text_.size() || text_[pos_] != '{') return false;
    ++pos_;
    bool first = true;
    for (std::size_t index = 0; index < schema.fields.size(); ++index) {
        if (!plain_key(first, schema.fields[index].name)) {
            if (schema.fields[index].required) return back_to(start);
            continue;  // absent, or left to the end to tell
        }
        first = false;
        if (pos_ >= text_.size() || text_[pos_] != ':') return back_to(start);
        ++pos_;
        if (!plain_field(index)) return back_to(start);
    }
    if (pos_ >= text_.size() || text_[pos_] != '}') return back_to(start);
    ++pos_;
    return true;
}

// Reads records from a generic value with the same methods as Reader.
class ValueSource {
  public:
    explicit ValueSource(const Value& value) : current_(&value) {}

    bool is_null() const { return current_->is_null(); }  // for optional members of any type

    Read<void> string(std::string& out);
    Read<void> boolean(bool& out);
    Read<void> f64(double& out);
    Read<void> unsigned_integer(std::uint64_t& out, std::string_view type_name, std::uint64_t max);
    Read<void> u64(std::uint64_t& out) { return unsigned_integer(out, "u64", UINT64_MAX); }
    Read<void> optional_string(std::optional<std::string>& out);
    Read<void> sequence(const ReadElement& element);
    Read<void> record(const Schema& schema, const ReadField& field);

  private:
    Read<void> at(const Value& value, FunctionRef<Read<void>()> read);
    const Value* current_;
};

// Helpers shared by the writer of messages.
std::string invalid_length_text(std::size_t found, const Schema& schema);
std::string float_text(double value);             // "3.5", "3.0" as messages show found numbers
std::string debug_quoted(std::string_view text);  // "\"x\"" with escapes, as messages quote

}  // namespace murmelix::support::json
