// Minisign public keys and signatures (Ed25519, legacy "Ed" over the whole file or prehashed
// "ED" over its BLAKE2b-512 digest), and verifying a file against them. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmelix::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key as Base64 of a minisign public-key file, the file's text, or its key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// A .minisig file's text, or Base64 of it.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks the key id, the file's signature and the trusted comment's global signature.
std::expected<void, std::string> verify_file(const std::filesystem::path& file,
                                             const Signature& signature, const PublicKey& key);

// Key ids as minisign prints them (upper-case hex of the little-endian number).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace murmelix::updater
