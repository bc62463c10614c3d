#include "core/large_buffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace core {
namespace {

// Asks for huge pages in the whole 2 MiB steps within [data, data + size), before they are written.
void prefer_huge_pages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (size < kLargeBuffer) return;
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (from + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (from + size) & ~(kHuge - 1);
    // Only advice: where it is refused the pages are the common ones.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace

void reserve_large(std::string& s, std::size_t capacity) {
    if (capacity <= s.capacity()) return;
    if (capacity < kLargeBuffer) {
        s.reserve(capacity);
        return;
    }
    std::string grown;
    grown.reserve(capacity);
    prefer_huge_pages(grown.data(), grown.capacity());
    grown.append(s);
    s.swap(grown);
}

}  // namespace core
