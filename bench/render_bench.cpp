// BENCH render_vs_parse: render_message of a 5 MB message (HTML newsletter body with a text
// alternative, three base64 attachments) against GMime constructing the same message alone.
// BENCH render_vs_parse_and_gumbo: the same render against GMime's parse plus gumbo's parse of
// the message's HTML body (with the options the sanitiser uses): the work no renderer can skip.
// BENCH render_peak_memory: the peak resident memory that rendering adds, per byte of message,
// measured in a fresh child process.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <gmime/gmime.h>
#include <gumbo.h>

#include "bench/bench_support.h"
#include "core/render.h"

namespace {

// Makes base64-looking text from a linear congruential generator rather than encoding real bytes.
// The length is what encoding `bytes` would give, with CRLF after every 76 characters. For
// example, 2,000,000 bytes gives (2,000,002 / 3) * 4 = 2,666,668 characters.
std::string base64_lines(std::size_t bytes, unsigned seed) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t chars = (bytes + 2) / 3 * 4;
    // Reserves room for the characters, one CRLF per full 76-character line, and the final CRLF.
    out.reserve(chars + chars / 76 * 2 + 2);
    unsigned x = seed;
    for (std::size_t k = 0; k < chars; ++k) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 21 of the generator state pick one of the 64 alphabet characters. The seed
        // fixes the sequence, so each attachment gets the same text on every run.
        out.push_back(kAlphabet[(x >> 16) & 63]);
        if (k % 76 == 75) out += "\r\n";
    }
    return out + "\r\n";
}

// Adds table rows until the length reaches `target`. The result can pass `target` by up to one row
// plus the closing tags. Row numbers make every link and image source distinct.
std::string newsletter_html(std::size_t target) {
    std::string h = "<html><head><style>td{font:14px sans-serif}</style></head><body><table width=\"600\">";
    int n = 0;
    while (h.size() < target) {
        h += "<tr><td class=\"item\" style=\"padding:8px\"><a href=\"https://shop.example.com/p/" + std::to_string(n) +
             "?utm_source=mail\"><img src=\"https://cdn.example.com/img/" + std::to_string(n) +
             ".jpg\" width=\"120\" alt=\"Produkt\"></a></td><td><h3>Angebot Nr. " + std::to_string(n) +
             "</h3><p>Nur diese Woche &ndash; jetzt <b>20&nbsp;%</b> g&uuml;nstiger. Mehr unter "
             "<a href=\"https://shop.example.com/\">shop.example.com</a>.</p></td></tr>\r\n";
        ++n;
    }
    return h + "</table></body></html>\r\n";
}

// Builds a multipart/alternative part (400 plain lines and about 100 KB of HTML) inside
// multipart/mixed. Three base64 attachments follow, of 3,600,000 raw bytes in total, which is
// about 4.8 MB encoded plus line breaks. That brings the whole message to about 5 MB.
std::string five_mb_message() {
    std::string m =
        "From: Shop <news@shop.example.com>\r\nTo: Anna <anna@example.org>\r\nSubject: Angebote der Woche\r\n"
        "Date: Tue, 2 Jan 2024 09:05:07 +0100\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    for (int k = 0; k < 400; ++k) m += "Angebot Nr. " + std::to_string(k) + ": nur diese Woche 20 % guenstiger.\r\n";
    m += "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + newsletter_html(100'000) + "--alt--\r\n";
    const std::size_t sizes[] = {2'000'000, 1'200'000, 400'000};
    const char* names[] = {"katalog.pdf", "foto.jpg", "logo.png"};
    const char* types[] = {"application/pdf", "image/jpeg", "image/png"};
    for (int k = 0; k < 3; ++k) {
        m += "--outer\r\nContent-Type: " + std::string(types[k]) + "; name=\"" + names[k] +
             "\"\r\nContent-Disposition: attachment; filename=\"" + names[k] +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(sizes[k], 7u + k);
    }
    return m + "--outer--\r\n";
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Builds the full GMime message tree from an in-memory stream and aborts if construction fails.
// The message, parser and stream are released in the reverse order of creation.
void parse_only(const std::string& raw) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (!message) std::abort();
    g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
}

// Parses only the HTML with gumbo and aborts on a null result, so a failure cannot pass as a fast
// time.
void gumbo_only(const std::string& html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!out) std::abort();
    gumbo_destroy_output(&options, out);
}

using bench::status_kib;

// Peak resident memory that one render adds, measured in a fresh process (started anew, not
// forked, so that no freed heap from earlier rounds can be reused unseen).
int measure_peak_child() {
    const std::string raw = five_mb_message();
    core::render::init_mime();
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM) to the current size
    const long before = status_kib("VmRSS:");
    // `before` is taken after the message text is built and MIME is initialised. The difference
    // `peak - before` therefore counts only what the render adds. The result is printed as bytes
    // of peak growth per byte of message.
    auto r = core::render::render_message(core::Account{}, 1, raw);
    const long peak = status_kib("VmHWM:");
    // On a failed render nothing is printed, so the parent's fscanf reads nothing and reports -1.
    if (!r) return 1;
    std::printf("%.4f\n", static_cast<double>(peak - before) * 1024.0 / static_cast<double>(raw.size()));
    return 0;
}

// Starts this same binary anew with `--peak-child` and reads the single number it prints. The path
// is quoted with single quotes for the shell. If the process cannot start or prints no number, the
// result is -1.
double peak_ratio(const char* self) {
    const std::string cmd = std::string("'") + self + "' --peak-child";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double ratio = -1;
    if (std::fscanf(p, "%lf", &ratio) != 1) ratio = -1;
    pclose(p);
    return ratio;
}

}  // namespace

int main(int argc, char** argv) {
    // The child mode returns before any timing work, so the child only builds the message and
    // renders it once.
    if (argc > 1 && std::string(argv[1]) == "--peak-child") return measure_peak_child();
    core::render::init_mime();
    const std::string raw = five_mb_message();
    // An untimed render that checks for three attachments and a non-empty HTML body, and also
    // warms up the renderer.
    auto check = core::render::render_message(core::Account{}, 1, raw);
    if (!check || check->attachments.size() != 3 || check->html.empty()) {
        std::cerr << "bench_render: the bench message did not render as expected\n";
        return 1;
    }
    // `newsletter_html` is deterministic, so this string is the same HTML that sits inside `raw`.
    const std::string html = newsletter_html(100'000);
    double best_parse = 1e9, best_gumbo = 1e9, best_render = 1e9;
    // Each of the 9 rounds times all three steps in turn, and each step keeps its fastest time.
    for (int round = 0; round < 9; ++round) {
        auto t = std::chrono::steady_clock::now();
        parse_only(raw);
        best_parse = std::min(best_parse, seconds_since(t));
        t = std::chrono::steady_clock::now();
        gumbo_only(html);
        best_gumbo = std::min(best_gumbo, seconds_since(t));
        t = std::chrono::steady_clock::now();
        auto r = core::render::render_message(core::Account{}, 1, raw);
        best_render = std::min(best_render, seconds_since(t));
        if (!r) return 1;
    }
    // The memory figure comes last, from a separate process, so the timing rounds do not affect
    // it. A failure shows as -1.
    const double peak = peak_ratio(argv[0]);
    std::printf("BENCH render_vs_parse %.2f ratio target <= 1.5\n", best_render / best_parse);
    std::printf("BENCH render_vs_parse_and_gumbo %.2f ratio target <= 1.5\n", best_render / (best_parse + best_gumbo));
    std::printf("BENCH render_peak_memory %.2f ratio target <= 4\n", peak);
    // Flushes stdout so the BENCH lines are written out before the stderr summary.
    std::fflush(stdout);
    std::fprintf(stderr, "bench_render: %.1f MB, parse %.1f ms, gumbo %.1f ms, render %.1f ms\n", raw.size() / 1e6,
                 best_parse * 1e3, best_gumbo * 1e3, best_render * 1e3);
    return 0;
}
