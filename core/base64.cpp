/*
 * Converts between bytes and Base64 text with the standard alphabet and "=" padding. Encoding
 * packs each three bytes into 24 bits and writes four 6-bit symbols, padding a one- or two-byte
 * tail. Decoding first checks the symbols and the length, then shifts 6 bits per symbol into an
 * accumulator and emits a byte for every 8. Only after that does it check the leftover bits and
 * the padding.
 */
#include "core/base64.h"

#include <array>

namespace core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse lookup: each alphabet byte maps to its index, 0 to 63, and every other byte maps to -1,
// "=" included.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // A one-byte tail of 0x4D gives n = 0x4D0000, so symbols 19 and 16 ("TQ") followed by "==". A
    // two-byte tail ends in a single "=".
    if (std::size_t rest = in.size() - i; rest > 0) {
        std::uint32_t n = in[i] << 16;
        if (rest == 2) n |= in[i + 1] << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Checks in this order: every symbol (padding only at the very end), the symbol count, the unused
// bits of the last symbol, then the padding itself.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Only a trailing run of "=" counts as padding; an "=" further in fails the symbol check
    // because it maps to -1.
    std::size_t data_len = text.size();
    while (data_len > 0 && text[data_len - 1] == '=') --data_len;
    std::size_t pad = text.size() - data_len;
    for (std::size_t i = 0; i < data_len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (kTable[c] < 0)
            return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
    // A padding run longer than a quad can need: its first "=" past the second is a stray symbol.
    if (pad > 2) return fail("Invalid symbol 61, offset " + std::to_string(data_len + 2) + ".");
    // A single leftover symbol holds 6 bits, too few to make a byte.
    if (data_len % 4 == 1) return fail("Invalid input length: " + std::to_string(data_len));

    std::vector<std::uint8_t> out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // The bits below the last full byte must be zero. "TR==" ends in 17, binary 010001, whose low
    // four bits 0001 are left over, so it fails.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        unsigned char c = static_cast<unsigned char>(text[data_len - 1]);
        return fail("Invalid last symbol " + std::to_string(c) + ", offset " + std::to_string(data_len - 1) + ".");
    }
    // Two trailing symbols need "==" and three need "="; "TQ" without padding passes the bit check
    // but fails here.
    std::size_t need = data_len % 4 == 0 ? 0 : 4 - data_len % 4;
    if (pad != need) return fail("Invalid padding");
    return out;
}

}  // namespace core
