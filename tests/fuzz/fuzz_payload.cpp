// A call's JSON payload on any text: it is accepted and refused as the whole reader reads the
// text, each member is the value the whole reader gives it (the last of a key given twice), and
// the transcript readers answer from a member's text exactly as from its generic value, failures
// and their messages included.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jobs/records.hpp"
#include "support/json/document.hpp"

namespace {

template <class T>
void same(const std::expected<T, std::string>& a, const std::expected<T, std::string>& b) {
    if (a.has_value() != b.has_value()) std::abort();
    if (a ? !(*a == *b) : a.error() != b.error()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace json = murmelix::support::json;
    namespace jobs = murmelix::jobs;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto whole = json::Reader::document(text);
    std::string taken(text);
    const auto document = json::Document::read(std::move(taken));
    if (document.has_value() != whole.has_value()) std::abort();
    if (!whole) {
        if (document.error().text() != whole.error().text() || taken != text) std::abort();
        return 0;
    }
    if (!(document->value() == *whole)) std::abort();
    if (!whole->is_object()) return 0;
    for (const auto& [key, value] : whole->items()) {
        const auto member = document->find(key);
        if (!member || !(member->value() == value) || member->is_null() != value.is_null())
            std::abort();
        same(jobs::words_from_argument(*member), jobs::words_from_value(value));
        same(jobs::transcription_result_from_argument(*member),
             jobs::transcription_result_from_value(value));
    }
    return 0;
}
