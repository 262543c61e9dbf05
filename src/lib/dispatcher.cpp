/*
 * Builds a job that fails with a fixed message, formatted at once because the viewed name may be
 * gone when the job runs.
 */
#include "lib/dispatch.hpp"

#include <fmt/format.h>

namespace murmelix::lib {

Job unavailable(std::string_view name) {
    return [message = fmt::format("{} is not available in this build", name)]() -> Answer {
        return std::unexpected(message);
    };
}

}  // namespace murmelix::lib
