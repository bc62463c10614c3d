/*
 * Splits a request target into path and query pairs, percent-decodes each key and value into valid
 * UTF-8, and reads string fields from a JSON body. valid_sequence is the one UTF-8 check:
 * utf8_lossy copies each sequence whose length it returns, and otherwise skips bad_len bytes
 * behind one U+FFFD. is_valid_utf8 stops at the first zero it returns.
 */
#include "src/lib/router/request.h"

#include <algorithm>

#include "core/ascii.h"

namespace app::router {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0. Invalid sequences are replaced one maximal
// prefix at a time, as decoders that follow the Unicode recommendation do.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t* bad_len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    *bad_len = 1;
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    // The lead byte fixes the length. For E0, ED, F0 and F4 it also narrows the range of the
    // second byte only, which rejects overlong forms, surrogates and code points above U+10FFFF.
    // C0, C1 and F5 to FF reach the final return 0.
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) { n = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) { n = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) { n = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) { n = 4; hi = 0x8F; }
    else return 0;
    // Each accepted continuation byte raises bad_len, so a failure skips the lead byte plus the
    // bytes that matched. For example, E2 82 41 stops at 41 with bad_len 2, gives one U+FFFD and
    // resumes at 41.
    for (std::size_t k = 1; k < n; ++k) {
        // A sequence cut off by the end of the input fails here, so a truncated tail becomes a
        // single replacement.
        if (i + k >= s.size()) return 0;
        unsigned char x = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) return 0;
        *bad_len = k + 1;
    }
    return n;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    // Only a hint: each invalid byte can become three, so the output may reach three times the
    // input size.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 1;
        std::size_t n = valid_sequence(s, i, &bad);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad;
        std::size_t n = valid_sequence(s, i, &bad);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string percent_decode(std::string_view text) {
    // '+' is a blank in a query; an escaped "%2B" stays a '+', so blanks go in before the escapes.
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return utf8_lossy(core::percent_decoded(spaced));
}

ApiRequest decode_request(std::string_view method, std::string_view path_and_query, nlohmann::json body) {
    ApiRequest req;
    req.method = std::string(method);
    std::size_t q = path_and_query.find('?');
    req.path = std::string(path_and_query.substr(0, q));
    std::string_view query = q == std::string_view::npos ? std::string_view() : path_and_query.substr(q + 1);
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Pieces left by a leading, trailing or doubled '&' are skipped.
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string key = percent_decode(piece.substr(0, eq));
        // Only the first '=' splits, so "k=a=b" gives "a=b"; a piece with no '=' is a key with an
        // empty value.
        std::string value = eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
        req.query[std::move(key)] = std::move(value);
    }
    req.body = std::move(body);
    return req;
}

std::string query_param(const std::map<std::string, std::string>& query, std::string_view key) {
    auto it = query.find(std::string(key));
    return it == query.end() ? std::string() : it->second;
}

std::string body_string(const nlohmann::json& body, std::string_view key) {
    return std::string(body_string_view(body, key));
}

std::string_view body_string_view(const nlohmann::json& body, std::string_view key) {
    if (!body.is_object()) return {};
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

}  // namespace app::router
