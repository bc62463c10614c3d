// The agenda of 20 feeds with recurring events, against merely reading and unfolding the same
// feed texts, measured in the same run. The feeds are built in memory: the figure is the engine's
// own work, not the network's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/calendar_feeds.h"
#include "core/calendar.h"
#include "core/calendar_ical.h"

namespace {

using bench_feeds::make_feed;
using core::cal::CalendarEventRow;

template <class F>
double time_of(F&& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main() {
    std::vector<std::string> feeds;
    std::vector<core::Calendar> calendars;
    for (int i = 0; i < 20; ++i) {
        feeds.push_back(make_feed(i));
        calendars.push_back({std::to_string(i), "Kalender " + std::to_string(i), "", i % 3 ? "#336699" : ""});
    }
    const core::cal::Zone zurich = core::cal::local_zone_named("Europe/Zurich");
    using namespace std::chrono;
    const std::int64_t now =
        duration_cast<milliseconds>(sys_days{year{2025} / February / day{20}}.time_since_epoch()).count();
    const core::cal::AgendaWindow window = core::cal::agenda_window(now, 45);

    std::size_t rows_seen = 0, lines_seen = 0;
    auto agenda = [&] {
        std::vector<CalendarEventRow> rows;
        for (std::size_t i = 0; i < feeds.size(); ++i)
            core::cal::add_feed_rows(feeds[i], calendars[i], window, zurich, rows);
        core::cal::sort_rows(rows);
        rows_seen = rows.size();
    };
    auto unfold = [&] {
        std::size_t n = 0;
        for (const std::string& f : feeds) {
            core::cal::UnfoldedLines lines(f);
            for (std::string_view line; lines.next(line);) ++n;
        }
        lines_seen = n;
    };
    agenda();  // warm: the zone database is read on first use
    unfold();

    // Interleaved, so that load from elsewhere on the machine falls on both alike.
    const int runs = 15;
    std::vector<double> a, u;
    for (int i = 0; i < runs; ++i) {
        u.push_back(time_of(unfold));
        a.push_back(time_of(agenda));
    }
    std::sort(a.begin(), a.end());
    std::sort(u.begin(), u.end());
    const double agenda_s = a[runs / 2], unfold_s = u[runs / 2];
    std::size_t bytes = 0;
    for (const auto& f : feeds) bytes += f.size();
    std::fprintf(
        stderr, "calendar bench: %zu feeds, %zu bytes, %zu lines, %zu rows; agenda %.3f ms, unfold %.3f ms\n",
        feeds.size(), bytes, lines_seen, rows_seen, agenda_s * 1e3, unfold_s * 1e3);
    std::printf("BENCH agenda_20_feeds_vs_unfold %.2f ratio target <= 40\n", agenda_s / unfold_s);
    std::printf("BENCH agenda_20_feeds %.2f ms target <= 100\n", agenda_s * 1e3);
    return 0;
}
