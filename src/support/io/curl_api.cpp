/*
 * Opens libcurl at first use, binds the functions the program calls and runs the library's global
 * set-up, all inside one static initialiser. A caller therefore gets either a table that is ready
 * for handles or the text of the step that failed, and each later call gets the same answer.
 */
#include "support/io/curl_api.hpp"

#include "support/io/library.hpp"

namespace murmelix::support::curl {

const std::expected<Api, std::string>& api() {
    static const auto loaded = [] {
        auto found = load_api<Api>("libcurl.so.4", [](Library& library, Api& a) {
            return library.bind(a.global_init, "curl_global_init") &&
                   library.bind(a.easy_init, "curl_easy_init") &&
                   library.bind(a.easy_setopt, "curl_easy_setopt") &&
                   library.bind(a.easy_perform, "curl_easy_perform") &&
                   library.bind(a.easy_getinfo, "curl_easy_getinfo") &&
                   library.bind(a.easy_cleanup, "curl_easy_cleanup") &&
                   library.bind(a.easy_strerror, "curl_easy_strerror") &&
                   library.bind(a.slist_append, "curl_slist_append") &&
                   library.bind(a.slist_free_all, "curl_slist_free_all");
        });
        // The library's global set-up, once, before the first handle.
        if (found) {
            // Run inside the static's initialiser, so a second thread waits until set-up is over.
            // On failure the bound table is given up for the error text, and `lib()` must not be
            // used.
            if (const CURLcode init = found->global_init(CURL_GLOBAL_DEFAULT); init != CURLE_OK)
                return decltype(found)(std::unexpect, found->easy_strerror(init));
        }
        return found;
    }();
    return loaded;
}

}  // namespace murmelix::support::curl
