// A JSON document read from text (a call's payload): the text, checked whole as
// Reader::document reads it, and, for an object, its members with the text of each value. A
// member that is an object or an array becomes a generic value only when it is asked for, so a
// record reader can read a long transcript straight from its text; other members are built as
// the text is checked. Copies share one state, which is guarded: any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.hpp"
#include "support/json/reader.hpp"

namespace murmelix::support::json {

class Member;

class Document {
  public:
    Document();             // null
    Document(Value value);  // NOLINT: a value already parsed converts as it is
    // Fails as Reader::document fails on the same text, which is then left in `text`.
    static Read<Document> read(std::string&& text);

    // The whole value, parsed on first use.
    const Value& value() const;
    bool is_object() const;
    // The member `key` of an object, the last one given; none when the document is no object.
    std::optional<Member> find(std::string_view key) const;

    // Documents of the same value are equal, however they were made.
    friend bool operator==(const Document& a, const Document& b) { return a.value() == b.value(); }

  private:
    friend class Member;
    struct State;
    std::shared_ptr<State> state_;
};

// One member's value, valid while its document lives.
class Member {
  public:
    bool is_null() const;
    // The value's text, when the document was read from text.
    std::optional<std::string_view> text() const;
    // The generic value, parsed on first use.
    const Value& value() const;

  private:
    friend class Document;
    Member(const Document::State* state, std::size_t index, const Value* value)
        : state_(state), index_(index), value_(value) {}
    const Document::State* state_;
    std::size_t index_;
    const Value* value_;  // set when the value is built already
};

}  // namespace murmelix::support::json
