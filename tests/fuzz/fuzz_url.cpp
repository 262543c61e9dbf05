// URL parsing, URL patterns and the access check's origin decision on any text: never crash,
// and a refusal always carries its one text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/app_context.hpp"
#include "permissions/url.hpp"

namespace {
const murmelix::config::AppContext& context() {
    static const auto built =
        murmelix::config::build_app_context({}, murmelix::config::RunMode::Development);
    if (!built) std::abort();
    return *built;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace config = murmelix::config;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line is a pattern, the rest a URL: both sides of the matcher are fuzzed.
    const auto split = text.find('\n');
    const std::string_view pattern_text = text.substr(0, split);
    const std::string_view url_text =
        split == std::string_view::npos ? text : text.substr(split + 1);

    auto url = config::parse_url(url_text);
    if (auto pattern = config::UrlPattern::compile(pattern_text); pattern && url)
        (void)pattern->matches(*url);
    (void)config::GlobPattern::compile(pattern_text);

    const auto& authority = context().authority;
    (void)authority.is_local(url_text);
    for (const char* command : {"plugin:window|close", "plugin:fs|read_file", "get_backend_port"}) {
        config::AccessRequest request{command, "main", "main", url_text, 8001};
        auto checked = authority.check(request);
        if (!checked && checked.error() != config::not_allowed_text(command)) std::abort();
    }
    return 0;
}
