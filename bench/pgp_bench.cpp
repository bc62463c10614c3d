// Our OpenPGP operations against gpg doing the same work in the same run; gpg's time is the
// baseline of each ratio. Prints `BENCH <name> <ratio> ratio target < 1`.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/pgp.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Median wall time of `runs` calls, in milliseconds.
double median_ms(int runs, const std::function<bool()>& work) {
    // A single failed run ends the whole program with status 1, so no median is ever taken over
    // failed work.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        if (!work()) {
            std::fprintf(stderr, "bench_pgp: a run failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Upper middle on an even count, since index size/2 is used.
    return times[times.size() / 2];
}

void write(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

// A megabyte of mail-like text: words from a small vocabulary in random order, short lines.
std::string mail_text(std::size_t size) {
    // Several words are multi-byte UTF-8, so cutting the text at an exact size can split a
    // character. The end of mail_text deals with that.
    const char* words[] = {"Grüezi",  "und",    "die",     "Sitzung", "morgen",    "um",    "zehn",
                           "Uhr",     "bitte",  "Bericht", "Anhang",  "Projekt",   "Kunde", "Rechnung",
                           "Termin",  "danke",  "für",     "Ihre",    "Nachricht", "mit",   "freundlichen",
                           "Grüssen", "Zürich", "Offerte", "2024",    "Lieferung", "€",     "ok"};
    // The fixed seed yields the same text on every run, so both sides always encrypt identical
    // input.
    std::mt19937 rng(42);
    std::string out;
    std::size_t line = 0;
    while (out.size() < size) {
        const std::string w = words[rng() % std::size(words)];
        out += w;
        // The count includes the space after each word. Once a line passes 70 characters it ends
        // with CRLF instead of a space.
        line += w.size() + 1;
        if (line > 70) {
            out += "\r\n";
            line = 0;
        } else {
            out += ' ';
        }
    }
    // After the cut to exactly `size` bytes, trailing continuation bytes (10xxxxxx) are dropped,
    // then a dangling lead byte of 0xC0 or above. A cut after the first byte of "€" (three bytes)
    // drops that one byte. A cut after two of its bytes drops both.
    out.resize(size);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return out;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/tavimo-bench-pgp-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    // mkdtemp makes a unique directory. It is used as gpg's home and restricted to the owner.
    const fs::path home = tmpl;
    ::chmod(tmpl, 0700);
    // Each gpg call gets this home, batch mode and no terminal. Paths are wrapped in single
    // quotes.
    const std::string gpg = "GNUPGHOME='" + home.string() + "' gpg --batch --no-tty --quiet ";
    // True only when the command exits with status 0. Its stderr is discarded.
    auto sh = [](const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; };

    // Warm-up: library start-up on our side, the agent's start on gpg's.
    auto kp = core::pgp::generate_keypair("Bench", "bench@example.org");
    if (!kp) return 1;
    write(home / "priv.asc", kp->privateKeyArmored);
    if (!sh(gpg + "--import '" + (home / "priv.asc").string() + "'")) return 1;

    // The counter gives each gpg key its own user id, so no two generated keys share one.
    int n = 0;
    // Both sides produce armored secret and public keys: ours returns both, and gpg generates and
    // then exports both. This makes 41 of our runs comparable with 7 of gpg's.
    const double ours_keygen =
        median_ms(41, [] { return core::pgp::generate_keypair("Bench", "b@example.org").has_value(); });
    const double gpg_keygen = median_ms(7, [&] {
        ++n;
        const std::string uid = "'Bench " + std::to_string(n) + " <b" + std::to_string(n) + "@example.org>'";
        return sh(gpg + "--passphrase '' --quick-gen-key " + uid + " future-default default never") &&
               sh(gpg + "--armor --export-secret-keys " + uid + " > /dev/null") &&
               sh(gpg + "--armor --export " + uid + " > /dev/null");
    });

    // 1 << 20 is 1,048,576 bytes.
    const std::string text = mail_text(1 << 20);
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // Our run covers encryption, decryption and a check that the round trip gives back the exact
    // text.
    const double ours_crypt = median_ms(11, [&] {
        auto msg = core::pgp::encrypt_for_recipients(data, {kp->publicKeyArmored});
        if (!msg) return false;
        auto back = core::pgp::decrypt_message(*msg, kp->privateKeyArmored);
        return back && *back == text;
    });
    write(home / "plain.txt", text);
    const std::string in = "'" + (home / "plain.txt").string() + "'",
                      enc = "'" + (home / "msg.asc").string() + "'",
                      out = "'" + (home / "back.txt").string() + "'";
    // The key imported at the start is the recipient. `--trust-model always` lets gpg use it
    // without a trust decision, and `--yes` overwrites the output files each run.
    const double gpg_crypt = median_ms(7, [&] {
        return sh(gpg + "--yes --armor --trust-model always -r bench@example.org --output " + enc +
                  " --encrypt " + in) &&
               sh(gpg + "--yes --output " + out + " --decrypt " + enc);
    });

    // The agent started for this home is stopped before the home is deleted.
    sh("GNUPGHOME='" + home.string() + "' gpgconf --kill all");
    fs::remove_all(home);

    std::fprintf(stderr,
                 "# keygen: ours %.3f ms, gpg %.1f ms; 1 MB encrypt+decrypt: ours %.1f ms, gpg %.1f ms\n",
                 ours_keygen, gpg_keygen, ours_crypt, gpg_crypt);
    // gpg's median is the denominator, so a value below 1 means ours was faster.
    std::printf("BENCH pgp_keygen_vs_gpg %.4f ratio target < 1\n", ours_keygen / gpg_keygen);
    std::printf("BENCH pgp_encrypt_decrypt_1mb_vs_gpg %.3f ratio target < 1\n", ours_crypt / gpg_crypt);
    return 0;
}
