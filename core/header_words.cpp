#include "core/header_words.h"

#include <iconv.h>

#include <optional>
#include <vector>

#include "core/ascii.h"
#include "core/gmime_ptr.h"
#include "core/render.h"
#include "core/render_html.h"

namespace core {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Word {
    std::size_t begin = 0, end = 0;  // "=?" .. "?=" inclusive
    bool readable = false;
};

bool known_charset(std::string_view charset) {
    if (charset.empty()) return false;
    if (ascii_iequals(charset, "utf-8") || ascii_iequals(charset, "us-ascii")) return true;
    const std::string name(charset);
    iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    g_mime_iconv_close(cd);
    return true;
}

bool base64_text(std::string_view s) {
    std::size_t pad = 0;
    for (char c : s) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == '=') ++pad;
        else if (pad || !(alnum || c == '+' || c == '/')) return false;
    }
    return pad <= 2;
}

// The encoded word starting at `at` ("=?charset?e?text?="), if one does.
std::optional<Word> word_at(std::string_view s, std::size_t at) {
    if (s.compare(at, 2, "=?") != 0) return std::nullopt;
    const std::size_t q1 = s.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
    const std::size_t end = s.find("?=", q1 + 3);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view charset = s.substr(at + 2, q1 - at - 2);
    const std::string_view payload = s.substr(q1 + 3, end - q1 - 3);
    for (char c : charset)
        if (is_blank(c)) return std::nullopt;
    for (char c : payload)
        if (is_blank(c)) return std::nullopt;
    const char enc = s[q1 + 1];
    Word w{at, end + 2, false};
    const std::string_view bare = charset.substr(0, charset.find('*'));  // RFC 2231 language
    if (enc == 'B' || enc == 'b') w.readable = base64_text(payload) && known_charset(bare);
    else if (enc == 'Q' || enc == 'q') w.readable = known_charset(bare);
    return w;
}

std::string decoded_run(std::string_view run) {
    render::init_mime();
    const std::string text(run);
    GFreePtr<char> out{g_mime_utils_header_decode_text(nullptr, text.c_str())};
    return out ? std::string(out.get()) : text;
}

}  // namespace

std::string decode_header_words(std::string_view text) {
    if (text.find("=?") == std::string_view::npos) return render::utf8_lossy(text);
    std::string out;
    std::size_t k = 0;
    while (k < text.size()) {
        auto first = text.compare(k, 2, "=?") == 0 ? word_at(text, k) : std::nullopt;
        if (!first) {
            out.push_back(text[k++]);
            continue;
        }
        // The run: words with only blanks (or nothing) between them. Readable neighbours are
        // decoded together (the blanks between them go); an unreadable word and the blanks
        // around it stay as they stand.
        std::vector<Word> words{*first};
        for (;;) {
            std::size_t next = words.back().end;
            while (next < text.size() && is_blank(text[next])) ++next;
            auto w = word_at(text, next);
            if (!w) break;
            words.push_back(*w);
        }
        for (std::size_t i = 0; i < words.size();) {
            if (i > 0) out += text.substr(words[i - 1].end, words[i].begin - words[i - 1].end);
            std::size_t j = i;
            if (!words[i].readable) {
                out += text.substr(words[i].begin, words[i].end - words[i].begin);
                ++i;
                continue;
            }
            while (j + 1 < words.size() && words[j + 1].readable) ++j;
            out += decoded_run(text.substr(words[i].begin, words[j].end - words[i].begin));
            i = j + 1;
        }
        k = words.back().end;
    }
    return render::utf8_lossy(out);
}

}  // namespace core
