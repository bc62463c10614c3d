#include "core/address.h"

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "core/address_syntax.h"
#include "core/ascii.h"

namespace core::smtp {
namespace {

// RFC 5321 section 4.5.3.1: local part at most 64 octets, domain at most 255.
constexpr std::size_t kMaxLocal = 64;
constexpr std::size_t kMaxDomain = 255;
constexpr std::size_t kMaxLabel = 63;

// Length of the well-formed UTF-8 sequence starting at s[i] (code point >= U+00A0, so no C1
// controls), or 0.
std::size_t utf8_non_ascii(std::string_view s, std::size_t i, char32_t* out = nullptr) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t len;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp < 0xA0) return 0;  // C1 controls
    if (out) *out = cp;
    return len;
}

// dot-atom-text: atoms of atext (or UTF-8) separated by single dots.
bool is_dot_atom(std::string_view s) {
    if (s.empty() || s.front() == '.' || s.back() == '.') return false;
    bool last_dot = false;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '.') {
            if (last_dot) return false;
            last_dot = true;
            ++i;
            continue;
        }
        last_dot = false;
        if (c < 0x80) {
            if (!is_atext(c)) return false;
            ++i;
            continue;
        }
        std::size_t n = utf8_non_ascii(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// quoted-string without folding: printable ASCII, blanks, UTF-8 and quoted pairs between quotes.
// On success `*inner` gets the unescaped content.
bool parse_quoted(std::string_view s, std::string* inner) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            if (i + 2 >= s.size()) return false;  // the escape would eat the closing quote
            unsigned char e = static_cast<unsigned char>(s[i + 1]);
            if (e < 0x20 || e == 0x7F) return false;
            if (e >= 0x80) {
                std::size_t n = utf8_non_ascii(s, i + 1);
                if (n == 0) return false;
                out.append(s.substr(i + 1, n));
                i += 1 + n;
                continue;
            }
            out += static_cast<char>(e);
            i += 2;
            continue;
        }
        if (c == '"') return false;
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t n = utf8_non_ascii(s, i);
        if (n == 0) return false;
        out.append(s.substr(i, n));
        i += n;
    }
    if (inner) *inner = std::move(out);
    return true;
}

// Format characters (Unicode Cf: zero-width spaces and joiners, bidi embeddings, overrides and
// isolates, U+FEFF, ...) are invisible or turn the text around on screen: an address holding one
// reads as another. Only names may carry them.
bool has_format_char(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c >= 0 && u_charType(c) == U_FORMAT_CHAR) return true;
    }
    return false;
}

bool is_local_part(std::string_view s) {
    if (s.size() > kMaxLocal || has_format_char(s)) return false;
    if (!s.empty() && s.front() == '"') {
        std::string inner;
        // RFC 5321: a tab is not allowed in the quoted local part of an envelope address.
        return parse_quoted(s, &inner) && inner.find('\t') == std::string::npos;
    }
    return is_dot_atom(s);
}

bool is_label(std::string_view l) {
    if (l.empty() || l.size() > kMaxLabel || l.front() == '-' || l.back() == '-') return false;
    for (std::size_t i = 0; i < l.size();) {
        unsigned char c = static_cast<unsigned char>(l[i]);
        if (c < 0x80) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
            ++i;
            continue;
        }
        std::size_t n = utf8_non_ascii(l, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool is_domain(std::string_view d) {
    if (d.empty() || d.size() > kMaxDomain || has_format_char(d)) return false;
    if (d.front() == '[') {
        if (d.back() != ']') return false;
        std::string inner(d.substr(1, d.size() - 2));
        // inet_pton reads up to a NUL: "[192.0.2.1\0…]" would pass with the NUL in it.
        if (inner.find('\0') != std::string::npos) return false;
        unsigned char buf[16];
        if (inner.starts_with("IPv6:")) return inet_pton(AF_INET6, inner.c_str() + 5, buf) == 1;
        return inet_pton(AF_INET, inner.c_str(), buf) == 1;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = d.find('.', start);
        std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!is_label(label)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// phrase of RFC 5322 (with obs-phrase's dots): words of atext/UTF-8, quoted strings and blanks.
// Gives the name as the reader sees it: quotes removed, escapes resolved, blanks kept.
Result<std::string> parse_phrase(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
            if (j >= s.size()) return fail(std::string(kInvalidInput));
            std::string inner;
            if (!parse_quoted(s.substr(i, j + 1 - i), &inner)) return fail(std::string(kInvalidInput));
            out += inner;
            i = j + 1;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '.' || (c < 0x80 && is_atext(c))) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) return fail(std::string(kInvalidInput));
        std::size_t n = utf8_non_ascii(s, i);
        if (n == 0) return fail(std::string(kInvalidInput));
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

// display-name of a group (RFC 5322 3.4): a phrase of at least one word.
bool is_group_name(std::string_view s) { return !s.empty() && parse_phrase(s).has_value(); }

bool is_white(std::string_view s, std::size_t i, std::size_t* len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        *len = 1;
        return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    }
    // U+0085 is a C1 control, which utf8_non_ascii refuses; check it by its bytes.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
        *len = 2;
        return true;
    }
    char32_t cp = 0;
    std::size_t n = utf8_non_ascii(s, i, &cp);
    if (n == 0) return false;
    *len = n;
    return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

Status check_address(std::string_view text) {
    std::size_t at = text.rfind('@');
    if (at == std::string_view::npos) return fail(std::string(kMissingParts));
    if (!is_local_part(text.substr(0, at))) return fail(std::string(kInvalidUser));
    if (!is_domain(text.substr(at + 1))) return fail(std::string(kInvalidDomain));
    return {};
}

Result<Mailbox> parse_mailbox(std::string_view text) {
    Mailbox m;
    if (text.ends_with('>')) {
        std::size_t lt = text.rfind('<');
        if (lt == std::string_view::npos) return fail(std::string(kInvalidInput));
        std::string_view addr = text.substr(lt + 1, text.size() - lt - 2);
        TRY_STATUS(check_address(addr));
        std::string name = TRY(parse_phrase(text.substr(0, lt)));
        std::size_t b = name.find_first_not_of(" \t");
        std::size_t e = name.find_last_not_of(" \t");
        m.name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
        m.address = std::string(addr);
        return m;
    }
    TRY_STATUS(check_address(text));
    m.address = std::string(text);
    return m;
}

Result<std::vector<Mailbox>> parse_mailbox_list(std::string_view text) {
    std::vector<Mailbox> out;
    std::string entry;         // the entry with its comments replaced by a blank
    std::size_t start = 0;     // where the entry starts in `text`, for the error
    auto finish = [&](std::size_t end) -> Status {
        std::string_view cleaned = trim_unicode(entry);
        if (!cleaned.empty()) {
            auto m = parse_mailbox(cleaned);
            if (!m) return fail(std::string(kInvalidEntry) + std::string(trim_unicode(text.substr(start, end - start))));
            out.push_back(std::move(*m));
        }
        entry.clear();
        start = end + 1;
        return {};
    };
    std::optional<std::size_t> group;  // where an open group's name starts
    bool colon_seen = false;           // the entry has had its ":" outside quotes and brackets
    std::size_t breaks_end = 0;  // line breaks before it are known to be no fold
    AddressScanner scan(text);
    while (scan.next()) {
        const std::size_t i = scan.pos();
        const char c = scan.byte();
        if (scan.quoted_pair()) {
            if (scan.kind() == AddressToken::Quoted) entry.append(text.substr(i, 2));
            continue;
        }
        if ((c == '\r' || c == '\n') && i >= breaks_end) {
            std::size_t j = i;
            while (j < text.size() && (text[j] == '\r' || text[j] == '\n')) ++j;
            if (j < text.size() && (text[j] == ' ' || text[j] == '\t')) {
                // Folded (a pasted header line): unfolding drops the line break and keeps the
                // blank after it, so one fold stays one blank, in quotes too.
                scan.skip_to(j);
                continue;
            }
            breaks_end = j;  // a run of line breaks is looked at once
        }
        switch (scan.kind()) {
            case AddressToken::CommentOpen:
            case AddressToken::Commented: continue;
            case AddressToken::CommentClose: entry += ' '; continue;
            case AddressToken::Text: break;
            default: entry += c; continue;  // quoted strings and domain literals
        }
        const bool angle = scan.in_angle();
        if (!angle && (c == ',' || c == ';' || c == '\r' || c == '\n')) {
            TRY_STATUS(finish(i));
            colon_seen = false;
            if (c == ';') group.reset();
            continue;
        }
        // Only an entry's first ":" can end a group's name: before any later one stands that
        // first ":", which no phrase holds, so the test runs once per entry.
        if (!angle && c == ':' && !group && !std::exchange(colon_seen, true) &&
            is_group_name(trim_unicode(entry))) {
            // A group's name: its members follow up to the ";" that closes it. Before a text that
            // is no phrase ("a@b: c;", "Name <a@b>: c;") the ":" is the entry's own and the
            // entry, whole, is no mailbox: nothing of it may vanish as a name.
            group = start;
            entry.clear();
            start = i + 1;
            continue;
        }
        entry += c;
    }
    // A comment still open swallowed every entry after its "(": refused like an open quote.
    if (scan.comment_depth() > 0) return fail(std::string(kInvalidEntry) + std::string(trim_unicode(text.substr(start))));
    TRY_STATUS(finish(text.size()));
    if (group) return fail(std::string(kInvalidEntry) + std::string(trim_unicode(text.substr(*group))));
    return out;
}

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t n = 0;
    while (!text.empty() && is_white(text, 0, &n)) text.remove_prefix(n);
    // Walk back to the start of the last character, then test it.
    while (!text.empty()) {
        std::size_t i = text.size() - 1;
        while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && text.size() - i < 4) --i;
        if (!is_white(text, i, &n) || i + n != text.size()) break;
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace core::smtp
