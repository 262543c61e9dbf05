// The built-in texts of the configuration: the page policy's directives, the updater's
// release-manifest endpoint and public key (resources/updater/murmelix.pub, as Base64).
#pragma once

#include <array>
#include <string_view>

namespace murmelix::config {

// A directive and its sources, separated by single spaces.
struct PolicyDirective {
    std::string_view name;
    std::string_view sources;
};

// Web fonts (stylesheets and files) and the code-hosting API the interface talks to.
inline constexpr std::array<PolicyDirective, 7> kPolicy{{
    {"default-src", "'self'"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline' https://fonts.googleapis.com"},
    {"img-src", "'self' data: http://127.0.0.1:*"},
    {"media-src", "'self' http://127.0.0.1:*"},
    {"font-src", "'self' data: https://fonts.gstatic.com"},
    {"connect-src",
     "'self' http://127.0.0.1:* https://api.github.com https://fonts.googleapis.com "
     "https://fonts.gstatic.com"},
}};

inline constexpr std::string_view kUpdaterEndpoint =
    "https://murmelix-updates.s3.eu-west-1.amazonaws.com/updater.json";
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTI0RjcwMTMxODQwQUQ1MApSV1JRclVBWUUzQlBrbH"
    "ZIWTB0NUZmTXor"
    "M3lyYXFyd0JWMlcwMkg0YndieVZ6M3daK0dwUzhyNAo=";

}  // namespace murmelix::config
