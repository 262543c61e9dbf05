#include <fmt/format.h>
#include <glib.h>

#include <chrono>

#include "bootstrap/provisioning.hpp"
#include "support/io/http.hpp"

namespace murmelix::bootstrap {

namespace fs = std::filesystem;

std::expected<void, std::string> download_file(const std::string& url,
                                               const fs::path& destination) {
    // The client creates the file with the first piece of an accepted answer, so a refused
    // request leaves nothing behind.
    auto result = support::http::download(url, destination, std::chrono::seconds(600));
    if (!result) return std::unexpected(result.error());
    return {};
}

// GLib's digest: it is in the process anyway, where a TLS library would be mapped for this alone.
std::string sha256_hex(std::string_view bytes) {
    gchar* hex = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string text(hex);
    g_free(hex);
    return text;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace murmelix::bootstrap
