// The file-system scope: which paths the file-system operations may touch. Patterns begin with
// a path variable ("$APPDATA/**"); "*" stands for one path component (or part of one), "**" for
// any number of components. A path is allowed when an allow pattern matches it and no deny
// pattern does. Paths are matched only after resolve_path(), so neither ".." nor a symbolic
// link leads out of an allowed tree. No GTK; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/authority.hpp"
#include "shell/fs/path_variables.hpp"

namespace murmelix::shell {

// Whether a symbolic link in the last component is followed (opening, reading, writing) or
// is itself the subject (lstat, remove, rename).
enum class LastLink { Follow, Keep };

// `path` made absolute (against the current directory), "." and ".." resolved, and every
// existing component resolved through symbolic links; the part that does not exist yet is
// appended as written. Fails only on a loop of links.
std::expected<std::filesystem::path, std::string> resolve_path(const std::filesystem::path& path,
                                                               LastLink last = LastLink::Follow);

class FsScope {
  public:
    // Adds the {"path": pattern} values of both lists. A pattern whose variable is unknown, or
    // whose directory this system does not have, matches nothing.
    void add(const config::ScopeLists& lists, const BaseDirs& dirs);
    void allow(std::string_view pattern, const BaseDirs& dirs);
    void deny(std::string_view pattern, const BaseDirs& dirs);

    // `resolved` is a result of resolve_path().
    bool allows(const std::filesystem::path& resolved) const;

  private:
    struct Segment {
        enum Kind { Literal, Glob, AnyDepth } kind;
        std::string text;
    };
    using Pattern = std::vector<Segment>;
    static std::optional<Pattern> compile(std::string_view text, const BaseDirs& dirs);
    static bool matches(const Pattern& pattern, const std::vector<std::string>& components);

    std::vector<Pattern> allow_;
    std::vector<Pattern> deny_;
};

// The refusal a page gets for a path outside its scopes.
std::string forbidden_path_text(const std::filesystem::path& path);

}  // namespace murmelix::shell
