/*
 * Work falls into two phases. Document::read moves the text into a State, runs one Reader over it
 * and fills in what is later read without the lock: offsets, keys, scalar values and the built
 * flags. After that only the values left unbuilt still change, each set once under the mutex, so
 * find and Member::text take no lock. A State holds either a finished `whole` or a text to parse
 * again on demand, and `whole_built` tells which.
 */
#include "support/json/document.hpp"

#include <mutex>
#include <vector>

namespace murmelix::support::json {

namespace {
constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
}

struct Document::State {
    struct Entry {
        std::string key;
        std::size_t begin = 0;  // the value's text in `text`
        std::size_t end = 0;
        bool built = false;                  // `value` was set while the text was read
        mutable std::optional<Value> value;  // else set on first use, under `mutex`
    };
    std::string text;
    std::vector<Entry> members;  // in the order given: looked up from the end, the last wins
    bool object = false;
    bool whole_built = false;            // `whole` was set when the document was made
    mutable std::optional<Value> whole;  // else set on first use, under `mutex`
    mutable std::mutex mutex;
};

Document::Document() = default;

Document::Document(Value value) : state_(std::make_shared<State>()) {
    state_->object = value.is_object();
    state_->whole = std::move(value);
    state_->whole_built = true;
}

Read<Document> Document::read(std::string&& text) {
    Document document;
    document.state_ = std::make_shared<State>();
    State& state = *document.state_;
    // The text moves in before the Reader is made, since the offsets kept for each member count
    // from the start of this string.
    state.text = std::move(text);
    Reader reader(state.text);
    Read<void> read;
    if (reader.look() == '{') {
        state.object = true;
        read = reader.object([&](std::string_view key) -> Read<void> {
            auto& entry = state.members.emplace_back();
            entry.key = key;
            const auto c = reader.look();
            entry.begin = reader.position();
            Read<void> member;
            if (c == '{' || c == '[') {
                // No target is passed here, so a nested value is read past without being built;
                // only its range is kept.
                if (!reader.plain_check()) member = reader.value_into(nullptr);
            } else {
                entry.built = true;
                member = reader.value_into(&entry.value.emplace());
            }
            entry.end = reader.position();
            return member;
        });
    } else {
        state.whole_built = true;
        read = reader.value_into(&state.whole.emplace());
    }
    if (read) read = reader.end();
    if (!read) {
        text = std::move(state.text);
        return std::unexpected(std::move(read.error()));
    }
    return document;
}

const Value& Document::value() const {
    static const Value null;
    if (!state_) return null;
    // `whole_built` is settled before the document can be shared, so it needs no lock; `whole` may
    // be set by another thread and is tested under it.
    if (state_->whole_built) return *state_->whole;
    std::lock_guard lock(state_->mutex);
    if (!state_->whole) {
        auto whole = Reader::document(state_->text);
        state_->whole = whole ? std::move(*whole) : Value();  // the text was checked
    }
    return *state_->whole;
}

bool Document::is_object() const { return state_ && state_->object; }

std::optional<Member> Document::find(std::string_view key) const {
    if (!is_object()) return std::nullopt;
    if (state_->whole_built) {
        const Value& whole = *state_->whole;
        auto it = whole.find(key);
        if (it == whole.end()) return std::nullopt;
        return Member(state_.get(), kNoIndex, &*it);
    }
    // With {"a":1,"a":2} the entry holding 2 is met first.
    for (std::size_t i = state_->members.size(); i-- > 0;) {
        const auto& entry = state_->members[i];
        if (entry.key != key) continue;
        // An unbuilt entry gives null even if it has been parsed since: looking at its value here
        // would race with Member::value.
        return Member(state_.get(), i, entry.built ? &*entry.value : nullptr);
    }
    return std::nullopt;
}

// A missing pointer means the member was left unbuilt, so its text starts with '{' or '[' and it
// cannot be null.
bool Member::is_null() const { return value_ && value_->is_null(); }

std::optional<std::string_view> Member::text() const {
    if (index_ == kNoIndex) return std::nullopt;
    const auto& entry = state_->members[index_];
    return std::string_view(state_->text).substr(entry.begin, entry.end - entry.begin);
}

const Value& Member::value() const {
    // A member without a text range always carries this pointer, so `index_` is valid below.
    if (value_) return *value_;
    const auto& entry = state_->members[index_];
    std::lock_guard lock(state_->mutex);
    if (!entry.value) {
        auto value = Reader::document(*text());
        entry.value = value ? std::move(*value) : Value();  // the text was checked
    }
    return *entry.value;
}

}  // namespace murmelix::support::json
