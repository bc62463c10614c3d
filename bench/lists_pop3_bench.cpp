// GET /api/inbox of a POP3 account whose sealed store holds 10,000 messages, answered as the text
// the page receives, against opening the sealed index alone (read, decrypt, parse), taken in
// turns in the same run: the route should cost little more than the store read it needs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench/bench_support.h"
#include "bench/pop3_app.h"
#include "core/pop3_store.h"
#include "src/lib/app_state.h"
#include "src/lib/router/helpers.h"
#include "src/lib/router/router.h"

namespace {

constexpr int kMessages = 10000;

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("tavimo-bench-lists-" + std::to_string(::getpid()));
    app::AppState app;
    bench::pop3_app(app, dir, "pop3-bench");
    const core::Account& a = app.vault->store.accounts.front();

    // Heads as a sync writes them: sender, subject and date of real-looking mail.
    core::pop3::Index index;
    for (int i = 0; i < kMessages; ++i) {
        index.heads.push_back({"UID" + std::to_string(100000 + i), static_cast<std::uint64_t>(i),
                               "Absender Nummer " + std::to_string(i), "Betreff der Nachricht " + std::to_string(i),
                               "2024-01-02T10:" + std::to_string(10 + i % 50) + ":00+01:00", i % 3 == 0, i % 17 == 0});
    }
    index.next_num = kMessages;
    const auto store = core::pop3::pop3_dir(app::router::store_dir(app), a.id);
    if (auto saved = core::pop3::save_index(app.vault->key, store, index); !saved) {
        std::fprintf(stderr, "pop3 bench: %s\n", saved.error().c_str());
        return 1;
    }

    std::size_t sink = 0;
    auto route = [&] {
        auto r = app::router::route_api(app, "GET", "/api/inbox?id=pop3-bench", nullptr);
        sink += r ? r->dump().size() : 0;
    };
    auto index_only = [&] { sink += core::pop3::load_heads_newest_first(app.vault->key, store).size(); };
    route();
    index_only();
    const auto [o, b] = bench::medians_in_turns(21, route, index_only);
    std::printf("BENCH pop3_inbox_10000_vs_index %.2f ratio target <= 1.5\n", o / b);
    std::fprintf(stderr, "  (pop3_inbox_10000_vs_index: route %.1f ms, index %.1f ms, %zu)\n", o * 1000, b * 1000, sink);
    std::filesystem::remove_all(dir);
    return 0;
}
