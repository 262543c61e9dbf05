/*
 * Decides for each value whether it stays an argument or goes to a file. The directory is made for
 * the first such value and reused for later ones; the owner must outlive the script that reads
 * them.
 */
#include "jobs/hand_over.hpp"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "support/io/files.hpp"

namespace murmelix::jobs {

namespace fs = std::filesystem;

// The limit counts the terminating NUL, hence >=: a bulky value of 131071 bytes still fits, one of
// 131072 does not.
bool needs_hand_over(std::string_view value, bool bulky) {
    return value.starts_with(kHandOverPrefix) || (bulky && value.size() >= kMaxArgumentBytes);
}

HandOver::~HandOver() {
    if (!dir_) return;
    std::error_code ignored;
    fs::remove_all(*dir_, ignored);
}

std::expected<void, std::string> HandOver::make_dir() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    std::error_code ec;
    base = fs::absolute(base, ec);
    if (ec) return std::unexpected(support::files::os_text(ec.value()));
    std::string pattern = (base / "murmelix-args-XXXXXX").string();
    // mkdtemp replaces the X characters in pattern itself, so the path is taken from it
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(support::files::os_text(errno));
    dir_ = fs::path(pattern);
    return {};
}

std::expected<std::string, std::string> HandOver::argument(const std::string& value, bool bulky) {
    if (!needs_hand_over(value, bulky)) return value;
    if (!dir_) {
        if (auto made = make_dir(); !made) return std::unexpected(made.error());
    }
    const fs::path file = *dir_ / ("value-" + std::to_string(files_++));
    auto written = support::files::write_file(file, value, O_EXCL | O_NOFOLLOW, 0600);
    if (!written) return std::unexpected(written.error());
    return std::string(kHandOverPrefix) + file.string();
}

}  // namespace murmelix::jobs
