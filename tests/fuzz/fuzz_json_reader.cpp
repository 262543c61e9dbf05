// The JSON pull reader on any text: it answers a value or a failure with a position, never
// crashes, what it read writes back as text that reads as the same value, and what it reads is
// what nlohmann reads (its fast paths must not change a value).
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace json = murmelix::support::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = json::parse(text);
    if (!value) return 0;
    const auto written = json::write(*value);
    auto again = json::parse(written);
    if (!again || json::write(*again) != written) std::abort();
    const auto theirs = nlohmann::json::parse(text, nullptr, false);
    if (theirs.is_discarded() || theirs != *value) std::abort();
    return 0;
}
