/*
 * Builds a text that marks which Python interpreter candidates exist and ends with the path
 * find_python returns; start_backend writes it into the startup log.
 */
#include <fmt/format.h>

#include <array>
#include <string_view>

#include "backend/service.hpp"
#include "paths/paths.hpp"
#include "support/text.hpp"

namespace murmelix::backend {

namespace {

// A missing file gets two spaces, the width of OK, so the labels stay aligned.
std::string_view mark(const std::filesystem::path& path) {
    return paths::exists(path) ? "OK" : "  ";
}

}  // namespace

std::string python_resolution_report() {
    const auto resources = paths::resource_dir();
    // Label and path below the resource directory; only the first label differs from its path.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 7> candidates{{
        {"resources/python/bin/python3", "python/bin/python3"},
        {".venv312/bin/python3.12", ".venv312/bin/python3.12"},
        {".venv312/bin/python", ".venv312/bin/python"},
        {".venv/bin/python3", ".venv/bin/python3"},
        {".venv/bin/python", ".venv/bin/python"},
        {"venv/bin/python3", "venv/bin/python3"},
        {"venv/bin/python", "venv/bin/python"},
    }};
    std::string report = "python_exe candidates:\n";
    for (const auto& [label, relative] : candidates) {
        const auto path = resources / relative;
        report += fmt::format("  [{}] {} -> {}\n", mark(path), label, support::path_text(path));
    }
    // Without a data home there is no managed location to name, so the bootstrap line is left out.
    if (auto data_home = paths::xdg_data_home()) {
        const auto managed = *data_home / paths::kIdentifier / "python/bin/python3";
        report +=
            fmt::format("  [{}] bootstrap -> {}\n", mark(managed), support::path_text(managed));
    }
    // Asked of find_python separately: the marks above do not decide it, and the path may be one
    // that is not listed.
    report += fmt::format("Final resolution: {}\n", support::path_text(paths::find_python()));
    return report;
}

}  // namespace murmelix::backend
