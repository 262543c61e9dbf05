// The transcript reader on any text: a transcript it accepts is written and read back whole.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jobs/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace jobs = murmelix::jobs;
    auto result = jobs::read_transcription_result(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!result) return 0;
    auto again = jobs::read_transcription_result(jobs::write_transcription_result(*result));
    // NaN cannot come from JSON text, so records compare equal after a round trip.
    if (!again || !(*again == *result)) std::abort();
    return 0;
}
