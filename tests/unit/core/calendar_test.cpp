// The agenda from feed texts: rows, titles, times by the one rule, the window, recurrences,
// overrides, nested components and ordering. "Now" is pinned; local times are Zurich's.
#include <gtest/gtest.h>

#include <chrono>

#include "core/calendar.h"

using namespace core::cal;
using core::Calendar;

namespace {

// Builds milliseconds since the epoch for a UTC civil date and time: whole days from the standard
// library's calendar times 86400, plus the time of day, all times 1000; for example ms(1970, 1, 2)
// gives 86'400'000.
std::int64_t ms(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    using namespace std::chrono;
    return (sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count() * 86400LL + hh * 3600 + mm * 60 +
            ss) *
           1000;
}

const std::int64_t kNow = ms(2025, 1, 15, 12);  // a winter Wednesday, UTC+1 in Zurich
// The assertions below read the second argument back as each row's calendar and the fourth as its
// colour; kWork's empty colour is there to bring out the default colour.
const Calendar kFamily{"c1", "Familie", "http://127.0.0.1/f.ics", "#123456"};
const Calendar kWork{"c2", "Arbeit", "http://127.0.0.1/w.ics", ""};

// Wraps event text in a VCALENDAR with CRLF line ends; the text passed in must end each of its own
// lines with CRLF.
std::string feed(std::string_view events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + std::string(events) + "END:VCALENDAR\r\n";
}

// Reads one feed into rows over the 45-day agenda window around now, in the named zone, then sorts
// them so order-based checks hold; the zone name is dereferenced unchecked, so it must be one the
// zone database knows.
std::vector<CalendarEventRow> rows_of(std::string_view text, std::string_view zone = "Europe/Zurich",
                                      const Calendar& cal = kFamily, std::int64_t now = kNow) {
    std::vector<CalendarEventRow> rows;
    // From the window test below: the window opens 12 hours before now and closes 45 days after,
    // both ends included; for kNow that is 15 January 00:00 to 1 March 12:00 UTC.
    add_feed_rows(text, cal, agenda_window(now, 45), *Zone::named(zone), rows);
    sort_rows(rows);
    return rows;
}

// Collects row starts in row order, so one vector comparison checks both the times and the sort.
std::vector<std::int64_t> starts(const std::vector<CalendarEventRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.start);
    return out;
}

}  // namespace

// Covers folded lines continued by a space or a tab, empty or missing SUMMARY giving "(ohne
// Titel)", lower-case property names, backslash escapes left as they are, and parameters skipped
// even when a quoted value holds a colon.
TEST(AgendaRows, TitlesLocationsAndColours) {
    struct Case {
        std::string_view lines;
        std::string_view title, location;
    };
    const Case cases[] = {
        {"SUMMARY:Tea\r\n time\r\n", "Teatime", ""},
        {"SUMMARY:Tea\r\n\ttime\r\n", "Teatime", ""},
        {"SUMMARY:\r\n", "(ohne Titel)", ""},
        {"", "(ohne Titel)", ""},
        {"summary:klein\r\nlocation:Bern\r\n", "klein", "Bern"},
        {"SUMMARY:Apfel\\, Birne\r\n", "Apfel\\, Birne", ""},
        {"SUMMARY;LANGUAGE=de:Sitzung\r\nLOCATION;ALTREP=\"http://x.example/r:1\":Raum 1\r\n", "Sitzung",
         "Raum 1"},
    };
    // Each case gets its own event with a UTC start on 16 January, well inside the window.
    for (const Case& c : cases) {
        auto rows = rows_of(
            feed("BEGIN:VEVENT\r\nDTSTART:20250116T100000Z\r\n" + std::string(c.lines) + "END:VEVENT\r\n"));
        ASSERT_EQ(rows.size(), 1u) << c.lines;
        EXPECT_EQ(rows[0].title, c.title) << c.lines;
        EXPECT_EQ(rows[0].location, c.location) << c.lines;
        EXPECT_EQ(rows[0].calendar, "Familie");
        EXPECT_EQ(rows[0].color, "#123456");
    }
    // A calendar with an empty colour gives its rows "#2f9e57".
    auto plain = rows_of(feed("BEGIN:VEVENT\r\nDTSTART:20250116T100000Z\r\nEND:VEVENT\r\n"), "UTC", kWork);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].color, "#2f9e57");
}

TEST(AgendaRows, TimesFollowOneRuleForSingleAndRecurringEvents) {
    struct Case {
        std::string_view lines, zone;
        std::int64_t start;
        std::optional<std::int64_t> end;
        bool all_day;
    };
    // A DATE (marked or a bare eight digits) is midnight UTC and all-day in any zone; a floating
    // time takes the zone passed in, so 10:00 in winter Zurich is 09:00 UTC; TZID and Z override
    // that zone.
    const Case cases[] = {
        {"DTSTART;VALUE=DATE:20250120\r\nDTEND;VALUE=DATE:20250121\r\n", "Europe/Zurich", ms(2025, 1, 20),
         ms(2025, 1, 21), true},
        {"DTSTART:20250120\r\n", "Europe/Zurich", ms(2025, 1, 20), std::nullopt, true},
        {"DTSTART;VALUE=DATE-TIME:20250120T103000\r\n", "UTC", ms(2025, 1, 20, 10, 30), std::nullopt, false},
        {"DTSTART;TZID=Europe/Zurich:20250120T100000\r\nDTEND;TZID=Europe/Zurich:20250120T113000\r\n", "UTC",
         ms(2025, 1, 20, 9), ms(2025, 1, 20, 10, 30), false},
        {"DTSTART;TZID=\"America/New_York\":20250120T100000\r\n", "Europe/Zurich", ms(2025, 1, 20, 15),
         std::nullopt, false},
        {"DTSTART:20250120T100000Z\r\n", "Europe/Zurich", ms(2025, 1, 20, 10), std::nullopt, false},
        {"DTSTART:20250120T100000\r\n", "Europe/Zurich", ms(2025, 1, 20, 9), std::nullopt,
         false},  // local zone
        {"DTSTART:20250120T100000\r\n", "UTC", ms(2025, 1, 20, 10), std::nullopt, false},
        // The end may name another zone than the start.
        {"DTSTART:20250120T100000Z\r\nDTEND;TZID=Europe/Zurich:20250120T120000\r\n", "UTC",
         ms(2025, 1, 20, 10), ms(2025, 1, 20, 11), false},
        // No usable end: equal, earlier, unreadable.
        {"DTSTART:20250120T100000Z\r\nDTEND:20250120T100000Z\r\n", "UTC", ms(2025, 1, 20, 10), std::nullopt,
         false},
        {"DTSTART:20250120T100000Z\r\nDTEND:20250120T090000Z\r\n", "UTC", ms(2025, 1, 20, 10), std::nullopt,
         false},
        {"DTSTART:20250120T100000Z\r\nDTEND:morgen\r\n", "UTC", ms(2025, 1, 20, 10), std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto rows = rows_of(feed("BEGIN:VEVENT\r\n" + std::string(c.lines) + "END:VEVENT\r\n"), c.zone);
        ASSERT_EQ(rows.size(), 1u) << c.lines;
        EXPECT_EQ(rows[0].start, c.start) << c.lines;
        EXPECT_EQ(rows[0].end, c.end) << c.lines;
        EXPECT_EQ(rows[0].allDay, c.all_day) << c.lines;
    }
    // The same TZID line on a recurring event: 10:00 Zurich, in winter and after the spring change.
    auto rec = rows_of(feed("BEGIN:VEVENT\r\nDTSTART;TZID=Europe/Zurich:20250120T100000\r\n"
                            "DTEND;TZID=Europe/Zurich:20250120T110000\r\n"
                            "RRULE:FREQ=WEEKLY;INTERVAL=10\r\nEND:VEVENT\r\n"),
                       "UTC", kFamily, ms(2025, 3, 20));
    // With now at 20 March the window runs from 19 March 12:00 to 4 May 00:00; ten weeks after 20
    // January is 31 March, the only occurrence inside, and after the spring change 10:00 Zurich is
    // UTC+2, so 08:00 UTC.
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].start, ms(2025, 3, 31, 8));
    EXPECT_EQ(rec[0].end, ms(2025, 3, 31, 9));
}

TEST(AgendaRows, TheWindowRunsFromTwelveHoursAgoToTheHorizon) {
    struct Case {
        std::int64_t start;
        bool shown;
    };
    // Thirteen hours back is out, twelve hours back is the first instant in, the horizon itself is
    // in, and one second past it is out.
    const Case cases[] = {
        {kNow - 13 * 3'600'000LL, false},         {kNow - 12 * 3'600'000LL, true},
        {kNow - 11 * 3'600'000LL, true},          {kNow + 45 * 86'400'000LL, true},
        {kNow + 45 * 86'400'000LL + 1000, false},
    };
    for (const Case& c : cases) {
        // Turns the start back into a UTC date-time value; plain division and remainder split days
        // and seconds correctly only because every start here is after the epoch.
        const std::int64_t s = c.start / 1000;
        const std::int64_t day = s / 86400, tod = s % 86400;
        const CivilDate d = civil_from_days(day);
        char value[32];
        // Formats the value as YYYYMMDDTHHMMSSZ, the form the feed's DTSTART expects.
        std::snprintf(value, sizeof value, "%04d%02d%02dT%02d%02d%02dZ", d.year, d.month, d.day,
                      int(tod / 3600), int(tod / 60 % 60), int(tod % 60));
        // A long event that began before the window is not shown even while it lasts.
        auto rows = rows_of(feed(std::string("BEGIN:VEVENT\r\nDTSTART:") + value +
                                 "\r\nDTEND:20300101T000000Z\r\nEND:VEVENT\r\n"));
        EXPECT_EQ(rows.size(), c.shown ? 1u : 0u) << value;
    }
}

TEST(AgendaRows, RecurringEventsAreExpandedInsideTheWindow) {
    auto daily =
        rows_of(feed("BEGIN:VEVENT\r\nDTSTART:20240101T080000Z\r\nDTEND:20240101T083000Z\r\n"
                     "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"));
    // 15 January 08:00 lies inside the window (from 00:00), 1 March 08:00 before its end (12:00).
    ASSERT_EQ(daily.size(), 46u);
    EXPECT_EQ(daily.front().start, ms(2025, 1, 15, 8));
    EXPECT_EQ(daily.back().start, ms(2025, 3, 1, 8));
    // Each occurrence keeps the series' 30-minute length from DTEND minus DTSTART.
    EXPECT_EQ(daily.front().end, ms(2025, 1, 15, 8, 30));

    auto hourly =
        rows_of(feed("BEGIN:VEVENT\r\nDTSTART:20250101T000000Z\r\nRRULE:FREQ=HOURLY\r\nEND:VEVENT\r\n"));
    // The window would hold 1081 hourly starts, yet 366 rows come back, beginning at the window's
    // first instant.
    ASSERT_EQ(hourly.size(), 366u);
    EXPECT_EQ(hourly.front().start, ms(2025, 1, 15));

    // All-day recurrences stay all-day and at midnight UTC; EXDATE lists with their own zone.
    auto days =
        rows_of(feed("BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20250113\r\nDTEND;VALUE=DATE:20250114\r\n"
                     "RRULE:FREQ=DAILY;COUNT=6\r\nEXDATE;VALUE=DATE:20250116,20250117\r\n"
                     "END:VEVENT\r\n"
                     "BEGIN:VEVENT\r\nDTSTART;TZID=Europe/Zurich:20250116T090000\r\n"
                     "RRULE:FREQ=DAILY;COUNT=3\r\nEXDATE;TZID=Europe/Zurich:20250117T090000\r\n"
                     "END:VEVENT\r\n"));
    // First series: 13 to 18 January, the 13th and 14th before the window, the 16th and 17th
    // excluded, leaving the 15th and 18th at midnight. Second: 09:00 Zurich is 08:00 UTC, the 17th
    // excluded, leaving the 16th and 18th.
    EXPECT_EQ(starts(days), (std::vector<std::int64_t>{ms(2025, 1, 15), ms(2025, 1, 16, 8), ms(2025, 1, 18),
                                                       ms(2025, 1, 18, 8)}));
    EXPECT_TRUE(days[0].allDay);
    // The all-day occurrence keeps its one-day length, ending at the next midnight.
    EXPECT_EQ(days[0].end, ms(2025, 1, 16));
    EXPECT_FALSE(days[1].allDay);
}

TEST(AgendaRows, AnOverrideReplacesItsOccurrence) {
    const std::string master =
        "BEGIN:VEVENT\r\nUID:team@example.org\r\nSUMMARY:Team\r\n"
        "DTSTART;TZID=Europe/Zurich:20250106T090000\r\nDTEND;TZID=Europe/Zurich:20250106T100000\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=6\r\nEND:VEVENT\r\n";
    auto rows = rows_of(feed(master +
                             // Moved to the afternoon.
                             "BEGIN:VEVENT\r\nUID:team@example.org\r\nSUMMARY:Team (verschoben)\r\n"
                             "RECURRENCE-ID;TZID=Europe/Zurich:20250120T090000\r\n"
                             "DTSTART;TZID=Europe/Zurich:20250120T140000\r\nEND:VEVENT\r\n"
                             // Moved out of the window: the original is gone all the same.
                             "BEGIN:VEVENT\r\nUID:team@example.org\r\n"
                             "RECURRENCE-ID:20250127T080000Z\r\nDTSTART:20250501T080000Z\r\nEND:VEVENT\r\n"
                             // An override of another series stands alone.
                             "BEGIN:VEVENT\r\nUID:other\r\nSUMMARY:Fremd\r\n"
                             "RECURRENCE-ID:20250203T080000Z\r\nDTSTART:20250203T120000Z\r\nEND:VEVENT\r\n"));
    std::vector<std::string> titles;
    for (const auto& r : rows) titles.push_back(r.title);
    // The master falls on 6, 13, 20 and 27 January and 3 and 10 February at 08:00 UTC; the first
    // two lie before the window. The 20th becomes 14:00 Zurich, 13:00 UTC, and the 27th
    // disappears. RECURRENCE-ID matches by instant, whether written with a TZID or in Z form. The
    // other UID's override stays at 3 February 12:00, after the master's 08:00.
    EXPECT_EQ(starts(rows), (std::vector<std::int64_t>{ms(2025, 1, 20, 13), ms(2025, 2, 3, 8),
                                                       ms(2025, 2, 3, 12), ms(2025, 2, 10, 8)}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Team (verschoben)", "Team", "Fremd", "Team"}));
}

TEST(AgendaRows, WhatIsSkippedSilently) {
    const std::string text = feed(
        // An alarm's lines never stand for the event's own.
        "BEGIN:VEVENT\r\nSUMMARY:Zahnarzt\r\nDTSTART:20250116T100000Z\r\n"
        "BEGIN:VALARM\r\nSUMMARY:Erinnerung\r\nDTSTART:20000101T000000Z\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:kein Start\r\nDTEND:20250116T100000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Start kaputt\r\nDTSTART:2025-01-16\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Regel "
        "kaputt\r\nDTSTART:20250116T100000Z\r\nRRULE:FREQ=SOMETIMES\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Regel ohne Start\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n");
    // Appended after END:VCALENDAR and lacking END:VEVENT, this event is dropped; so are the event
    // without DTSTART, the one with an unreadable start, the one whose FREQ is unknown (not even
    // one occurrence), and the rule without a start.
    auto rows = rows_of(text + "BEGIN:VEVENT\r\nSUMMARY:offen\r\nDTSTART:20250116T110000Z\r\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Zahnarzt");
    EXPECT_EQ(rows[0].start, ms(2025, 1, 16, 10));
    // Text that is no calendar, and empty text, give no rows and no error.
    EXPECT_TRUE(rows_of("<html><body>Kein Kalender</body></html>").empty());
    EXPECT_TRUE(rows_of("").empty());
}

TEST(AgendaRows, SortIsStableAcrossSubscriptions) {
    const std::string a = feed(
        "BEGIN:VEVENT\r\nSUMMARY:A2\r\nDTSTART:20250117T100000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:A1\r\nDTSTART:20250116T100000Z\r\nEND:VEVENT\r\n");
    const std::string b = feed(
        "BEGIN:VEVENT\r\nSUMMARY:B1\r\nDTSTART:20250116T100000Z\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:B0\r\nDTSTART;VALUE=DATE:20250116\r\nEND:VEVENT\r\n");
    std::vector<CalendarEventRow> rows;
    // A default-constructed Zone is used as UTC here.
    const Zone utc;
    add_feed_rows(a, kFamily, agenda_window(kNow, 45), utc, rows);
    add_feed_rows(b, kWork, agenda_window(kNow, 45), utc, rows);
    sort_rows(rows);
    std::vector<std::string> order;
    for (const auto& r : rows) order.push_back(r.title + "@" + r.calendar);
    // B0 is all-day at midnight, first; A1 and B1 share 16 January 10:00 and keep the order they
    // were added in, Familie before Arbeit.
    EXPECT_EQ(order, (std::vector<std::string>{"B0@Arbeit", "A1@Familie", "B1@Arbeit", "A2@Familie"}));
}

TEST(AgendaDates, ParseIcalDateReadsEveryTimeAsUtc) {
    struct Case {
        std::string_view value;
        bool date_only;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {"20250105", false, ms(2025, 1, 5)},
        {"20250105", true, ms(2025, 1, 5)},
        {"20250105T103000", false, ms(2025, 1, 5, 10, 30)},
        {"20250105T103000Z", false, ms(2025, 1, 5, 10, 30)},
        {"20250105T103000", true, std::nullopt},
        {"20250105T1030", false, std::nullopt},
        {"19600101T000000Z", false, ms(1960, 1, 1)},
    };
    // Date-times without Z read as UTC here, a DATE-only request rejects a date-time, a missing
    // seconds field fails, and a 1960 date comes out negative.
    for (const Case& c : cases) EXPECT_EQ(parse_ical_date(c.value, c.date_only), c.want) << c.value;
}
