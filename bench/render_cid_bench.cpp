// BENCH render_cid_5000_vs_1: opening a mail whose HTML names one 256 KiB picture (cid:) 5,000
// times, against the same mail naming it once. Both HTML bodies have the same size and the same
// 5,000 images (the baseline's other 4,999 carry the name in alt, not in src), so the figure is
// what the mentions themselves cost: each must cost a look-up, not a decode of the picture.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/render.h"

namespace {

constexpr int kMentions = 5000;

std::string base64_lines(std::size_t bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    const std::size_t chars = (bytes + 2) / 3 * 4;
    unsigned x = 7;
    for (std::size_t k = 0; k < chars; ++k) {
        x = x * 1103515245u + 12345u;
        out.push_back(kAlphabet[(x >> 16) & 63]);
        if (k % 76 == 75) out += "\r\n";
    }
    return out + "\r\n";
}

std::string mail(int named) {
    std::string html = "<html><body><p>Unser Bild:</p>";
    for (int k = 0; k < kMentions; ++k)
        html += k < named ? "<img src=\"cid:bild@x\">" : "<img alt=\"cid:bild@x\">";
    html += "</body></html>\r\n";
    return "From: news@example.org\r\nSubject: Bild\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=r\r\n\r\n"
           "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
           html +
           "--r\r\nContent-Type: image/png\r\nContent-ID: <bild@x>\r\nContent-Transfer-Encoding: "
           "base64\r\n\r\n" +
           base64_lines(256 * 1024) + "--r--\r\n";
}

double best_render(const std::string& raw, std::size_t& html_size) {
    double best = 1e9;
    for (int round = 0; round < 9; ++round) {
        const auto t = std::chrono::steady_clock::now();
        auto r = core::render::render_message(core::Account{}, 1, raw);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
        if (!r || r->html.find("data:image/png;base64,") == std::string::npos) return -1;
        html_size = r->html.size();
    }
    return best;
}

}  // namespace

int main() {
    core::render::init_mime();
    const std::string once = mail(1), many = mail(kMentions);
    std::size_t once_html = 0, many_html = 0;
    const double t_once = best_render(once, once_html);
    const double t_many = best_render(many, many_html);
    if (t_once <= 0 || t_many <= 0) {
        std::cerr << "bench_render_cid: the bench mail did not show its picture\n";
        return 1;
    }
    std::printf("BENCH render_cid_%d_vs_1 %.2f ratio target <= 1.5\n", kMentions, t_many / t_once);
    std::fflush(stdout);
    std::fprintf(stderr,
                 "bench_render_cid: %.0f KB mail, once %.1f ms (%zu B html), %d times %.1f ms (%zu B html)\n",
                 many.size() / 1e3, t_once * 1e3, once_html, kMentions, t_many * 1e3, many_html);
    return 0;
}
