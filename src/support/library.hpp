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

}  // namespace murmelix::support
