// The agenda's recurrence expansion against python3-recurring-ical-events on the same feeds: a
// table of recurring events and a seeded random set in four zones, daylight-saving edges
// included. Where the library's own time-zone handling differs from the rule the agenda follows
// (RFC 5545 3.3.5: an ambiguous time is its first occurrence; zone files' rule past 2037), the
// reference reads the library's wall times again with the standard zoneinfo, and the test says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "core/calendar.h"
#include "tests/support/test_env.h"

using namespace core::cal;

namespace {

using Starts = std::map<std::string, std::vector<std::int64_t>>;

std::int64_t ms(int y, unsigned m, unsigned d, int hh = 0) {
    using namespace std::chrono;
    return (sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count() * 86400LL + hh * 3600) * 1000;
}

struct Series {
    std::string uid;
    std::string dtstart;  // the whole DTSTART line
    std::string rule;
    std::string exdate;  // the whole EXDATE line, or empty
};

std::string feed_of(const std::vector<Series>& table) {
    std::string f = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
    for (const Series& s : table) {
        f += "BEGIN:VEVENT\r\nUID:" + s.uid + "\r\nSUMMARY:" + s.uid + "\r\nDTSTAMP:20250101T000000Z\r\n" + s.dtstart +
             "\r\nRRULE:" + s.rule + "\r\n";
        if (!s.exdate.empty()) f += s.exdate + "\r\n";
        f += "END:VEVENT\r\n";
    }
    return f + "END:VCALENDAR\r\n";
}

Starts ours(const std::string& feed, const AgendaWindow& w) {
    std::vector<CalendarEventRow> rows;
    add_feed_rows(feed, core::Calendar{"1", "K", "http://x/", ""}, w, *Zone::named("Europe/Zurich"), rows);
    Starts out;
    for (const auto& r : rows) out[r.title].push_back(r.start);
    for (auto& [uid, v] : out) std::sort(v.begin(), v.end());
    return out;
}

// {"rows": …, "library": …} from the reference script.
nlohmann::json reference(const std::string& feed, const AgendaWindow& w) {
    testing_support::TempDir dir;
    const auto path = dir / "feed.ics";
    testing_support::write_file(path, feed);
    const std::string cmd = "/usr/bin/python3 " + std::string(TAVIMO_SOURCE_DIR) + "/tests/tools/agenda_reference.py " +
                            std::to_string(w.begin_ms) + " " + std::to_string(w.end_ms) + " Europe/Zurich " +
                            path.string();
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return nullptr;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) return nullptr;
    return nlohmann::json::parse(out);
}

Starts starts_of(const nlohmann::json& j) {
    Starts out;
    for (auto& [uid, v] : j.items()) out[uid] = v.get<std::vector<std::int64_t>>();
    return out;
}

void expect_same(const Starts& want, const Starts& got) {
    for (const auto& [uid, v] : want) {
        auto it = got.find(uid);
        EXPECT_EQ(it == got.end() ? std::vector<std::int64_t>{} : it->second, v) << uid;
    }
    for (const auto& [uid, v] : got) EXPECT_TRUE(want.contains(uid)) << uid << " only in ours";
}

const char* kZones[] = {"Europe/Zurich", "America/New_York", "Australia/Sydney", "Asia/Tokyo"};

std::string start_line(const std::string& zone, const std::string& local) {
    return "DTSTART;TZID=" + zone + ":" + local;
}

TEST(AgendaReference, TableOfRulesAcrossZonesAndDaylightSavingEdges) {
    // Window: 12 hours before 15 March 2025 noon UTC to 45 days after, over the spring changes of
    // New York (9 March is before it), Zurich (30 March) and Sydney's autumn change (6 April).
    const AgendaWindow w = agenda_window(ms(2025, 3, 15, 12), 45);
    std::vector<Series> table;
    int n = 0;
    for (const char* zone : kZones) {
        const std::string z = zone;
        auto add = [&](std::string dt, std::string rule, std::string ex = "") {
            table.push_back({"s" + std::to_string(n++), start_line(z, dt), std::move(rule), std::move(ex)});
        };
        add("20250301T023000", "FREQ=DAILY");  // 02:30 falls in Zurich's gap on 30 March
        add("20250310T090000", "FREQ=DAILY;COUNT=20");
        add("20250303T180000", "FREQ=WEEKLY;BYDAY=MO,WE,FR");
        add("20250304T073000", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;UNTIL=20250420T000000Z");
        add("20250105T110000", "FREQ=MONTHLY;BYDAY=-1SU");
        add("20250131T120000", "FREQ=MONTHLY;BYMONTHDAY=31");
        add("20250131T170000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1");
        add("20200330T023000", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU");
        add("20250314T000000", "FREQ=HOURLY;INTERVAL=5;COUNT=120");
        add("20250315T080000", "FREQ=DAILY;BYHOUR=8,17;BYMINUTE=0,30;COUNT=80");
        add("20250316T100000", "FREQ=DAILY;INTERVAL=3", "EXDATE;TZID=" + z + ":20250319T100000,20250322T100000");
        add("19950102T080000", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;COUNT=7900");
        add("20240229T090000", "FREQ=YEARLY;COUNT=5");
        add("20250101T063000", "FREQ=WEEKLY;WKST=SU;BYDAY=SU,SA;INTERVAL=3");
    }
    table.push_back({"utc", "DTSTART:20250310T120000Z", "FREQ=DAILY;COUNT=30", ""});
    table.push_back({"allday", "DTSTART;VALUE=DATE:20250301", "FREQ=WEEKLY;BYDAY=SA,SU", ""});
    table.push_back({"floating", "DTSTART:20250320T093000", "FREQ=DAILY;COUNT=15", ""});
    const std::string feed = feed_of(table);
    const auto ref = reference(feed, w);
    ASSERT_FALSE(ref.is_null()) << "the reference script failed";
    const Starts got = ours(feed, w);
    EXPECT_GT(got.size(), 50u);
    expect_same(starts_of(ref["rows"]), got);
}

TEST(AgendaReference, RandomSeriesInFourZones) {
    const AgendaWindow w = agenda_window(ms(2025, 10, 20, 12), 45);  // over the autumn changes
    std::mt19937 rng(20251020);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    std::vector<Series> table;
    for (int i = 0; i < 400; ++i) {
        const std::string zone = kZones[pick(0, 3)];
        const std::int64_t day = days_from_civil(2024, 1, 1) + pick(0, 700);
        const CivilDate c = civil_from_days(day);
        const int hour = pick(0, 4) == 0 ? 2 : pick(0, 23);
        char local[32];
        std::snprintf(local, sizeof local, "%04d%02d%02dT%02d%02d00", c.year, c.month, c.day, hour, pick(0, 1) * 30);
        static const char* kFreqs[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
        const int f = pick(0, 3);
        std::string rule = std::string("FREQ=") + kFreqs[f] + ";INTERVAL=" + std::to_string(pick(1, f == 3 ? 1 : 3));
        if (f == 1) {
            // A BYDAY list that holds DTSTART's own weekday, as RFC 5545 asks of a DTSTART.
            std::string days = kDays[weekday_from_days(day)];
            for (int d = 0; d < 7; ++d)
                if (d != weekday_from_days(day) && pick(0, 2) == 0) days += std::string(",") + kDays[d];
            rule += ";BYDAY=" + days;
        }
        const int end = pick(0, 2);
        if (end == 1) rule += ";COUNT=" + std::to_string(pick(1, 400));
        if (end == 2) rule += ";UNTIL=20251" + std::to_string(pick(0, 2)) + "15T000000Z";
        table.push_back({"r" + std::to_string(i), start_line(zone, local), rule, ""});
    }
    const std::string feed = feed_of(table);
    const auto ref = reference(feed, w);
    ASSERT_FALSE(ref.is_null()) << "the reference script failed";
    const Starts got = ours(feed, w);
    std::size_t rows = 0;
    for (const auto& [uid, v] : got) rows += v.size();
    EXPECT_GT(got.size(), 150u);
    EXPECT_GT(rows, 2000u);
    expect_same(starts_of(ref["rows"]), got);
}

TEST(AgendaReference, WhereTheLibraryDiffersTheRfcRuleHolds) {
    // The library converts with pytz: an ambiguous 02:30 is its second occurrence, and past 2037
    // it keeps winter time. The agenda reads the first 02:30 and keeps summer time; the reference
    // rows (the library's wall times read by zoneinfo) agree with it.
    struct Case {
        std::int64_t now;
        Series s;
        std::int64_t want;  // the first start in the window
    };
    const Case cases[] = {
        {ms(2025, 10, 25, 12), {"ambiguous", start_line("Europe/Zurich", "20251026T023000"), "FREQ=DAILY;COUNT=2", ""},
         ms(2025, 10, 26, 0) + 30 * 60'000},
        {ms(2040, 6, 30, 12), {"far", start_line("Europe/Zurich", "20400701T100000"), "FREQ=DAILY;COUNT=2", ""},
         ms(2040, 7, 1, 8)},
    };
    for (const Case& c : cases) {
        const AgendaWindow w = agenda_window(c.now, 45);
        const std::string feed = feed_of({c.s});
        const auto ref = reference(feed, w);
        ASSERT_FALSE(ref.is_null());
        const Starts got = ours(feed, w);
        ASSERT_EQ(got.count(c.s.uid), 1u) << c.s.uid;
        EXPECT_EQ(got.at(c.s.uid).front(), c.want) << c.s.uid;
        EXPECT_EQ(starts_of(ref["rows"]).at(c.s.uid), got.at(c.s.uid)) << c.s.uid;
        EXPECT_EQ(starts_of(ref["library"]).at(c.s.uid).front(), c.want + 3'600'000) << c.s.uid;
    }
}

}  // namespace
