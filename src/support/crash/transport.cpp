// Sending an envelope: one POST with short time-outs, no redirects, answer body discarded.
#include <fmt/format.h>

#include <memory>

#include "support/crash/detail.hpp"
#include "support/io/curl_api.hpp"

namespace murmelix::support::crash::detail {
namespace {

// Loaded by then: every handle is made after curl::api() was checked.
using curl::lib;

// Cleanup goes through the loaded library's function table, like every other curl call here.
// unique_ptr skips the deleter for a null handle.
struct CurlDeleter {
    void operator()(CURL* handle) const { lib().easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { lib().slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Returning less than the full amount would make curl abort the transfer with a write error, and
// without a callback it would print the answer to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// On success curl returns the head of the list, normally the same pointer as before. It must
// therefore be released before the reset, or the reset would free the list just extended. On
// failure the old list is untouched and still owned.
bool append(HeaderList& list, const std::string& line) {
    curl_slist* grown = lib().slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace

std::expected<void, std::string> post_envelope(const Dsn& dsn, const std::string& body) {
    // Must come before the first use of lib(), including the uses in the deleters.
    if (const auto& loaded = curl::api(); !loaded) return std::unexpected(loaded.error());

    CurlHandle curl(lib().easy_init());
    if (!curl) return std::unexpected("could not create an HTTP request");
    HeaderList headers;
    // "Expect:" stops curl from waiting for a 100-continue the server may never send.
    if (!append(headers, "X-Sentry-Auth: " + auth_header(dsn)) ||
        !append(headers, "Content-Type: application/x-sentry-envelope") ||
        !append(headers, "Expect:"))
        return std::unexpected("could not create an HTTP request");

    const std::string url = dsn.envelope_url();
    const std::string agent = fmt::format("{}/{}", kClientName, kClientVersion);
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    lib().easy_setopt(h, CURLOPT_URL, url.c_str());
    lib().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which is needed when several threads may
    // send.
    lib().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count()));
    // This limit covers the whole request, connecting included, so a send takes about five seconds
    // at most.
    lib().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kRequestTimeout.count()));
    lib().easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps only this pointer and does not copy the body, so it must stay alive until
    // easy_perform returns. The size set next makes curl use the byte count instead of looking for
    // a closing zero.
    lib().easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    lib().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    lib().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    lib().easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    lib().easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    lib().easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = lib().easy_perform(h);
    // The buffer starts empty, so text in it comes from this request and is preferred to the
    // general message for the code.
    if (code != CURLE_OK)
        return std::unexpected(error[0] != '\0' ? std::string(error) : lib().easy_strerror(code));
    long status = 0;
    lib().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // curl counts any complete answer as success, so the status needs its own check. Redirects are
    // not followed, so a 302 ends here as "HTTP status 302".
    if (status < 200 || status > 299) return std::unexpected(fmt::format("HTTP status {}", status));
    return {};
}

// Used for fresh and stored reports alike; the sending time is taken here, while the report keeps
// the time of its crash.
std::expected<void, std::string> send_report(const Dsn& dsn, const Report& report) {
    return post_envelope(dsn, envelope(report, dsn, now_ms()));
}

}  // namespace murmelix::support::crash::detail
