// RAII owners for GLib, GObject and libsoup values, so that shell code never unrefs by hand.
// Plain value types; any thread may hold one (the objects themselves keep their own rules).
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace murmelix::shell {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference on `object` (for borrowed pointers that must outlive the call).
template <class T>
GObjectPtr<T> ref_object(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr<T>(object);
}

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
    void operator()(GBytes* b) const {
        if (b) g_bytes_unref(b);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GStrvFree {
    void operator()(gchar** v) const { g_strfreev(v); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

}  // namespace murmelix::shell
