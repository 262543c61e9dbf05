// The `.env` line rules on any text: never crash; a variable that was set stays as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/startup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ::setenv("MURMELIX_FUZZ_SET", "kept", 1);
    murmelix::app::apply_dotenv(std::string_view(reinterpret_cast<const char*>(data), size));
    const char* kept = std::getenv("MURMELIX_FUZZ_SET");
    if (!kept || std::strcmp(kept, "kept") != 0) std::abort();
    ::clearenv();  // the next input starts from an empty environment
    return 0;
}
