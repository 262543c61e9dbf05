/*
 * Checks a downloaded update against an Ed25519 public key, using keys and signatures in
 * minisign's text layout. parse_public_key and parse_signature turn text into fixed-size binary
 * fields, and verify_file then takes both results along with the file. A file passes only when two
 * signatures hold: one over its contents, and one over that signature joined with the trusted
 * comment. The libsodium entry points are loaded on first use and shared through a static, so
 * public functions test for a missing library before calling a helper that dereferences it.
 */
#include "updater/signature.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "support/io/library.hpp"

namespace murmelix::updater {
namespace {

constexpr std::string_view kNoLibrary = "the signature library could not be initialised";

// libsodium is opened when an update is checked, not at every start. Only types and constants
// come from its header.
struct Sodium {
    // decltype takes the pointer types from the header without evaluating the expressions, so no
    // link-time reference to libsodium arises.
    decltype(&::sodium_init) init;
    decltype(&::sodium_base642bin) base642bin;
    decltype(&::crypto_generichash_init) generichash_init;
    decltype(&::crypto_generichash_update) generichash_update;
    decltype(&::crypto_generichash_final) generichash_final;
    decltype(&::crypto_sign_verify_detached) sign_verify_detached;
};

// The static is set once, on the first call, and a failed load is remembered too: later calls keep
// returning null until the process restarts.
const Sodium* sodium() {
    static const auto loaded =
        support::load_api<Sodium>("libsodium.so.23", [](support::Library& library, Sodium& s) {
            return library.bind(s.init, "sodium_init") &&
                   library.bind(s.base642bin, "sodium_base642bin") &&
                   library.bind(s.generichash_init, "crypto_generichash_init") &&
                   library.bind(s.generichash_update, "crypto_generichash_update") &&
                   library.bind(s.generichash_final, "crypto_generichash_final") &&
                   library.bind(s.sign_verify_detached, "crypto_sign_verify_detached");
        });
    return loaded ? &*loaded : nullptr;
}

// Needs a loaded library, since sodium() is dereferenced unchecked. Four Base64 characters carry
// at most three bytes, so a buffer as long as the text is always enough and is cut to the decoded
// length afterwards.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size());
    std::size_t len = 0;
    // Blanks, tabs and line breaks are skipped. With a null end pointer, text left over after the
    // Base64 makes the call fail instead of being ignored.
    if (sodium()->base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len,
                             nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// The returned views point into the caller's text, which must outlive them. A final newline adds
// no empty line, but blank lines in between are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Texts carried as Base64 of a whole minisign file decode to text starting with the comment.
std::string unwrap(std::string_view text) {
    if (text.find("untrusted comment:") != std::string_view::npos) return std::string(text);
    if (auto decoded = base64(text);
        decoded && std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size())
                           .find("untrusted comment:") != std::string_view::npos)
        return std::string(decoded->begin(), decoded->end());
    // Text that is in neither form, such as a bare key line, goes back unchanged for the caller to
    // judge.
    return std::string(text);
}

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so anything
// from 0 up counts as ready.
bool init_sodium() {
    static const bool ready = sodium() && sodium()->init() >= 0;
    return ready;
}

}  // namespace

// Prints the bytes last to first, the id being a little-endian number: 01 02 03 04 05 06 07 08
// becomes 0807060504030201.
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    std::string out;
    for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
    return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    const auto bad = [](std::string_view why) {
        return std::unexpected(fmt::format("the updater's public key is invalid: {}", why));
    };
    if (!sodium()) return std::unexpected(std::string(kNoLibrary));
    const std::string unwrapped = unwrap(text);
    std::string_view key_line;
    // The first line that is neither empty nor a comment is the key, so a bare key without its
    // comment line is accepted as well.
    for (const auto line : lines(unwrapped))
        if (!line.empty() && !line.starts_with("untrusted comment:")) {
            key_line = line;
            break;
        }
    const auto bytes = base64(key_line);
    if (!bytes) return bad("not Base64");
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42; the copies below rely on this check
    // for their offsets.
    if (bytes->size() != 42) return bad("wrong length");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return bad("not an Ed25519 key");
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    const auto bad = [](std::string_view why) {
        return std::unexpected(fmt::format("the update's signature is malformed: {}", why));
    };
    if (!sodium()) return std::unexpected(std::string(kNoLibrary));
    const std::string unwrapped = unwrap(text);
    const auto all = lines(unwrapped);
    // Lines are taken by position, so a blank line among the first four shifts the rest and fails;
    // lines after the fourth are ignored.
    if (all.size() < 4) return bad("too few lines");
    if (!all[0].starts_with("untrusted comment:")) return bad("no untrusted comment");
    const auto sig = base64(all[1]);
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (!sig || sig->size() != 74) return bad("bad signature line");
    Signature out;
    if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
        return bad("unknown signature algorithm");
    // 'D' means the signature covers a BLAKE2b hash of the file, 'd' the file's bytes themselves;
    // verify_file branches on this.
    out.prehashed = (*sig)[1] == 'D';
    std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
    std::copy_n(sig->begin() + 10, 64, out.signature.begin());
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!all[2].starts_with(kTrusted)) return bad("no trusted comment");
    // Kept without its prefix, because the global signature covers only the text after it.
    out.trusted_comment = std::string(all[2].substr(kTrusted.size()));
    const auto global = base64(all[3]);
    if (!global || global->size() != 64) return bad("bad global signature line");
    std::copy_n(global->begin(), 64, out.global_signature.begin());
    return out;
}

std::expected<void, std::string> verify_file(const std::filesystem::path& file,
                                             const Signature& signature, const PublicKey& key) {
    if (!init_sodium()) return std::unexpected(std::string(kNoLibrary));
    if (signature.key_id != key.key_id)
        return std::unexpected(
            fmt::format("the update was signed with another key (key id {}, expected {})",
                        key_id_text(signature.key_id), key_id_text(key.key_id)));
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(fmt::format("cannot read the downloaded update {}", file.string()));

    int verified = -1;
    if (signature.prehashed) {
        crypto_generichash_state state;
        sodium()->generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<char> buffer(1 << 16);
        // The last read comes up short and ends the loop, so gcount gives the bytes to hash: a
        // file of 100000 bytes is hashed as 65536 and then 34464.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            sodium()->generichash_update(&state,
                                         reinterpret_cast<const unsigned char*>(buffer.data()),
                                         static_cast<unsigned long long>(in.gcount()));
        }
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        sodium()->generichash_final(&state, digest.data(), digest.size());
        verified = sodium()->sign_verify_detached(signature.signature.data(), digest.data(),
                                                  digest.size(), key.key.data());
    } else {
        // Ed25519 needs the whole message at once here, so the entire file is held in memory.
        const std::vector<unsigned char> content((std::istreambuf_iterator<char>(in)),
                                                 std::istreambuf_iterator<char>());
        verified = sodium()->sign_verify_detached(signature.signature.data(), content.data(),
                                                  content.size(), key.key.data());
    }
    // Reaching the end of the file sets eofbit and failbit in the loop above, so badbit alone is
    // tested. It comes before the verdict so that a read error is not reported as a mismatch.
    if (in.bad())
        return std::unexpected(fmt::format("cannot read the downloaded update {}", file.string()));
    if (verified != 0) return std::unexpected("the update's signature does not match its contents");

    // The trusted comment is signed together with the signature.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    // The order matters: the 64 signature bytes first, then the comment, so a 20-byte comment
    // gives an 84-byte message.
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (sodium()->sign_verify_detached(signature.global_signature.data(), global.data(),
                                       global.size(), key.key.data()) != 0)
        return std::unexpected("the update's trusted comment is not signed by the release key");
    return {};
}

}  // namespace murmelix::updater
