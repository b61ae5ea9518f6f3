/*
 * Ties GLib's reference counts and allocations to std::unique_ptr, so that early returns and
 * exceptions release them. Each pointer stands for one reference or one allocation that its holder
 * must give up, so a borrowed GLib pointer must not be put in one.
 */
#pragma once
// Owning pointers for GLib objects and memory.
#include <glib-object.h>

#include <memory>
#include <string>

namespace korvane::shell {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes) g_bytes_unref(bytes);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Bytes that take over the text's buffer, without a copy.
inline GBytesPtr bytes_taking(std::string text) {
    // The string moves to the heap before its data pointer is taken, because a short string keeps
    // its characters inside the object itself.
    auto owned = std::make_unique<std::string>(std::move(text));
    const auto* data = owned->data();
    const auto size = owned->size();
    return GBytesPtr(g_bytes_new_with_free_func(
        data, size, [](gpointer held) { std::unique_ptr<std::string>(static_cast<std::string*>(held)); },
        owned.release()));
}

}  // namespace korvane::shell
