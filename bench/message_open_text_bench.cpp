// GET /api/message of a POP3 account's plain-text mails of 5 and 20 MB from the sealed local
// store, answered as the text the page receives, against reading the stored message alone (the
// file read and opened, as the route must), taken in turns in the same run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/pop3_app.h"
#include "core/pop3_store.h"
#include "src/lib/app_state.h"
#include "src/lib/commands.h"
#include "src/lib/router/helpers.h"
#include "src/lib/router/router.h"

namespace {

// One text/plain part as log reports and exports make them (the lines bench/imap_raw.py seeds).
std::string text_mail(std::size_t size) {
    // The header block is about 210 bytes and ends with an empty line. The body is declared as
    // 8-bit UTF-8 text.
    std::string m = "From: Berichte <reports@example.org>\r\nTo: bench@example.org\r\nSubject: Bericht\r\n"
                    "Date: Tue, 2 Jan 2024 12:00:00 +0100\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    // Whole lines are appended until the size is reached, so the mail can exceed `size` by up to
    // one line (plus a blank line). The extra 256 bytes keep that last append from reallocating.
    m.reserve(size + 256);
    char line[160];
    for (int i = 0; m.size() < size; ++i) {
        // The line carries a time made from i, a seven-digit job number, worker i%8 and a
        // millisecond value i%997. Every 50th line (i%50 == 49) is followed by an empty line.
        std::snprintf(line, sizeof line,
                      "2024-01-02 12:%02d:%02d INFO Auftrag %07d <worker-%d> fertig: %d ms & Gr\xC3\xB6\xC3\x9F" "e > 0\r\n%s",
                      i / 60 % 60, i % 60, i, i % 8, i % 997, i % 50 == 49 ? "\r\n" : "");
        m += line;
    }
    return m;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("tavimo-bench-text-" + std::to_string(::getpid()));
    app::AppState app;
    bench::pop3_app(app, dir, "pop3-bench");
    const core::Account& a = app.vault->store.accounts.front();
    const auto store = core::pop3::pop3_dir(app::router::store_dir(app), a.id);

    // mb << 20 gives 5,242,880 and 20,971,520 bytes.
    for (const std::size_t mb : {5u, 20u}) {
        const std::string raw = text_mail(mb << 20);
        const std::string uid = "T" + std::to_string(mb);
        if (auto s = core::pop3::store_downloaded_message(app.vault->key, store, uid, raw, "Berichte", "Bericht", "");
            !s) {
            std::fprintf(stderr, "text bench: %s\n", s.error().c_str());
            return 1;
        }
        // The route addresses the message by its stored number, not by its uid, so the number is
        // looked up among the heads. It stays 0 if the uid is not found.
        std::uint64_t num = 0;
        for (const auto& h : core::pop3::load_heads_newest_first(app.vault->key, store))
            if (h.uid == uid) num = h.num;
        const std::string path = "/api/message?id=pop3-bench&uid=" + std::to_string(num);
        std::size_t answer = 0, read = 0;
        auto route = [&] {
            auto r = app::router::route_api(app, "GET", path, nullptr);
            answer = r ? app::dump_json(*r).size() : 0;
        };
        auto stored = [&] {
            auto r = core::pop3::read_local_message(app.vault->key, store, num);
            read = r ? r->size() : 0;
        };
        // One untimed call of each warms up and fills `answer` and `read` for the check that
        // follows.
        route();
        stored();
        // The JSON answer must be at least twice the mail less 300 bytes, which is more than its
        // header block. The stored read must return every byte. For 5 MB that means an answer of
        // at least about 10.5 MB.
        if (answer < 2 * (raw.size() - 300) || read != raw.size()) {
            std::fprintf(stderr, "text bench: the %zu MB mail did not open whole\n", mb);
            return 1;
        }
        // Nine rounds of each, run alternately. The ratio is the route's median over the stored
        // read's median.
        const auto [o, b] = bench::medians_in_turns(9, route, stored);
        std::printf("BENCH message_open_text_%zumb_pop3_vs_stored %.2f ratio target <= 1.5\n", mb, o / b);
        // Flushing puts the BENCH line out before the stderr detail when both streams end up in
        // one place.
        std::fflush(stdout);
        std::fprintf(stderr, "  (message_open_text_%zumb_pop3_vs_stored: route %.1f ms, stored %.1f ms)\n", mb,
                     o * 1000, b * 1000);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
