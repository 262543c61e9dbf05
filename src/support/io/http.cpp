/*
 * Sends HTTP requests through libcurl, either collecting the answer in memory or streaming it to a
 * file. Both ways build their handle in `easy_for`, which checks that the library is loaded and
 * applies the shared limits and proxy rules, then add their own write callback and run the
 * transfer synchronously. Failures come back as text: an HTTP error status is worded by
 * `status_error`, a failed transfer by `transport_error`, and a file error by the sink that met
 * it.
 */
#include "support/io/http.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "support/io/curl_api.hpp"
#include "support/io/descriptor.hpp"
#include "support/text.hpp"

namespace murmelix::support::http {

namespace {

constexpr long kMaxRedirects = 10;
// Receive buffer size asked of curl for downloads; it bounds how much arrives between two progress
// reports.
constexpr long kPieceBytes = 8192;

// Loaded by then: every handle is made after curl::api() was checked.
using curl::lib;

struct EasyDeleter {
    void operator()(CURL* curl) const { lib().easy_cleanup(curl); }
};
// Frees the whole list from its head, so exactly one `HeaderList` may hold a given list.
struct ListDeleter {
    void operator()(curl_slist* list) const { lib().slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

std::string_view reason_phrase(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // No phrase: `status_error` then leaves out the space as well.
        default:
            return "";
    }
}

// Expects a status of 400 or more. 404 gives "HTTP status client error (404 Not Found) for url
// (...)", 503 is a "server" error, and 418, which has no phrase here, gives "(418)".
std::string status_error(long status, const std::string& url) {
    const std::string_view reason = reason_phrase(status);
    return fmt::format("HTTP status {} error ({}{}{}) for url ({})",
                       status < 500 ? "client" : "server", status, reason.empty() ? "" : " ",
                       reason, url);
}

}  // namespace

std::string no_proxy_with_loopback(std::string_view user_list) {
    std::string list(user_list);
    // Curl takes "*" as "no proxy for any host" only when it is the whole list; with names added
    // it would lose that meaning.
    if (list == "*") return list;
    for (std::string_view host : kLoopbackHosts) {
        // The comma goes only between entries: an empty user list starts directly with the first
        // loopback name, while "corp.example" stays in front of it.
        if (!list.empty()) list += ',';
        list += host;
    }
    return list + ",127.0.0.1";
}

namespace {

// The user's no_proxy list with the loopback names added: a proxy that does not exempt loopback
// would keep the program from its own backend, while everything else follows the user's
// settings.
std::string no_proxy_list() {
    // The lower-case variable wins, and an empty one counts as unset. The environment is read here
    // because setting CURLOPT_NOPROXY makes curl ignore these variables, so the user's entries
    // have to be carried over.
    const char* user = std::getenv("no_proxy");
    if (!user || !*user) user = std::getenv("NO_PROXY");
    return no_proxy_with_loopback(user ? user : "");
}

// A handle set up with what every request shares: time-out, redirects, no signals (thread
// safety), only http and https, and curl's own error text.
std::expected<Easy, std::string> easy_for(const std::string& url, std::chrono::milliseconds timeout,
                                          char* error_buffer) {
    // Must precede the first `lib()`, which dereferences the table unchecked.
    const auto& loaded = curl::api();
    if (!loaded) return std::unexpected(fmt::format("HTTP client unavailable: {}", loaded.error()));
    Easy curl(lib().easy_init());
    if (!curl) return std::unexpected(std::string("HTTP client unavailable"));
    // Curl may fail without writing a text; the empty first character then tells `transport_error`
    // to use the general one. Curl keeps the pointer, so the buffer must outlive the handle: both
    // callers declare it first, and it is thus destroyed last.
    error_buffer[0] = '\0';
    lib().easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);
    lib().easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    lib().easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // Covers the whole transfer, redirects and body included, and not just the connecting. Curl
    // takes 0 as no limit.
    lib().easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    lib().easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    lib().easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
    lib().easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Holds for each redirect too, so an answer cannot send the request on to another kind of
    // address.
    lib().easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib().easy_setopt(curl.get(), CURLOPT_USERAGENT, "murmelix");
    const std::string no_proxy = no_proxy_list();
    lib().easy_setopt(curl.get(), CURLOPT_NOPROXY, no_proxy.c_str());  // copied by curl
    return curl;
}

std::string transport_error(CURLcode code, const char* error_buffer, const std::string& url) {
    const char* detail = error_buffer[0] ? error_buffer : lib().easy_strerror(code);
    return fmt::format("error sending request for url ({}): {}", url, detail);
}

// After redirects this is the last answer's status; it is 0 when no answer came.
long status_of(CURL* curl) {
    long status = 0;
    lib().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Curl calls this once per piece and aborts the transfer if the returned count differs from the
// bytes given.
size_t append_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The file is created (or emptied) only once the answer has come with a good status.
struct FileSink {
    // Both pointers are borrowed from the arguments of `download`, which outlive the transfer.
    const std::filesystem::path* destination;
    const std::function<void(std::uint64_t)>* on_bytes;
    io::Fd fd;
    std::uint64_t total = 0;
    std::string failure;  // set when writing the file failed

    bool open() {
        // Called for each piece, but only the first call opens the file: O_TRUNC on a later one
        // would wipe what is already written.
        if (fd.is_open()) return true;
        fd.reset(::open(destination->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd.is_open()) failure = os_error_text(errno);
        return fd.is_open();
    }
    static size_t write(char* data, size_t size, size_t count, void* target) {
        auto* sink = static_cast<FileSink*>(target);
        const size_t bytes = size * count;
        // Returning 0 for a piece with bytes makes curl stop with CURLE_WRITE_ERROR; `download`
        // then reports the text kept in `failure`.
        if (!sink->open()) return 0;
        if (auto written = io::write_all(sink->fd.get(), std::string_view(data, bytes)); !written) {
            sink->failure = io::write_failure_text(written.error());
            return 0;
        }
        sink->total += bytes;
        // Reports the running total, not the size of this piece, and only after the piece is
        // written. An empty function means no reports.
        if (*sink->on_bytes) (*sink->on_bytes)(sink->total);
        return bytes;
    }
};

}  // namespace

std::expected<Response, std::string> send(const Request& request) {
    char error_buffer[CURL_ERROR_SIZE];
    auto curl = easy_for(request.url, request.timeout, error_buffer);
    if (!curl) return std::unexpected(curl.error());
    CURL* handle = curl->get();

    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
        curl_slist* grown =
            lib().slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
        // On failure the old list is untouched and `headers` still owns it, so it is freed on
        // return.
        if (!grown) return std::unexpected(std::string("HTTP client out of memory"));
        (void)headers.release();
        // Appending to a non-empty list returns the same head. The release above is therefore
        // needed: `reset` alone would free the very list it is given.
        headers.reset(grown);
    }
    // Curl does not copy the list; it has to live until the transfer is over.
    if (headers) lib().easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "GET") {
        lib().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Tells curl that no body follows; a mere change of the method's name would leave it
        // waiting for one.
        lib().easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        // Setting the post fields already makes the request a POST. For another method, such as
        // PUT, only the word sent is replaced, and the body travels the same way.
        if (request.method != "POST")
            lib().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // With the size given, curl does not look for a terminating zero, so the body may contain
        // zero bytes. The data is not copied: `request` must stay unchanged until the transfer
        // ends.
        lib().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(request.body.size()));
        lib().easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    }

    Response response;
    lib().easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    lib().easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);
    const CURLcode code = lib().easy_perform(handle);
    // A transfer that breaks off gives only the error; the part of the body received so far is
    // dropped.
    if (code != CURLE_OK) return std::unexpected(transport_error(code, error_buffer, request.url));
    response.status = status_of(handle);
    // Without the flag, an answer such as 404 is a normal result, and the caller judges its status
    // and body.
    if (request.fail_on_error_status && response.status >= 400)
        return std::unexpected(status_error(response.status, request.url));
    return response;
}

// An error status leaves the destination untouched, since the sink opens it only when body data
// arrives. A transfer that fails later leaves the part already written there; removing it is up to
// the caller.
std::expected<std::uint64_t, std::string> download(
    const std::string& url, const std::filesystem::path& destination,
    std::chrono::milliseconds timeout, const std::function<void(std::uint64_t)>& on_bytes) {
    char error_buffer[CURL_ERROR_SIZE];
    auto curl = easy_for(url, timeout, error_buffer);
    if (!curl) return std::unexpected(curl.error());
    CURL* handle = curl->get();

    FileSink sink{&destination, &on_bytes, {}, 0, {}};
    lib().easy_setopt(handle, CURLOPT_FAILONERROR, 1L);  // no body of an error answer is written
    lib().easy_setopt(handle, CURLOPT_BUFFERSIZE, kPieceBytes);
    lib().easy_setopt(handle, CURLOPT_WRITEFUNCTION, &FileSink::write);
    lib().easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = lib().easy_perform(handle);
    // The order of the checks picks the most telling text: first the HTTP status, then the sink's
    // own reason, as curl would only say that writing failed, and last curl's text for the rest.
    if (code == CURLE_HTTP_RETURNED_ERROR)
        return std::unexpected(status_error(status_of(handle), url));
    if (code == CURLE_WRITE_ERROR && !sink.failure.empty()) return std::unexpected(sink.failure);
    if (code != CURLE_OK) return std::unexpected(transport_error(code, error_buffer, url));
    // Curl does not call the write function for an empty body, so the file is made here; after a
    // normal download this does nothing.
    if (!sink.open()) return std::unexpected(sink.failure);  // an empty body still makes the file
    // Closed by hand because the sink's destructor would hide a write error reported only at this
    // point.
    if (auto closed = sink.fd.close(); !closed)
        return std::unexpected(os_error_text(closed.error()));
    return sink.total;
}

}  // namespace murmelix::support::http
