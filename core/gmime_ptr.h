#pragma once
// Ownership of GMime/GLib objects as types. A pointer we must release is always one of these;
// borrowed pointers (getters returning objects owned by their parent) stay raw and never outlive
// their owner.

#include <memory>
#include <string_view>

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

// A read-only memory stream over bytes the caller keeps alive for as long as the stream and
// everything parsed from it (whose parts read it in place): no copy of a large message.
inline GMimeStream* stream_over(std::string_view bytes) {
    // The array wraps the bytes without owning them: the stream does not own the array, and the
    // array's own end (with the stream's) releases the wrapper and leaves the bytes alone.
    GByteArray* array =
        g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(bytes.data())), bytes.size());
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    g_object_set_data_full(G_OBJECT(stream), "tavimo-borrowed", array,
                           [](gpointer a) { g_byte_array_free(static_cast<GByteArray*>(a), FALSE); });
    return stream;
}

}  // namespace core
