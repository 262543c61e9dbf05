/*
 * Serves the shell's pages from the resource bundle linked into the program. register_own_pages
 * ties the scheme to on_request, which checks the host, has own_page look the bytes up, and
 * finishes the request with either a response or a not-found error. Nothing is kept between
 * requests.
 */
#include "shell/web/own_pages.hpp"

#include <libsoup/soup.h>

#include <string>

#include "permissions/authority.hpp"

extern "C" GResource* murmelix_shell_get_resource(void);

namespace murmelix::shell {

namespace {

// Has no trailing slash, since the path appended to it brings its own: "/index.html" is looked up
// as "/com/murmelix/shell/index.html".
constexpr std::string_view kResourcePrefix = "/com/murmelix/shell";
// The pages load nothing but themselves and talk to the program only through the channel.
constexpr const char* kPolicy =
    "default-src 'self'; connect-src 'self' ipc:; object-src 'none'; base-uri 'none'";

// Goes by the suffix alone, case-sensitively. A new kind of resource is sent as plain bytes until
// it gets a line here.
const char* content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".js")) return "text/javascript";
    return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const bool ours = parsed && g_uri_get_host(parsed) &&
                      std::string_view(g_uri_get_host(parsed)) == config::kOwnProtocolHost;
    // Copied because g_uri_unref frees the parsed address. One that doesn't parse leaves the path
    // empty and `ours` false, so it ends in the error below.
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    GBytesPtr bytes = ours ? own_page(path) : nullptr;
    if (!bytes) {
        GErrorPtr error(
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a page of the program", uri));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // own_page maps "/" to the first page only in its own parameter. Without the same step here,
    // content_type would see no ".html" and the first page would go out as
    // application/octet-stream.
    if (path.empty() || path == "/") path = "/index.html";
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_content_type(response.get(), content_type(path));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kPolicy);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// The caller owns the returned reference, and a path the bundle doesn't have gives null. Apart
// from the empty path, `path` must start with a slash to match an entry.
GBytesPtr own_page(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    const std::string name = std::string(kResourcePrefix) + std::string(path);
    return GBytesPtr(g_resource_lookup_data(murmelix_shell_get_resource(), name.c_str(),
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

void register_own_pages(WebKitWebContext* context) {
    const std::string scheme(config::kOwnProtocolScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, nullptr, nullptr);
    // Marked as secure, the scheme causes no mixed-content warnings when an HTTPS page includes
    // it.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), scheme.c_str());
}

}  // namespace murmelix::shell
