// The secrets shared with the backend child and the check of its health proof.
#include <fmt/format.h>
#include <glib.h>

#include <nlohmann/json.hpp>

#include "backend/service.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

// Made on the first call and then the same for the life of the process; the static's
// initialisation is thread-safe.
const std::string& backend_secret() {
    static const std::string secret = support::random_hex(32);
    return secret;
}

// Drawn separately from backend_secret, so neither value reveals the other.
const std::string& window_key() {
    static const std::string key = support::random_hex(32);
    return key;
}

// HMAC-SHA256 as 64 lower-case hex digits. GLib allocates the string, so it is copied and then
// released with g_free.
std::string proof_of(std::string_view key, std::string_view message) {
    gchar* hex = g_compute_hmac_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()), key.size(),
        reinterpret_cast<const guchar*>(message.data()), message.size());
    std::string out(hex ? hex : "");
    g_free(hex);
    return out;
}

// The parse is told not to throw: malformed JSON gives a discarded value, which is no object and
// so fails the first test. A proof made for another challenge does not match.
bool proves_own_backend(std::string_view body, std::string_view challenge) {
    const auto answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object() || !answer.contains("proof") || !answer["proof"].is_string())
        return false;
    const auto& given = answer["proof"].get_ref<const std::string&>();
    const std::string expected = proof_of(backend_secret(), challenge);
    // Compared in full, whatever differs first.
    if (given.size() != expected.size()) return false;
    unsigned char differs = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        differs |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return differs == 0;
}

}  // namespace murmelix::backend
