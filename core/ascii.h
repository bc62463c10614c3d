#pragma once
// ASCII-only helpers: case folding, for protocol words, schemes and names that are compared without
// regard to letter case (never for user text, which takes full Unicode mapping), and %hh escapes.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace core {

// From `at`, past every whole group of 8 bytes that holds only printable ASCII (0x20 to 0x7E)
// and none of the three `stops`: the fast part of scanning megabytes of text for the few bytes
// that need work. The bytes after the returned index still need a look of their own.
inline std::size_t skip_plain_ascii(std::string_view s, std::size_t at, char a, char b, char c) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto has_zero = [](std::uint64_t w) { return (w - ones) & ~w & highs; };
    while (at + 8 <= s.size()) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + at, 8);
        const std::uint64_t odd = ((w | (w + ones)) & highs)         // 0x7F and above
                                  | ((w - ones * 0x20) & ~w & highs)  // below 0x20
                                  | has_zero(w ^ (ones * static_cast<unsigned char>(a)))
                                  | has_zero(w ^ (ones * static_cast<unsigned char>(b)))
                                  | has_zero(w ^ (ones * static_cast<unsigned char>(c)));
        if (odd) break;
        at += 8;
    }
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
