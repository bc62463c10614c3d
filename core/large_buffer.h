#pragma once
// Buffers of megabytes that a large mail's opening fills once from start to end: the fetched
// message, its cleaned form, the answer that carries both. A fresh mapping of that size costs a
// page fault (and a zeroed page) for every 4 KiB; asked for as huge pages, it takes one for every
// 2 MiB instead. Where the kernel keeps huge pages to those that ask, this is how to ask; elsewhere
// it changes nothing.

#include <cstddef>
#include <string>

namespace core {

// From this size on a buffer asks for huge pages: below it, a huge page would hold mostly unused room.
inline constexpr std::size_t kLargeBuffer = 4u << 20;

// s.reserve(capacity), with a large capacity taken exactly (the library's reserve would double it)
// and asked for as huge pages before s's bytes are copied into it.
void reserve_large(std::string& s, std::size_t capacity);

}  // namespace core
