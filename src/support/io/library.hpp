// Libraries that only some features need are opened on their first use, so a start maps
// neither them nor what they pull in. Each library's API table is built once (thread-safe);
// its functions stay valid for the life of the process.
#pragma once

#include <expected>
#include <string>

namespace murmelix::support {

class Library {
  public:
    // Opens `soname` (never closed); error() tells why not.
    explicit Library(const char* soname);
    // Sets `function` to the library's symbol `name`; false (with error() set) when it has none.
    template <class F>
    bool bind(F& function, const char* name) {
        void* symbol = find(name);
        if (!symbol) return false;
        function = reinterpret_cast<F>(symbol);
        return true;
    }
    bool opened() const { return handle_ != nullptr; }
    // The loader's text: "libfoo.so.1: cannot open shared object file: ..." and the like.
    const std::string& error() const { return error_; }

  private:
    void* find(const char* name);
    void* handle_ = nullptr;
    std::string error_;
};

// Opens `soname` and fills a table of its functions with `bind_all(library, table)`; the
// loader's text when the library or one of the functions is missing.
template <class Api, class BindAll>
std::expected<Api, std::string> load_api(const char* soname, BindAll&& bind_all) {
    Library library(soname);
    Api api{};
    if (bind_all(library, api)) return api;
    return std::unexpected(library.error());
}

}  // namespace murmelix::support
