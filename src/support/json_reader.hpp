// The strict pull reader behind json::parse and the typed record readers: reads straight from
// the text, reports the first failure with the position where reading stopped, and lets a
// record read its members one typed value at a time. A second source with the same reading
// methods reads records from an already-parsed generic value (command arguments), whose
// messages carry no position. One reader per text; not shared between threads.
//
// A record is described once and read from either source:
//   constexpr Field kFields[] = {{"word"}, {"start"}, {"speaker", false}};
//   template <class Source> Read<void> read(Source& s, Word& w) {
//       return s.record({"Word", kFields}, [&](std::size_t i) -> Read<void> { ... });
//   }
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <type_traits>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/json.hpp"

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
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
    FunctionRef(F&& f)  // NOLINT: converts like std::function
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

using ReadField = FunctionRef<Read<void>(std::size_t field_index)>;
using ReadElement = FunctionRef<Read<void>()>;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // One whole document: the value, then nothing but white space.
    static Read<Value> document(std::string_view text);

    Read<Value> value();  // any JSON value as a generic value
    Read<void> skip();    // reads over one well-formed value of any type
    Read<void> end();     // only white space may remain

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
    Read<void> parse_string(std::string* out, bool valid = true);  // after the opening quote; null: skip
    Read<std::string_view> string_view_after_quote();
    bool scan_plain();
    Read<void> escape(std::string* out);
    Read<std::uint16_t> hex4();
    ReadError invalid_type(std::string_view expected);
    Read<bool> next_element(bool& first);
    bool plain_next_element(bool& first);
    bool plain_key(bool first, std::string_view name);
    bool plain_f64(double& out);
    bool plain_string(std::string& out);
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
std::string float_text(double value);  // "3.5", "3.0" as messages show found numbers
std::string debug_quoted(std::string_view text);  // "\"x\"" with escapes, as messages quote

}  // namespace murmelix::support::json
