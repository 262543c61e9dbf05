/*
 * Opens a shared library and looks up its symbols, keeping the loader's text when either fails.
 */
#include "support/io/library.hpp"

#include <dlfcn.h>

namespace murmelix::support {

Library::Library(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
        const char* text = ::dlerror();
        error_ = text ? text : std::string(soname) + ": cannot be opened";
    }
}

void* Library::find(const char* name) {
    // error_ still tells why the open failed.
    if (!handle_) return nullptr;
    ::dlerror();
    void* symbol = ::dlsym(handle_, name);
    if (!symbol) {
        const char* text = ::dlerror();
        // dlerror() gives null here when the symbol exists but its address is null.
        error_ = text ? text : std::string("no symbol ") + name;
    }
    return symbol;
}

}  // namespace murmelix::support
