// The recurrence budgets against real-sized feeds and hostile rules: long-running counted series
// cost nothing, finished ones leave the budget to live ones, long rule-part lists are bounded, and
// a series that is cut anyway is named in the agenda's errors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/calendar.h"

using namespace core::cal;
using core::Calendar;

namespace {

std::int64_t ms(int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
    using namespace std::chrono;
    return (sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count() * 86400LL + hh * 3600 + mm * 60) * 1000;
}

const std::int64_t kNow = ms(2025, 1, 15, 12);
const Calendar kCal{"c1", "Familie", "http://127.0.0.1/f.ics", ""};

std::string event(const std::string& summary, const std::string& dtstart, const std::string& rule) {
    return "BEGIN:VEVENT\r\nSUMMARY:" + summary + "\r\nDTSTART;TZID=Europe/Zurich:" + dtstart + "\r\nRRULE:" + rule +
           "\r\nEND:VEVENT\r\n";
}

struct Agenda {
    std::vector<CalendarEventRow> rows;
    FeedCuts cuts;
    std::size_t titled(const std::string& title) const {
        std::size_t n = 0;
        for (const auto& r : rows) n += r.title == title;
        return n;
    }
};

Agenda agenda_of(const std::string& events) {
    Agenda a;
    const std::string text = "BEGIN:VCALENDAR\r\n" + events + "END:VCALENDAR\r\n";
    a.cuts = add_feed_rows(text, kCal, agenda_window(kNow, 45), *Zone::named("Europe/Zurich"), a.rows);
    return a;
}

TEST(AgendaBudget, CountedSeriesFromLongAgoCostNothing) {
    // 800 weekday series from 1995 whose counts reach past the window (weekly and daily forms),
    // then 1,600 weekly series that ended long ago, then one live weekly event.
    std::string events;
    for (int i = 0; i < 400; ++i) {
        events += event("W" + std::to_string(i), "19950102T080000", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;COUNT=9000");
        events += event("D" + std::to_string(i), "19950102T090000", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=9000");
    }
    for (int i = 0; i < 1600; ++i)
        events += event("Old" + std::to_string(i), "19950102T100000", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=1000");
    events += event("Live", "20240108T180000", "FREQ=WEEKLY;BYDAY=MO");
    const Agenda a = agenda_of(events);
    EXPECT_EQ(a.cuts.series, 0u);
    // From Wednesday 15 January 2025 to 1 March: 33 weekdays, 6 Mondays.
    EXPECT_EQ(a.titled("W0"), 33u);
    EXPECT_EQ(a.titled("W399"), 33u);
    EXPECT_EQ(a.titled("D399"), 33u);
    EXPECT_EQ(a.titled("Old0"), 0u);
    EXPECT_EQ(a.titled("Live"), 6u);
}

TEST(AgendaBudget, MonthlyCountedSeriesFromLongAgoShowEveryRow) {
    // A shared calendar of 1,000 old monthly meetings on the second Tuesday, counted to 2028: the
    // one coming meeting of each (11 February) is shown, nothing cut.
    std::string events;
    for (int i = 0; i < 1000; ++i)
        events += event("M" + std::to_string(i), "19950110T190000", "FREQ=MONTHLY;BYDAY=2TU;COUNT=400");
    events += event("Y", "19950110T190000", "FREQ=YEARLY;BYMONTH=2;BYDAY=2TU;COUNT=400");
    const Agenda a = agenda_of(events);
    EXPECT_EQ(a.cuts.series, 0u);
    ASSERT_EQ(a.rows.size(), 1001u);
    for (const auto& r : a.rows) EXPECT_EQ(r.start, ms(2025, 2, 11, 18)) << r.title;
}

// Rows beyond what one feed may add: the earliest are kept (equal starts in feed order) and the
// cut is named. By count: 120 hourly series of 366 rows; by text: one hourly series whose title
// alone is 200 KiB.
TEST(AgendaBudget, AFeedWithTooManyRowsKeepsItsEarliest) {
    const std::int64_t begin = agenda_window(kNow, 45).begin_ms;  // 15 January, 00:00 UTC
    std::string many;
    for (int i = 0; i < 120; ++i) many += event("H" + std::to_string(i), "20250115T010000", "FREQ=HOURLY");
    const std::string long_title(200 * 1024, 'x');
    struct Case {
        const char* what;
        std::string events;
        std::size_t rows;
        std::int64_t last_start;
        std::string last_title;
    };
    const Case cases[] = {
        {"by count", many, kMaxFeedRows, begin + 333 * 3'600'000LL, "H39"},
        {"by text", event(long_title, "20250115T010000", "FREQ=HOURLY"),
         kMaxAgendaText / (long_title.size() + kCal.name.size() + kDefaultColor.size()),
         begin + 39 * 3'600'000LL, long_title},
    };
    for (const Case& c : cases) {
        const Agenda a = agenda_of(c.events);
        ASSERT_EQ(a.rows.size(), c.rows) << c.what;
        EXPECT_EQ(a.rows.back().start, c.last_start) << c.what;
        EXPECT_EQ(a.rows.back().title, c.last_title) << c.what;
        for (std::size_t i = 1; i < a.rows.size(); ++i) ASSERT_LE(a.rows[i - 1].start, a.rows[i].start) << c.what;
        EXPECT_EQ(a.cuts.series, 0u) << c.what;
        EXPECT_TRUE(a.cuts.rows) << c.what;
        EXPECT_EQ(cuts_text(a.cuts), "Termine gekürzt: zu viele im Zeitraum, nur die frühesten gezeigt") << c.what;
    }
    EXPECT_EQ(cuts_text({2, "Chor", true}),
              "2 Serien gekürzt, zuerst „Chor“: Wiederholungsregeln zu aufwendig; "
              "Termine gekürzt: zu viele im Zeitraum, nur die frühesten gezeigt");
}

TEST(AgendaBudget, CountedSeriesJumpsKeepTheirCount) {
    // Weekday series from 2 January 1995 (a Monday): occurrence 7,839 falls on Thursday 16 January
    // 2025, so it is the last one shown; Monday 20 January is the 1,569th Monday.
    struct Case {
        std::string rule;
        std::vector<std::int64_t> want;
    };
    const Case cases[] = {
        {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;COUNT=7839", {ms(2025, 1, 15, 7), ms(2025, 1, 16, 7)}},
        {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=7839", {ms(2025, 1, 15, 7), ms(2025, 1, 16, 7)}},
        {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;COUNT=7837", {}},
        {"FREQ=DAILY;INTERVAL=7;BYDAY=MO;COUNT=1569", {ms(2025, 1, 20, 7)}},
        {"FREQ=DAILY;INTERVAL=7;BYDAY=TU;COUNT=5", {}},
    };
    for (const Case& c : cases) {
        const Agenda a = agenda_of(event("S", "19950102T080000", c.rule));
        std::vector<std::int64_t> got;
        for (const auto& r : a.rows) got.push_back(r.start);
        EXPECT_EQ(got, c.want) << c.rule;
    }
}

TEST(AgendaBudget, LongListsAreBoundedAndACutIsReported) {
    // 300,000-entry BYSETPOS lists collapse to their 732 distinct valid values; a secondly walk
    // over them still runs out of its budget, which the agenda names instead of staying silent.
    std::string positions;
    for (int i = 1; i <= 300'000; ++i) positions += std::to_string(i % 800 - 400) + ",";
    positions += "1";
    std::string events;
    for (int i = 0; i < 4; ++i)
        events += event("Teuer" + std::to_string(i), "20250101T000000", "FREQ=SECONDLY;BYSETPOS=" + positions);
    events += event("Chor", "20240109T190000", "FREQ=WEEKLY");
    const Agenda a = agenda_of(events);
    EXPECT_EQ(a.cuts.series, 4u);
    EXPECT_EQ(a.cuts.first_title, "Teuer0");
    EXPECT_EQ(a.titled("Chor"), 6u);  // Tuesdays
    EXPECT_EQ(cuts_text(a.cuts), "4 Serien gekürzt, zuerst „Teuer0“: Wiederholungsregeln zu aufwendig");
    EXPECT_EQ(cuts_text({1, "Chor"}), "Serie „Chor“ gekürzt: Wiederholungsregel zu aufwendig");

    // Hostile series that spend the whole feed budget leave a later ordinary series its rows.
    std::string all_positions = "1";
    for (int i = 2; i <= 366; ++i) all_positions += "," + std::to_string(i) + ",-" + std::to_string(i);
    std::string heavy;
    for (int i = 0; i < 120; ++i) heavy += event("H", "20250101T000000", "FREQ=SECONDLY;BYSETPOS=" + all_positions);
    heavy += event("Chor", "20240109T190000", "FREQ=WEEKLY");
    const Agenda b = agenda_of(heavy);
    EXPECT_EQ(b.cuts.series, 120u);
    EXPECT_EQ(b.titled("Chor"), 6u);
}

}  // namespace
