// GET /api/agenda through the router over 20 realistic feeds served on loopback, against
// python3-recurring-ical-events computing the same window from the same feeds (its parse and
// expansion only, without interpreter start-up), measured in the same run. The feeds come from a
// minimal in-process HTTP server, so the figure holds the router, the HTTP client and the agenda,
// not the speed of a test double.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/calendar_feeds.h"
#include "bench/feed_server.h"
#include "core/calendar.h"
#include "src/lib/router/router.h"
#include "tests/support/test_env.h"

namespace {

using nlohmann::json;

template <class F>
double time_of(F&& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The library's seconds for the window, or a negative number when the script failed.
double library_seconds(const core::cal::AgendaWindow& w, const std::vector<std::string>& files) {
    std::string cmd = "/usr/bin/python3 " + std::string(TAVIMO_SOURCE_DIR) + "/tests/tools/agenda_reference.py " +
                      std::to_string(w.begin_ms) + " " + std::to_string(w.end_ms) + " Europe/Zurich";
    for (const auto& f : files) cmd += " " + f;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) return -1;
    return json::parse(out)["seconds"].get<double>();
}

}  // namespace

int main() {
    testing_support::TempDir dir;
    std::map<std::string, std::string> bodies;
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) {
        const std::string feed = bench_feeds::make_feed(i);
        bodies["/feed" + std::to_string(i) + ".ics"] = feed;
        files.push_back((dir / ("feed" + std::to_string(i) + ".ics")).string());
        testing_support::write_file(files.back(), feed);
    }
    bench_feeds::FeedServer server(std::move(bodies));

    using namespace std::chrono;
    const auto now = sys_days{year{2025} / February / day{20}};
    app::AppState app;
    app.store_path = dir / "accounts.json";
    app.net.now = [now] { return system_clock::time_point(now); };
    if (!app::router::route_api(app, "POST", "/api/unlock", {{"passphrase", "bench"}})) {
        std::fprintf(stderr, "agenda bench: unlock failed\n");
        return 1;
    }
    {
        std::lock_guard lock(app.vault_mutex);
        for (int i = 0; i < 20; ++i)
            app.vault->store.calendars.push_back({std::to_string(i), "Kalender " + std::to_string(i),
                                                  server.url("/feed" + std::to_string(i) + ".ics"), ""});
    }
    std::size_t rows = 0, errors = 0;
    auto agenda = [&] {
        auto answer = app::router::route_api(app, "GET", "/api/agenda", nullptr);
        rows = answer ? (*answer)["events"].size() : 0;
        errors = answer ? (*answer)["errors"].size() : 1;
    };
    agenda();  // warm: the zone database is read on first use
    if (errors != 0 || rows == 0) {
        std::fprintf(stderr, "agenda bench: %zu rows, %zu errors\n", rows, errors);
        return 1;
    }
    const auto window = core::cal::agenda_window(duration_cast<milliseconds>(now.time_since_epoch()).count(), 45);
    std::vector<double> ours, theirs;
    for (int i = 0; i < 5; ++i) {
        ours.push_back(time_of(agenda));
        const double s = library_seconds(window, files);
        if (s < 0) {
            std::fprintf(stderr, "agenda bench: the reference script failed\n");
            return 1;
        }
        theirs.push_back(s);
    }
    const double a = median(ours), b = median(theirs);
    std::fprintf(stderr, "agenda bench: %zu rows; router over loopback %.2f ms, recurring_ical_events %.1f ms\n", rows,
                 a * 1e3, b * 1e3);
    std::printf("BENCH agenda_20_feeds_vs_recurring_ical_events %.4f ratio target <= 0.02\n", a / b);
    return 0;
}
