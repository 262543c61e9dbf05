// The transcript reader on any text: a transcript it accepts is written and read back whole,
// and reads the same as from the generic value of the same text (which reads every member
// the general way, none in place).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jobs/records.hpp"
#include "support/json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace jobs = murmelix::jobs;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = jobs::read_transcription_result(text);
    if (!result) return 0;
    auto again = jobs::read_transcription_result(jobs::write_transcription_result(*result));
    // NaN cannot come from JSON text, so records compare equal after a round trip.
    if (!again || !(*again == *result)) std::abort();
    // Members read over are not checked for UTF-8, so the generic value may refuse the text.
    if (auto value = murmelix::support::json::parse(text)) {
        auto from_value = jobs::transcription_result_from_value(*value);
        if (!from_value || !(*from_value == *result)) std::abort();
    }
    return 0;
}
