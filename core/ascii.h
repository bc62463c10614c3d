#pragma once
// ASCII-only helpers: case folding, for protocol words, schemes and names that are compared without
// regard to letter case (never for user text, which takes full Unicode mapping), and %hh escapes.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core {

// From `at`, the first byte that is not printable ASCII (0x20 to 0x7E) or is one of the three
// `stops` (s.size() when there is none): the fast part of scanning megabytes of text for the few
// bytes that need work, 16 bytes a step.
inline std::size_t skip_plain_ascii(std::string_view s, std::size_t at, char a, char b, char c) {
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    const __m128i sa = _mm_set1_epi8(a), sb = _mm_set1_epi8(b), sc = _mm_set1_epi8(c);
    while (at + 16 <= s.size()) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
        // Signed compare: 0x80 and above count as below 0x20.
        const __m128i odd = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi8(w, below), _mm_cmpeq_epi8(w, del)),
            _mm_or_si128(_mm_cmpeq_epi8(w, sa), _mm_or_si128(_mm_cmpeq_epi8(w, sb), _mm_cmpeq_epi8(w, sc))));
        if (const int mask = _mm_movemask_epi8(odd)) return at + static_cast<std::size_t>(__builtin_ctz(mask));
        at += 16;
    }
#endif
    for (; at < s.size(); ++at) {
        const char ch = s[at];
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u >= 0x7F || ch == a || ch == b || ch == c) break;
    }
    return at;
}

#if defined(__SSE2__)
// Counts the bytes set in 16-byte compare masks (0xFF for each byte counted): byte counters that
// are summed before any can pass 255 (the machine's baseline has no popcount instruction).
class MaskCounter {
public:
    void add(__m128i mask) {
        counts_ = _mm_sub_epi8(counts_, mask);
        if (++pending_ == 255) flush();
    }
    std::size_t total() {
        flush();
        return total_;
    }

private:
    void flush() {
        const __m128i sums = _mm_sad_epu8(counts_, _mm_setzero_si128());
        total_ += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
        counts_ = _mm_setzero_si128();
        pending_ = 0;
    }
    __m128i counts_ = _mm_setzero_si128();
    unsigned pending_ = 0;
    std::size_t total_ = 0;
};
#endif

// From `at`, the first byte that is NUL or 0x80 and above (s.size() when there is none).
inline std::size_t skip_ascii_text(std::string_view s, std::size_t at) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (at + 16 <= s.size()) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
        if (const int mask = _mm_movemask_epi8(_mm_or_si128(w, _mm_cmpeq_epi8(w, zero))))
            return at + static_cast<std::size_t>(__builtin_ctz(mask));
        at += 16;
    }
#endif
    while (at < s.size() && static_cast<unsigned char>(s[at]) - 1u < 0x7Fu) ++at;
    return at;
}

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
    return true;
}

// atext of RFC 5322 (3.2.3): the characters an atom is made of, ASCII only. A table: header
// scans ask for every byte.
inline constexpr std::array<bool, 256> kAtext = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 128; ++c)
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
    return t;
}();
constexpr bool is_atext(unsigned char c) { return kAtext[c]; }

constexpr int ascii_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %hh escapes decoded to their bytes; a '%' without two hex digits stays as it is.
inline std::string percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k] == '%' && k + 2 < s.size() && ascii_hex_value(s[k + 1]) >= 0 && ascii_hex_value(s[k + 2]) >= 0) {
            out.push_back(static_cast<char>(ascii_hex_value(s[k + 1]) * 16 + ascii_hex_value(s[k + 2])));
            k += 2;
        } else {
            out.push_back(s[k]);
        }
    }
    return out;
}

}  // namespace core
