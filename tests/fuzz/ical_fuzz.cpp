// libFuzzer target: any bytes as an iCal feed through the agenda's reader (unfolding, content
// lines, events, times and zones, overrides, recurrences expanded in the agenda's window of twelve
// hours before a fixed now to 45 days after). Beyond "no crash, no hang, no leak": every row lies
// in the window, a series gives at most 366 rows, a row's end follows its start, and a UTF-8 feed
// gives UTF-8 titles and locations.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.h"
#include "core/calendar_ical.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view feed(reinterpret_cast<const char*>(data), size);
    static const core::cal::Zone zone = core::cal::local_zone_named("Europe/Zurich");
    static const core::Calendar calendar{"c1", "Feed", "https://example.invalid/feed.ics", ""};
    constexpr std::int64_t kNowMs = 1'740'830'400'000;  // 2025-03-01T12:00:00Z
    const core::cal::AgendaWindow window = core::cal::agenda_window(kNowMs, 45);

    std::vector<core::cal::CalendarEventRow> rows;
    core::cal::add_feed_rows(feed, calendar, window, zone, rows);
    core::cal::sort_rows(rows);

    // Events begin where an unfolded line does (count_events looks at the raw text only).
    std::size_t events = 0;
    core::cal::UnfoldedLines lines(feed);
    for (std::string_view line; lines.next(line);) events += line.starts_with("BEGIN:VEVENT");
    FUZZ_CHECK(core::cal::read_events(feed).size() <= events);
    FUZZ_CHECK(rows.size() <= events * 366);
    FUZZ_CHECK(rows.size() <= core::cal::kMaxFeedRows);
    const bool utf8 = fuzz::valid_utf8(feed);
    for (const auto& r : rows) {
        FUZZ_CHECK(r.start >= window.begin_ms && r.start <= window.end_ms);
        FUZZ_CHECK(!r.end || *r.end > r.start);
        FUZZ_CHECK(!r.title.empty() && r.calendar == "Feed" && r.color == core::cal::kDefaultColor);
        if (utf8) FUZZ_CHECK(fuzz::valid_utf8(r.title) && fuzz::valid_utf8(r.location));
    }
    return 0;
}
