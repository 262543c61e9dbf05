// libcurl, opened on the first request: a start that sends none maps neither it nor its TLS,
// SSH and LDAP libraries. Only the types and constants come from its header.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace murmelix::support::curl {

struct Api {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The library's functions, globally set up, or the loader's (or set-up's) text when it cannot be
// opened. Any thread.
const std::expected<Api, std::string>& api();

// Only after api() was found loaded.
inline const Api& lib() { return *api(); }

}  // namespace murmelix::support::curl
