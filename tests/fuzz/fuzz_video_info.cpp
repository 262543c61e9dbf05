// The video-information reader on any text: what it accepts is written and read back whole.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jobs/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace jobs = murmelix::jobs;
    auto info = jobs::read_video_info(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!info) return 0;
    auto again = jobs::read_video_info(jobs::write_video_info(*info));
    if (!again || !(*again == *info)) std::abort();
    return 0;
}
