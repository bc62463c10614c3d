// libFuzzer target: the recurrence expander alone. The input is the inside of one VEVENT (DTSTART
// with its TZID or VALUE, RRULE, EXDATE lines), plus an optional "X-NOW:<UTC date-time>" line that
// places the window. The window is the agenda's (twelve hours before now to 45 days after) and the
// step budget the agenda's, so a time-out means work the budget does not bound, never a long
// valid series. Also checked: at most 366 occurrences, all in the window, none excluded, and the
// budget only ever decreases.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/calendar.h"
#include "core/calendar_ical.h"
#include "core/calendar_rrule.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kEventSteps = 200'000;  // the agenda's budget for one series

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    using namespace core::cal;
    static const Zone local = local_zone_named("Europe/Zurich");

    std::int64_t now_ms = 1'740'830'400'000;  // 2025-03-01T12:00:00Z
    for (UnfoldedLines lines(in);;) {
        std::string_view line;
        if (!lines.next(line)) break;
        if (line.starts_with("X-NOW:"))
            if (auto t = parse_ical_time(line.substr(6), false)) now_ms = t->local * 1000;
    }
    const std::string feed = "BEGIN:VEVENT\r\n" + std::string(in) + "\r\nEND:VEVENT\r\n";
    const auto events = read_events(feed);
    if (events.size() != 1) return 0;
    const IcalEvent& ev = events.front();
    if (!ev.dtstart || !ev.rrule) return 0;
    auto rule = parse_rrule(*ev.rrule);
    if (!rule) {
        FUZZ_CHECK(!rule.error().empty());
        return 0;
    }
    ZoneCache zones(local);
    const auto start = resolve_time(ev.dtstart->value, ev.dtstart->tzid, ev.date_only, zones);
    if (!start) return 0;
    Recurrence rec{std::move(*rule), *start, {}, {}};
    for (const TimeProperty& ex : ev.exdates) {
        std::size_t pos = 0;
        for (;;) {
            const std::size_t comma = ex.value.find(',', pos);
            const std::string_view v = std::string_view(ex.value).substr(pos, comma == std::string::npos ? comma : comma - pos);
            if (auto t = resolve_time(v, ex.tzid, ex.value_date, zones)) rec.excluded.push_back(t->instant());
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }

    const AgendaWindow window = agenda_window(now_ms, 45);
    std::size_t budget = kEventSteps;
    const ExpandLimits limits{window.begin_ms, window.end_ms, 366, &budget};
    const auto out = expand(rec, limits);
    FUZZ_CHECK(budget <= kEventSteps);
    FUZZ_CHECK(out.size() <= 366);
    for (std::int64_t ms : out) {
        FUZZ_CHECK(ms >= window.begin_ms && ms <= window.end_ms);
        FUZZ_CHECK(ms % 1000 == 0);
        FUZZ_CHECK(std::find(rec.excluded.begin(), rec.excluded.end(), ms / 1000) == rec.excluded.end());
    }
    return 0;
}
