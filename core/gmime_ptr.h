#pragma once
// Ownership of GMime/GLib objects as types. A pointer we must release is always one of these;
// borrowed pointers (getters returning objects owned by their parent) stay raw and never outlive
// their owner.

#include <memory>

#include <gmime/gmime.h>

namespace core {

struct GObjectUnref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
template <class T>
using GFreePtr = std::unique_ptr<T, GFree>;

}  // namespace core
