// libarchive, opened on the first unpack (an update, a runtime or feature bundle): a start maps
// neither it nor its compression and ACL libraries. Only types and constants come from its headers.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <memory>
#include <string>

namespace murmelix::support::libarchive {

struct Api {
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_hardlink) entry_hardlink;
    decltype(&::archive_entry_mode) entry_mode;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_set_filetype) entry_set_filetype;
    decltype(&::archive_entry_set_hardlink) entry_set_hardlink;
    decltype(&::archive_entry_set_pathname) entry_set_pathname;
    decltype(&::archive_entry_set_perm) entry_set_perm;
    decltype(&::archive_entry_set_symlink) entry_set_symlink;
    decltype(&::archive_entry_size) entry_size;
    decltype(&::archive_entry_size_is_set) entry_size_is_set;
    decltype(&::archive_errno) error_number;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_read_data_block) read_data_block;
    decltype(&::archive_read_data_skip) read_data_skip;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_next_header) read_next_header;
    decltype(&::archive_read_open_filename) read_open_filename;
    decltype(&::archive_read_support_filter_all) read_support_filter_all;
    decltype(&::archive_read_support_format_gnutar) read_support_format_gnutar;
    decltype(&::archive_read_support_format_tar) read_support_format_tar;
    decltype(&::archive_read_support_format_zip) read_support_format_zip;
    decltype(&::archive_write_close) write_close;
    decltype(&::archive_write_data_block) write_data_block;
    decltype(&::archive_write_disk_new) write_disk_new;
    decltype(&::archive_write_disk_set_options) write_disk_set_options;
    decltype(&::archive_write_disk_set_standard_lookup) write_disk_set_standard_lookup;
    decltype(&::archive_write_finish_entry) write_finish_entry;
    decltype(&::archive_write_free) write_free;
    decltype(&::archive_write_header) write_header;
};

// The library's functions, or the loader's text when it cannot be opened. Any thread.
const std::expected<Api, std::string>& api();

// Only after api() was found loaded.
inline const Api& lib() { return *api(); }

struct ReadFree {
    void operator()(struct archive* a) const { lib().read_free(a); }
};
using ReadHandle = std::unique_ptr<struct archive, ReadFree>;

// What the library says went wrong with `a`: its text, else its errno's, else "unknown archive
// error".
std::string error_text(struct archive* a);

}  // namespace murmelix::support::libarchive
