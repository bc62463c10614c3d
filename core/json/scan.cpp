/*
 * Checks JSON grammar over byte offsets without building any value: each scanner takes a start
 * offset and returns the offset just past what it recognised, or nothing at the first grammar
 * fault. Nesting is tracked with an explicit stack of open brackets, so deeply nested input cannot
 * exhaust the call stack. Keys and values handed out are views into the caller's text, valid only
 * while that text lives.
 */
#include "core/json/scan.h"

#include <cstdint>

namespace core::json {
namespace {

using Pos = std::optional<std::size_t>;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::size_t skip_ws(std::string_view t, std::size_t i) {
    while (i < t.size() && is_ws(t[i])) ++i;
    return i;
}

// Any byte from 0x20 up passes, so UTF-8 is neither checked nor decoded; only raw controls,
// unknown escapes and a missing closing quote fail.
Pos scan_string(std::string_view t, std::size_t i) {
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    for (++i; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '"') return i + 1;
        if (c < 0x20) return std::nullopt;
        if (c != '\\') continue;
        if (++i >= t.size()) return std::nullopt;
        switch (t[i]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u':
            for (int k = 0; k < 4; ++k)
                if (++i >= t.size() || !is_hex(t[i])) return std::nullopt;
            break;
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

Pos scan_number(std::string_view t, std::size_t i) {
    if (i < t.size() && t[i] == '-') ++i;
    if (i >= t.size()) return std::nullopt;
    // A leading zero stands alone: for "012" the scan returns offset 1, and the caller then
    // rejects the "12" left over.
    if (t[i] == '0') ++i;
    else if (is_digit(t[i])) while (i < t.size() && is_digit(t[i])) ++i;
    else return std::nullopt;
    if (i < t.size() && t[i] == '.') {
        // A fraction and an exponent each need at least one digit, so "1." and "1e+" fail.
        if (++i >= t.size() || !is_digit(t[i])) return std::nullopt;
        while (i < t.size() && is_digit(t[i])) ++i;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (i >= t.size() || !is_digit(t[i])) return std::nullopt;
        while (i < t.size() && is_digit(t[i])) ++i;
    }
    return i;
}

Pos scan_scalar(std::string_view t, std::size_t i) {
    if (i >= t.size()) return std::nullopt;
    if (t[i] == '"') return scan_string(t, i);
    // Literals match by prefix only: "nullx" ends after "null", and the stray "x" is left for the
    // caller to reject.
    for (std::string_view word : {"true", "false", "null"})
        if (t.substr(i, word.size()) == word) return i + word.size();
    return scan_number(t, i);
}

// One value from i (no white space before it); nesting is kept on a stack, never recursion.
Pos scan_value(std::string_view t, std::size_t i) {
    std::vector<char> open;  // '{' or '['
    while (true) {
        i = skip_ws(t, i);
        if (i >= t.size()) return std::nullopt;
        if (t[i] == '{' || t[i] == '[') {
            char c = t[i++];
            i = skip_ws(t, i);
            if (i < t.size() && t[i] == (c == '{' ? '}' : ']')) {
                ++i;  // empty container: a complete value
            } else {
                // The container stays open; for an object its first key and colon are consumed
                // here, so the next turn of the loop reads a member's value.
                open.push_back(c);
                if (c == '{') {
                    Pos k = scan_string(t, i);
                    if (!k) return std::nullopt;
                    i = skip_ws(t, *k);
                    if (i >= t.size() || t[i] != ':') return std::nullopt;
                    ++i;
                }
                continue;  // the first element follows
            }
        } else {
            Pos end = scan_scalar(t, i);
            if (!end) return std::nullopt;
            i = *end;
        }
        // A value is complete: close containers or go on to the next element.
        while (true) {
            if (open.empty()) return i;
            i = skip_ws(t, i);
            if (i >= t.size()) return std::nullopt;
            char close = open.back() == '{' ? '}' : ']';
            // Each closer pops one level and the loop goes on, so "]]}" closes three levels in one
            // pass.
            if (t[i] == close) {
                open.pop_back();
                ++i;
                continue;
            }
            if (t[i] != ',') return std::nullopt;
            // After a comma the outer loop wants a value, so a trailing comma fails: in "[1,]" the
            // "]" reaches scan_number and is rejected.
            i = skip_ws(t, i + 1);
            if (open.back() == '{') {
                Pos k = scan_string(t, i);
                if (!k) return std::nullopt;
                i = skip_ws(t, *k);
                if (i >= t.size() || t[i] != ':') return std::nullopt;
                ++i;
            }
            break;
        }
    }
}

}  // namespace

bool is_json_text(std::string_view text) {
    Pos end = scan_value(text, skip_ws(text, 0));
    // Only white space may follow the value: "1 2" is not one text.
    return end && skip_ws(text, *end) == text.size();
}

std::optional<std::vector<RawMember>> raw_object_members(std::string_view t) {
    std::size_t i = skip_ws(t, 0);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    std::vector<RawMember> out;
    i = skip_ws(t, i + 1);
    if (i < t.size() && t[i] == '}') {
        if (skip_ws(t, i + 1) != t.size()) return std::nullopt;
        return out;
    }
    while (true) {
        Pos k = scan_string(t, i);
        if (!k) return std::nullopt;
        std::string_view key = t.substr(i, *k - i);
        i = skip_ws(t, *k);
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        i = skip_ws(t, i + 1);
        Pos v = scan_value(t, i);
        if (!v) return std::nullopt;
        // Keys are not compared, so a key given twice yields two members; the value slice excludes
        // the white space around it.
        out.push_back({key, t.substr(i, *v - i)});
        i = skip_ws(t, *v);
        if (i >= t.size()) return std::nullopt;
        if (t[i] == '}') break;
        if (t[i] != ',') return std::nullopt;
        i = skip_ws(t, i + 1);
    }
    if (skip_ws(t, i + 1) != t.size()) return std::nullopt;
    return out;
}

}  // namespace core::json
