#pragma once
// What the fuzz targets share. Transcript: the server's side of a whole session for the protocol targets: the input is every byte the
// server sends, read line by line and literal by literal as a socket would deliver them, then the
// peer's close. What the client writes is dropped; STARTTLS succeeds without changing the bytes.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/net/line_stream.h"

namespace fuzz {

class Transcript : public core::net::LineStream {
public:
    explicit Transcript(std::string_view in) : in_(in) {}

    core::Result<std::string> read_line(std::size_t max_len) override {
        if (pos_ >= in_.size()) return core::fail(std::string(core::net::kConnectionLost));
        const std::size_t nl = in_.find('\n', pos_);
        const std::size_t end = nl == std::string_view::npos ? in_.size() : nl;
        std::string line(in_.substr(pos_, end - pos_));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max_len) return core::fail(std::string(core::net::kLineTooLong));
        pos_ = nl == std::string_view::npos ? in_.size() : nl + 1;
        if (nl == std::string_view::npos) return core::fail(std::string(core::net::kConnectionLost));
        return line;
    }
    core::Result<std::string> read_exact(std::size_t n) override {
        if (in_.size() - pos_ < n) {
            pos_ = in_.size();
            return core::fail(std::string(core::net::kConnectionLost));
        }
        std::string out(in_.substr(pos_, n));
        pos_ += n;
        return out;
    }
    core::Status write(std::string_view) override { return {}; }
    core::Status start_tls(const core::Net&, std::string_view) override { return {}; }

private:
    std::string_view in_;
    std::size_t pos_ = 0;
};

// Valid UTF-8 (NUL allowed: JSON carries it), as the page's JSON needs every text to be.
inline bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char x = static_cast<unsigned char>(s[i + k]);
            unsigned char lo = 0x80, hi = 0xBF;
            if (k == 1 && c == 0xE0) lo = 0xA0;
            if (k == 1 && c == 0xED) hi = 0x9F;
            if (k == 1 && c == 0xF0) lo = 0x90;
            if (k == 1 && c == 0xF4) hi = 0x8F;
            if (x < lo || x > hi) return false;
        }
        i += n;
    }
    return true;
}

// A check the reader's contract makes: a failure here is a finding, as a crash is.
#define FUZZ_CHECK(cond)                                                                 \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                           \
        }                                                                                \
    } while (0)

}  // namespace fuzz
