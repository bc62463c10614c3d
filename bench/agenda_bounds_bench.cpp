// GET /api/agenda through the router over hostile and heavy feeds served on loopback: a 1 MiB feed
// of hourly series without end, one of the same at the 10 MiB body limit with long titles, and a
// shared calendar of 1,000 old monthly meetings. Each request runs in a process of its own, whose
// peak resident memory is reset after the unlock, so the figure is that of the request alone (the
// program's own code and libraries included).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/feed_server.h"
#include "core/calendar.h"
#include "src/lib/router/router.h"
#include "tests/support/test_env.h"

namespace {

constexpr std::size_t kMiB = 1u << 20;

std::string feed_of(const std::string& events) { return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + events + "END:VCALENDAR\r\n"; }

// Hourly series without end (with `title`, when given) until the feed holds about `bytes`.
std::string hourly_feed(std::size_t bytes, const std::string& title) {
    const std::string event = "BEGIN:VEVENT\r\n" + (title.empty() ? "" : "SUMMARY:" + title + "\r\n") +
                              "DTSTART:20250220T000000Z\r\nRRULE:FREQ=HOURLY\r\nEND:VEVENT\r\n";
    std::string events;
    while (events.size() + event.size() + 64 < bytes) events += event;
    return feed_of(events);
}

std::string monthly_feed() {
    std::string events;
    for (int i = 0; i < 1000; ++i)
        events += "BEGIN:VEVENT\r\nUID:m" + std::to_string(i) + "\r\nSUMMARY:Sitzung " + std::to_string(i) +
                  "\r\nDTSTART;TZID=Europe/Zurich:19950110T190000\r\nRRULE:FREQ=MONTHLY;BYDAY=2TU;COUNT=400\r\n"
                  "END:VEVENT\r\n";
    return feed_of(events);
}

// VmHWM (the peak) or VmRSS (now) of this process, in KiB.
std::size_t status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::string(key).size()));
    return 0;
}

// In the child: one agenda request over the feed at `url`; prints "rows errors answer_bytes peak_kib"
// and, on the error output, the resident memory before the request and the request's seconds.
int one_request(const std::string& url) {
    using namespace std::chrono;
    testing_support::TempDir dir;
    app::AppState app;
    app.store_path = dir / "accounts.json";
    const auto now = sys_days{year{2025} / February / day{20}};
    app.net.now = [now] { return system_clock::time_point(now); };
    if (!app::router::route_api(app, "POST", "/api/unlock", {{"passphrase", "bench"}})) return 1;
    {
        std::lock_guard lock(app.vault_mutex);
        app.vault->store.calendars.push_back({"h", "Feed", url, ""});
    }
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak from here on
    const std::size_t before_kib = status_kib("VmRSS:");
    const auto t0 = steady_clock::now();
    auto answer = app::router::route_api(app, "GET", "/api/agenda", nullptr);
    if (!answer) return 1;
    const std::string text = answer->dump();
    const double seconds = duration<double>(steady_clock::now() - t0).count();
    std::printf("%zu %zu %zu %zu\n", (*answer)["events"].size(), (*answer)["errors"].size(), text.size(),
                status_kib("VmHWM:"));
    std::fprintf(stderr, "agenda bounds bench: %.1f MiB resident before the request, %.2f s for it\n",
                 before_kib / 1024.0, seconds);
    for (const auto& e : (*answer)["errors"]) std::fprintf(stderr, "agenda bounds bench: error %s\n", e.dump().c_str());
    return 0;
}

struct Figures {
    std::size_t rows = 0, errors = 0, bytes = 0, peak_kib = 0;
    bool ok = false;
};

Figures run_child(const char* self, const std::string& url) {
    Figures f;
    const std::string cmd = std::string(self) + " --one '" + url + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return f;
    f.ok = std::fscanf(p, "%zu %zu %zu %zu", &f.rows, &f.errors, &f.bytes, &f.peak_kib) == 4;
    f.ok = ::pclose(p) == 0 && f.ok;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--one") return one_request(argv[2]);
    const std::string hostile_1 = hourly_feed(kMiB, "");  // about 14,500 series
    const std::string hostile_10 = hourly_feed(10 * kMiB - 4096, std::string(1000, 'T'));
    bench_feeds::FeedServer server({{"/1.ics", hostile_1}, {"/10.ics", hostile_10}, {"/monthly.ics", monthly_feed()}});
    const Figures a = run_child(argv[0], server.url("/1.ics"));
    const Figures b = run_child(argv[0], server.url("/10.ics"));
    const Figures m = run_child(argv[0], server.url("/monthly.ics"));
    if (!a.ok || !b.ok || !m.ok) {
        std::fprintf(stderr, "agenda bounds bench: a request failed\n");
        return 1;
    }
    std::fprintf(stderr, "agenda bounds bench: 1 MiB feed %zu rows, %zu errors; 10 MiB feed %zu rows, %zu errors; "
                 "1,000 monthly series %zu rows, %zu errors\n", a.rows, a.errors, b.rows, b.errors, m.rows, m.errors);
    std::printf("BENCH agenda_hostile_1mib_feed_peak_mib %.1f MiB target <= 256\n", a.peak_kib / 1024.0);
    std::printf("BENCH agenda_hostile_1mib_feed_rows %zu rows target <= %zu\n", a.rows, core::cal::kMaxAgendaRows);
    std::printf("BENCH agenda_hostile_1mib_feed_answer_mib %.1f MiB target <= 64\n", a.bytes / double(kMiB));
    std::printf("BENCH agenda_hostile_feed_peak_mib %.1f MiB target <= 256\n", b.peak_kib / 1024.0);
    std::printf("BENCH agenda_hostile_feed_rows %zu rows target <= %zu\n", b.rows, core::cal::kMaxAgendaRows);
    std::printf("BENCH agenda_hostile_feed_answer_mib %.1f MiB target <= 64\n", b.bytes / double(kMiB));
    std::printf("BENCH agenda_monthly_series_rows %zu rows target >= 1000\n", m.rows);
    std::printf("BENCH agenda_monthly_series_errors %zu lines target <= 0\n", m.errors);
    return 0;
}
