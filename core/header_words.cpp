#include "core/header_words.h"

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gmime/gmime.h>

#include "core/ascii.h"
#include "core/charset.h"

namespace core {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct Word {
    std::size_t begin = 0, end = 0;    // "=?" .. "?=" inclusive
    std::string charset;               // without its language
    std::optional<std::string> bytes;  // nothing when the word cannot be read
};

bool known_charset(const std::string& charset) {
    if (charset.empty()) return false;
    if (ascii_iequals(charset, "utf-8") || ascii_iequals(charset, "us-ascii")) return true;
    iconv_t cd = g_mime_iconv_open("UTF-8", iconv_charset(charset.c_str()));
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    g_mime_iconv_close(cd);
    return true;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 as senders write it in words: padding optional (up to two "=" only at the end), the
// unused bits of the last character ignored. A length no Base64 text can have is none.
std::optional<std::string> base64_bytes(std::string_view s) {
    std::size_t pad = 0;
    while (pad < 2 && !s.empty() && s.back() == '=') s.remove_suffix(1), ++pad;
    if (s.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(s.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const int v = base64_value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// "_" is a space, "=hh" a byte; an "=" without two hex digits makes the word unreadable.
std::optional<std::string> q_bytes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k] == '_') {
            out.push_back(' ');
        } else if (s[k] == '=') {
            if (k + 2 >= s.size() || ascii_hex_value(s[k + 1]) < 0 || ascii_hex_value(s[k + 2]) < 0)
                return std::nullopt;
            out.push_back(static_cast<char>(ascii_hex_value(s[k + 1]) * 16 + ascii_hex_value(s[k + 2])));
            k += 2;
        } else {
            out.push_back(s[k]);
        }
    }
    return out;
}

// The longest encoded word read, "=?" to "?=": RFC 2047 allows 75 characters, senders write more.
constexpr std::size_t kMaxWord = 512;

// Finds the encoded words of one text. No part of a word holds a blank, so each search for the
// "?" after the charset and for the closing "?=" stops at the first blank, and past kMaxWord. The
// place a search stopped is kept: a later search from before it ends there too, so however many
// "=?" open and never close, the text is read about once.
class WordFinder {
public:
    explicit WordFinder(std::string_view s) : s_(s) {}

    // The encoded word starting at `at`, if one does.
    std::optional<Word> word_at(std::size_t at);

private:
    struct Stop {
        std::size_t from = std::string_view::npos;  // the search that found `at` started here
        std::size_t at = 0;                         // first stop at or after `from`, or the end
    };
    template <class IsStop>
    std::size_t next_stop(Stop& stop, std::size_t from, IsStop is_stop) {
        if (stop.from <= from && from <= stop.at) return stop.at;
        std::size_t k = from;
        while (k < s_.size() && !is_blank(s_[k]) && !is_stop(k)) ++k;
        stop = {from, k};
        return k;
    }

    std::string_view s_;
    Stop question_, close_;
};

std::optional<Word> WordFinder::word_at(std::size_t at) {
    const std::string_view s = s_;
    if (s.compare(at, 2, "=?") != 0) return std::nullopt;
    const std::size_t limit = std::min(s.size(), at + kMaxWord);
    const std::size_t q1 = next_stop(question_, at + 2, [&](std::size_t k) { return s[k] == '?'; });
    if (q1 + 2 >= limit || s[q1] != '?' || s[q1 + 2] != '?') return std::nullopt;
    const std::size_t end =
        next_stop(close_, q1 + 3, [&](std::size_t k) { return s[k] == '?' && k + 1 < s.size() && s[k + 1] == '='; });
    if (end + 2 > limit || s[end] != '?') return std::nullopt;
    const std::string_view charset = s.substr(at + 2, q1 - at - 2);
    const std::string_view payload = s.substr(q1 + 3, end - q1 - 3);
    Word w{at, end + 2, std::string(charset.substr(0, charset.find('*'))), std::nullopt};
    if (!known_charset(w.charset)) return w;
    const char enc = s[q1 + 1];
    if (enc == 'B' || enc == 'b')
        w.bytes = base64_bytes(payload);
    else if (enc == 'Q' || enc == 'q')
        w.bytes = q_bytes(payload);
    return w;
}

bool same_charset(const std::string& a, const std::string& b) {
    const char* x = iconv_charset(a.c_str());
    const char* y = iconv_charset(b.c_str());
    return ascii_iequals(x, y) || ascii_iequals(g_mime_charset_canon_name(x), g_mime_charset_canon_name(y));
}

}  // namespace

std::string decode_header_words(std::string_view text) {
    if (text.find("=?") == std::string_view::npos) return utf8_lossy(text);
    init_mime();
    WordFinder finder(text);
    std::string out;
    std::size_t k = 0, plain = 0;  // `plain`: where the text not yet copied begins
    while (k < text.size()) {
        const std::size_t at = text.find("=?", k);
        if (at == std::string_view::npos) break;
        auto first = finder.word_at(at);
        if (!first) {
            k = at + 1;
            continue;
        }
        out += text.substr(plain, at - plain);
        // The run: words with only blanks (or nothing) between them.
        std::vector<Word> words{std::move(*first)};
        for (;;) {
            std::size_t next = words.back().end;
            while (next < text.size() && is_blank(text[next])) ++next;
            auto w = finder.word_at(next);
            if (!w) break;
            words.push_back(std::move(*w));
        }
        for (std::size_t i = 0; i < words.size();) {
            const bool after_unreadable = i > 0 && !words[i - 1].bytes;
            if (i > 0 && (after_unreadable || !words[i].bytes))
                out += text.substr(words[i - 1].end, words[i].begin - words[i - 1].end);
            if (!words[i].bytes) {
                out += text.substr(words[i].begin, words[i].end - words[i].begin);
                ++i;
                continue;
            }
            std::string bytes = *words[i].bytes;
            std::size_t j = i + 1;
            for (; j < words.size() && words[j].bytes && same_charset(words[j].charset, words[i].charset);
                 ++j)
                bytes += *words[j].bytes;
            out += convert_to_utf8(bytes, words[i].charset.c_str());
            i = j;
        }
        k = plain = words.back().end;
    }
    out += text.substr(plain);
    return utf8_lossy(out);
}

}  // namespace core
