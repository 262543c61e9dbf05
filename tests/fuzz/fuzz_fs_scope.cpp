// The file-system scope on any patterns and path: never crash, a resolved path holds no "."
// or ".." component, and a deny of the whole home directory wins over any allow inside it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/fs/scope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace shell = murmelix::shell;
    static const shell::BaseDirs dirs = shell::process_base_dirs();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string_view::npos) return 0;  // paths cannot hold a NUL
    // Every line but the last is an allow pattern; the last line is the path.
    shell::FsScope scope;
    for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        scope.allow(text.substr(0, end), dirs);
        text.remove_prefix(end + 1);
    }
    const auto resolved = shell::resolve_path(std::string(text));
    if (!resolved) return 0;
    for (const auto& part : *resolved)
        if (part == "." || part == "..") std::abort();
    (void)scope.allows(*resolved);

    const auto home = dirs.get(shell::BaseDirectory::Home);
    if (!home) return 0;
    scope.deny("$HOME/**", dirs);
    const auto inside = resolved->lexically_relative(*home);
    if (!inside.empty() && *inside.begin() != ".." && scope.allows(*resolved)) std::abort();
    return 0;
}
