#include "core/mime_encode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/ascii.h"

namespace core::smtp {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Longest plain word we still fold around; beyond it a line could pass 78 characters.
constexpr std::size_t kMaxPlainWord = 66;
// A header line we aim to keep within (RFC 5322 section 2.1.1).
constexpr std::size_t kFoldAt = 78;

unsigned char u8(char c) { return static_cast<unsigned char>(c); }

// RFC 2045 tspecials plus space and controls are not token characters.
bool is_token_char(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

// RFC 5987 attr-char: what an RFC 2231 value may carry without percent-encoding.
bool is_attr_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool has_control_or_8bit(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c >= 0x7F) return true;
    return false;
}

// Byte length of the UTF-8 character starting at s[i]; stray bytes count as one character.
std::size_t char_len(std::string_view s, std::size_t i) {
    std::size_t n = 1;
    while (i + n < s.size() && n < 4 && (u8(s[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

void append_base64(std::string& out, const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        char q[4] = {kB64[(v >> 18) & 63], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
        out.append(q, 4);
    }
    if (n - i == 1) {
        std::uint32_t v = p[i] << 16;
        char q[4] = {kB64[(v >> 18) & 63], kB64[(v >> 12) & 63], '=', '='};
        out.append(q, 4);
    } else if (n - i == 2) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        char q[4] = {kB64[(v >> 18) & 63], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
        out.append(q, 4);
    }
}

std::string quoted_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string_view encoding_name(TransferEncoding e) {
    switch (e) {
        case TransferEncoding::seven_bit: return "7bit";
        case TransferEncoding::quoted_printable: return "quoted-printable";
        case TransferEncoding::base64: return "base64";
    }
    return "base64";
}

TransferEncoding choose_encoding(std::string_view s, bool is_text) {
    bool high = false, long_line = false, nul = false, lone_cr = false, lone_lf = false;
    std::size_t odd = 0;  // controls other than tab, and bytes above 0x7E
    std::size_t last_lf = 0;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = u8(s[i]);
        if (c >= 0x20 && c < 0x7F) continue;  // the common case, nothing to note
        if (c == '\t') continue;
        ++odd;
        if (c >= 0x80) {
            if (!is_text) return TransferEncoding::base64;  // nothing else can change that
            high = true;
        } else if (c == '\n') {
            if (i - last_lf > 75) long_line = true;
            last_lf = i;
            if (i == 0 || s[i - 1] != '\r') lone_lf = true;
        } else if (c == '\r') {
            if (i + 1 == n || s[i + 1] != '\n') lone_cr = true;
        } else if (c == 0) {
            nul = true;
        }
    }
    if (n - last_lf > 75) long_line = true;
    if (!is_text && (high || lone_cr || lone_lf)) return TransferEncoding::base64;
    if (!high && !long_line && !nul && !lone_cr) return TransferEncoding::seven_bit;
    if (odd > n / 3) return TransferEncoding::base64;
    return TransferEncoding::quoted_printable;
}

std::string crlf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

void append_quoted_printable(std::string& out, std::string_view d) {
    std::size_t line = 0;
    const std::size_t n = d.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = u8(d[i]);
        if (c == '\r' && i + 1 < n && d[i + 1] == '\n') {
            out += "\r\n";
            line = 0;
            ++i;
            continue;
        }
        bool at_line_end = i + 1 == n || (d[i + 1] == '\r' && i + 2 < n && d[i + 2] == '\n');
        bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_line_end);
        std::size_t width = literal ? 1 : 3;
        // The last token of a line may use the 76th column; others leave it for the soft break.
        std::size_t room = at_line_end ? 76 : 75;
        if (line + width > room) {
            out += "=\r\n";
            line = 0;
        }
        if (literal) {
            out += static_cast<char>(c);
        } else {
            char esc[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            out.append(esc, 3);
        }
        line += width;
    }
}

void append_base64_lines(std::string& out, std::string_view data) {
    constexpr std::size_t kChunk = 57;  // 57 bytes give one line of 76 characters
    const std::size_t n = data.size();
    const std::size_t lines = (n + kChunk - 1) / kChunk;
    const std::size_t start = out.size();
    out.resize(start + (n + 2) / 3 * 4 + (lines > 0 ? (lines - 1) * 2 : 0));
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    char* o = out.data() + start;
    // Whole groups of three written straight into the buffer: this runs over every attachment.
    std::size_t i = 0;
    for (std::size_t line = 0; line < lines; ++line) {
        if (line > 0) {
            *o++ = '\r';
            *o++ = '\n';
        }
        const std::size_t end = std::min(i + kChunk, n);
        for (; i + 3 <= end; i += 3) {
            std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
            o[0] = kB64[v >> 18];
            o[1] = kB64[(v >> 12) & 63];
            o[2] = kB64[(v >> 6) & 63];
            o[3] = kB64[v & 63];
            o += 4;
        }
        if (i < end) {  // the last one or two bytes of the data
            std::uint32_t v = (p[i] << 16) | (i + 1 < end ? p[i + 1] << 8 : 0);
            o[0] = kB64[v >> 18];
            o[1] = kB64[(v >> 12) & 63];
            o[2] = i + 1 < end ? kB64[(v >> 6) & 63] : '=';
            o[3] = '=';
            o += 4;
            i = end;
        }
    }
}

bool is_plain_header_text(std::string_view text) {
    if (text.empty()) return true;
    if (text.front() == ' ' || text.back() == ' ') return false;
    if (text.find("=?") != std::string_view::npos) return false;
    std::size_t word = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = u8(text[i]);
        if (c == ' ') {
            if (text[i - 1] == ' ') return false;
            word = 0;
            continue;
        }
        if (c < 0x21 || c > 0x7E) return false;
        if (++word > kMaxPlainWord) return false;
    }
    return true;
}

std::string encoded_words(std::string_view text) {
    // 39 bytes give 52 Base64 characters: with "=?utf-8?b?" and "?=" a word of 64 characters
    // (RFC 2047 allows 75), so that a header name and one word still fit in 78 columns.
    constexpr std::size_t kBytesPerWord = 39;
    std::string out;
    std::size_t i = 0;
    do {
        // Where the word may end: the last character boundary that fits; the last one of a whole
        // number of Base64 groups, as some readers join adjacent words before decoding and stop at
        // the first padding; and among those the last one after a blank of the text (the blank
        // encoded), so that a reader keeping the fold between two words as a blank shows two
        // blanks where one was, rather than one inside a word.
        std::size_t end = i, whole = i, after_blank = i;
        while (end < text.size()) {
            std::size_t n = char_len(text, end);
            if (end + n - i > kBytesPerWord) break;
            end += n;
            if ((end - i) % 3 == 0) {
                whole = end;
                if (text[end - 1] == ' ') after_blank = end;
            }
        }
        if (end == i && i < text.size()) end = i + char_len(text, i);
        if (end < text.size()) end = after_blank > i ? after_blank : whole > i ? whole : end;
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?b?";
        append_base64(out, reinterpret_cast<const unsigned char*>(text.data()) + i, end - i);
        out += "?=";
        i = end;
    } while (i < text.size());
    return out;
}

namespace {

bool is_plain_word(std::string_view w) {
    if (w.empty() || w.size() > kMaxPlainWord || w.find("=?") != std::string_view::npos) return false;
    for (char c : w)
        if (!is_atext(u8(c))) return false;
    return true;
}

// A name of words between single blanks: its plain words stay atoms, and each run of the other
// words, with the blanks inside it, becomes encoded words (RFC 2047: at most 75 characters each),
// the run's blanks inside the encoded text. Folds go at the blanks next to the atoms and between
// the encoded words.
std::string words_and_runs(std::string_view name) {
    std::string out, run;
    auto flush_run = [&] {
        if (run.empty()) return;
        if (!out.empty()) out += ' ';
        out += encoded_words(run);
        run.clear();
    };
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t sp = std::min(name.find(' ', i), name.size());
        std::string_view w = name.substr(i, sp - i);
        if (is_plain_word(w)) {
            flush_run();
            if (!out.empty()) out += ' ';
            out += w;
        } else {
            if (!run.empty()) run += ' ';
            run += w;
        }
        i = sp + 1;
    }
    flush_run();
    return out;
}

// Single blanks between non-empty words, no control: the words can stand apart.
bool has_plain_blanks(std::string_view name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.find("  ") != std::string_view::npos)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

std::string header_phrase(std::string_view name) {
    // Long names go as encoded words too: those fold, a quoted string or an atom cannot.
    constexpr std::size_t kMaxPlainName = 64;
    if (has_control_or_8bit(name) || name.find("=?") != std::string_view::npos || name.size() > kMaxPlainName)
        return has_plain_blanks(name) ? words_and_runs(name) : encoded_words(name);
    bool atoms = !name.empty() && name.front() != ' ' && name.back() != ' ';
    for (std::size_t i = 0; atoms && i < name.size(); ++i) {
        unsigned char c = u8(name[i]);
        if (c == ' ') atoms = name[i - 1] != ' ';
        else atoms = is_atext(c);
    }
    return atoms ? std::string(name) : quoted_string(name);
}

std::string header_parameter(std::string_view attr, std::string_view value, std::size_t& line_len) {
    std::string out;
    auto put = [&](const std::string& piece, bool last) {
        // The ";" after a piece (or the line end) needs one more column.
        std::size_t need = 2 + piece.size() + (last ? 0 : 1);
        if (line_len + need > kFoldAt) {
            out += ";\r\n ";
            line_len = 1 + piece.size();
        } else {
            out += "; ";
            line_len += 2 + piece.size();
        }
        out += piece;
    };
    constexpr std::size_t kMaxQuoted = 900;
    if (!has_control_or_8bit(value) && value.size() <= kMaxQuoted) {
        put(std::string(attr) + "=" + quoted_string(value), true);
        return out;
    }
    std::string pct;
    std::vector<std::size_t> cuts;  // positions in `pct` where a character starts
    for (std::size_t i = 0; i < value.size();) {
        cuts.push_back(pct.size());
        std::size_t n = char_len(value, i);
        for (std::size_t k = 0; k < n; ++k) {
            unsigned char c = u8(value[i + k]);
            if (is_attr_char(c)) {
                pct += static_cast<char>(c);
            } else {
                char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
                pct.append(esc, 3);
            }
        }
        i += n;
    }
    cuts.push_back(pct.size());
    const std::string a(attr);
    std::string single = a + "*=utf-8''" + pct;
    if (single.size() + 2 <= kFoldAt) {
        put(single, true);
        return out;
    }
    constexpr std::size_t kSection = 60;
    std::size_t from = 0, section = 0;
    std::size_t k = 0;
    while (from < pct.size()) {
        std::size_t to = from;
        while (k + 1 < cuts.size() && cuts[k + 1] - from <= kSection) to = cuts[++k];
        if (to == from) to = cuts[++k];  // one character longer than a section: take it whole
        std::string piece = a + "*" + std::to_string(section) + "*=" + (section == 0 ? "utf-8''" : "") +
                            pct.substr(from, to - from);
        put(piece, to == pct.size());
        from = to;
        ++section;
    }
    return out;
}

std::string canonical_content_type(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skip_ows = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    auto token = [&] {
        std::size_t start = i;
        while (i < n && is_token_char(u8(text[i]))) ++i;
        return text.substr(start, i - start);
    };
    skip_ows();
    std::string_view type = token();
    if (type.empty() || i >= n || text[i] != '/') return {};
    ++i;
    std::string_view subtype = token();
    if (subtype.empty()) return {};
    std::string out = std::string(type) + "/" + std::string(subtype);
    // Within one header line (RFC 5322: 998 characters) with room for the field name.
    constexpr std::size_t kMaxType = 900;
    for (;;) {
        skip_ows();
        if (i == n) return out.size() <= kMaxType ? out : std::string();
        if (text[i] != ';') return {};
        ++i;
        skip_ows();
        std::string_view attr = token();
        if (attr.empty() || i >= n || text[i] != '=') return {};
        ++i;
        std::string value;
        if (i < n && text[i] == '"') {
            std::size_t start = i++;
            for (;;) {
                if (i >= n) return {};
                unsigned char c = u8(text[i]);
                if (c == '"') break;
                if (c == '\\') ++i;
                if (i >= n) return {};
                c = u8(text[i]);
                if ((c < 0x20 && c != '\t') || c >= 0x7F) return {};
                ++i;
            }
            ++i;
            value = std::string(text.substr(start, i - start));
        } else {
            value = std::string(token());
            if (value.empty()) return {};
        }
        out += "; " + std::string(attr) + "=" + value;
    }
}

}  // namespace core::smtp
