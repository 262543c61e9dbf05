#include "lib/startup.hpp"

#include <fmt/format.h>

namespace murmelix::lib {

std::expected<void, std::string> acquire_instance_lock() { return {}; }
void load_dotenv() {}
void start_crash_reporting() {}
std::string build_release_name(std::string_view package, std::string_view version) {
    return fmt::format("{}@{}", package, version);
}

}  // namespace murmelix::lib
