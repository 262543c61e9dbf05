#include <fmt/format.h>
#include <openssl/evp.h>

#include <chrono>

#include "bootstrap/provisioning.hpp"
#include "support/http.hpp"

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

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace murmelix::bootstrap
