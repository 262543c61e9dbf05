/*
 * Opens libarchive at first use, keeps its functions in one table for the whole process, and turns
 * a handle's error state into text. Callers go through `api()` first and look at the result; only
 * then may `lib()`, which `error_text` itself uses, read the table.
 */
#include "support/io/archive_api.hpp"

#include "support/io/library.hpp"
#include "support/text.hpp"

namespace murmelix::support::libarchive {

const std::expected<Api, std::string>& api() {
    // The first call's outcome stays for the life of the process, a failure too: a later call does
    // not try again.
    static const auto loaded = load_api<Api>("libarchive.so.13", [](Library& library, Api& a) {
// `MURMELIX_BIND(entry_mode)` fills `a.entry_mode` from "archive_entry_mode". `error_number` is
// bound by hand, since `errno` is a macro and cannot serve as a member name.
#define MURMELIX_BIND(name) library.bind(a.name, "archive_" #name)
        return MURMELIX_BIND(entry_filetype) && MURMELIX_BIND(entry_hardlink) &&
               MURMELIX_BIND(entry_mode) && MURMELIX_BIND(entry_pathname) &&
               MURMELIX_BIND(entry_set_filetype) && MURMELIX_BIND(entry_set_hardlink) &&
               MURMELIX_BIND(entry_set_pathname) && MURMELIX_BIND(entry_set_perm) &&
               MURMELIX_BIND(entry_set_symlink) && MURMELIX_BIND(entry_size) &&
               MURMELIX_BIND(entry_size_is_set) && library.bind(a.error_number, "archive_errno") &&
               MURMELIX_BIND(error_string) && MURMELIX_BIND(read_data_block) &&
               MURMELIX_BIND(read_data_skip) && MURMELIX_BIND(read_free) &&
               MURMELIX_BIND(read_new) && MURMELIX_BIND(read_next_header) &&
               MURMELIX_BIND(read_open_filename) && MURMELIX_BIND(read_support_filter_all) &&
               MURMELIX_BIND(read_support_format_gnutar) &&
               MURMELIX_BIND(read_support_format_tar) && MURMELIX_BIND(read_support_format_zip) &&
               MURMELIX_BIND(write_close) && MURMELIX_BIND(write_data_block) &&
               MURMELIX_BIND(write_disk_new) && MURMELIX_BIND(write_disk_set_options) &&
               MURMELIX_BIND(write_disk_set_standard_lookup) && MURMELIX_BIND(write_finish_entry) &&
               MURMELIX_BIND(write_free) && MURMELIX_BIND(write_header);
#undef MURMELIX_BIND
    });
    return loaded;
}

std::string error_text(struct archive* a) {
    if (const char* text = lib().error_string(a)) return lossy_utf8(text);
    // Only a positive number is an errno; libarchive also uses negative codes of its own.
    if (int errnum = lib().error_number(a); errnum > 0) return os_error_text(errnum);
    return "unknown archive error";
}

}  // namespace murmelix::support::libarchive
