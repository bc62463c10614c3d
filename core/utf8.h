#pragma once
// Well-formed UTF-8, checked byte by byte where the text is not plain ASCII.

#include <cstddef>
#include <string_view>

#include "core/ascii.h"

namespace core {

// The length of the well-formed UTF-8 sequence at s[k] (a byte of 0x80 or more), 0 when there is
// none: no overlong forms, no surrogates, nothing past U+10FFFF.
inline std::size_t utf8_sequence(std::string_view s, std::size_t k) {
    const auto at = [&](std::size_t i) { return k + i < s.size() ? static_cast<unsigned char>(s[k + i]) : 0u; };
    const auto cont = [](unsigned c, unsigned lo = 0x80, unsigned hi = 0xBF) { return c >= lo && c <= hi; };
    const unsigned c = at(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(at(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const bool second = c == 0xE0 ? cont(at(1), 0xA0) : c == 0xED ? cont(at(1), 0x80, 0x9F) : cont(at(1));
        return second && cont(at(2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const bool second = c == 0xF0 ? cont(at(1), 0x90) : c == 0xF4 ? cont(at(1), 0x80, 0x8F) : cont(at(1));
        return second && cont(at(2)) && cont(at(3)) ? 4 : 0;
    }
    return 0;
}

// Whether `s` is well-formed UTF-8 without NUL, as GLib's validation has it.
inline bool is_utf8_text(std::string_view s) {
    for (std::size_t k = skip_ascii_text(s, 0); k < s.size(); k = skip_ascii_text(s, k)) {
        const std::size_t n = utf8_sequence(s, k);
        if (n == 0) return false;  // NUL too: a lead byte below 0x80 has no sequence
        k += n;
    }
    return true;
}

}  // namespace core
