// iCalendar time values, the civil calendar and reading wall-clock times in a zone (DST in Zurich).
#include <gtest/gtest.h>

#include <chrono>

#include "core/calendar_time.h"

using namespace core::cal;

namespace {

// Seconds since the epoch of a UTC date and time, through the standard library's own calendar.
std::int64_t utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    using namespace std::chrono;
    // Unlike the millisecond helper in the agenda tests, this returns seconds, the unit of the
    // time functions tested here.
    return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count() * 86400LL + hh * 3600 + mm * 60 +
           ss;
}

// Dereferences unchecked, so the zone database must hold Europe/Zurich.
Zone zurich() {
    return *Zone::named("Europe/Zurich");
}

}  // namespace

TEST(CivilCalendar, AgreesWithTheStandardLibraryAcrossCenturies) {
    using namespace std::chrono;
    // Steps of 997 days over about 2190 years either side of the epoch, checking the civil date,
    // its round trip back to days, and the weekday against the standard library.
    for (std::int64_t d = -800'000; d <= 800'000; d += 997) {
        const year_month_day ymd{sys_days{days{d}}};
        const CivilDate c = civil_from_days(d);
        ASSERT_EQ(c.year, int(ymd.year())) << d;
        ASSERT_EQ(c.month, int(unsigned(ymd.month()))) << d;
        ASSERT_EQ(c.day, int(unsigned(ymd.day()))) << d;
        ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d);
        // Weekdays count from Monday as 0, one less than the ISO encoding of 1 to 7.
        ASSERT_EQ(weekday_from_days(d), int(weekday{sys_days{days{d}}}.iso_encoding()) - 1) << d;
    }
    // The leap-year rule in full: 2024 and 2000 are leap years, 1900 as a century not divisible by
    // 400 is not.
    EXPECT_EQ(days_in_month(2024, 2), 29);
    EXPECT_EQ(days_in_month(1900, 2), 28);
    EXPECT_EQ(days_in_month(2000, 2), 29);
}

TEST(IcalTimeValue, ParsesDatesAndDateTimesStrictly) {
    struct Case {
        std::string_view value;
        bool date_only;
        std::optional<std::int64_t> local;
        bool utc, is_date;
    };
    // local holds the wall-clock time in seconds as if it were UTC; utc marks a trailing Z and
    // is_date an eight-digit DATE. Nonexistent dates such as 29 February 2023, hour 24, second 60,
    // extra characters, lower-case t, leading spaces, dashes and empty text all fail.
    const Case cases[] = {
        {"20250105", false, utc(2025, 1, 5), false, true},
        {"20250105", true, utc(2025, 1, 5), false, true},
        {"20250105T103000", false, utc(2025, 1, 5, 10, 30), false, false},
        {"20250105T103000Z", false, utc(2025, 1, 5, 10, 30), true, false},
        {"19690720T201756Z", false, utc(1969, 7, 20, 20, 17, 56), true, false},
        {"20240229", false, utc(2024, 2, 29), false, true},
        {"20250105T103000", true, std::nullopt, false, false},  // DATE wanted
        {"20230229", false, std::nullopt, false, false},
        {"20251301", false, std::nullopt, false, false},
        {"20250105T240000", false, std::nullopt, false, false},
        {"20250105T103060", false, std::nullopt, false, false},
        {"20250105T103000ZZ", false, std::nullopt, false, false},
        {"20250105t103000", false, std::nullopt, false, false},
        {" 20250105", false, std::nullopt, false, false},
        {"2025-01-05", false, std::nullopt, false, false},
        {"", false, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        auto t = parse_ical_time(c.value, c.date_only);
        ASSERT_EQ(t.has_value(), c.local.has_value()) << c.value;
        if (!t) continue;
        EXPECT_EQ(t->local, *c.local) << c.value;
        EXPECT_EQ(t->utc, c.utc) << c.value;
        EXPECT_EQ(t->date_only, c.is_date) << c.value;
    }
}

TEST(ZoneRules, ZurichGapTakesTheOffsetBeforeAndAmbiguousTimesTheFirst) {
    const Zone z = zurich();
    struct Case {
        std::int64_t local;
        std::int64_t want;
        const char* what;
    };
    // On 30 March 02:30 does not exist and takes the winter offset +1, giving 01:30 UTC; on 26
    // October 02:30 occurs twice and the summer reading +2 wins, giving 00:30 UTC.
    const Case cases[] = {
        {utc(2025, 1, 15, 10), utc(2025, 1, 15, 9), "winter, UTC+1"},
        {utc(2025, 7, 15, 10), utc(2025, 7, 15, 8), "summer, UTC+2"},
        {utc(2025, 3, 30, 1, 59, 59), utc(2025, 3, 30, 0, 59, 59), "just before the gap"},
        {utc(2025, 3, 30, 2, 30), utc(2025, 3, 30, 1, 30), "inside the gap: offset before it"},
        {utc(2025, 3, 30, 3, 0), utc(2025, 3, 30, 1, 0), "after the gap"},
        {utc(2025, 10, 26, 2, 30), utc(2025, 10, 26, 0, 30), "ambiguous: the first, summer time"},
        {utc(2025, 10, 26, 3, 0), utc(2025, 10, 26, 2, 0), "after the overlap"},
    };
    for (const Case& c : cases) EXPECT_EQ(z.to_unix(c.local), c.want) << c.what;
    // The span cache must not leak one span's offset into the next, in either direction.
    EXPECT_EQ(z.to_local(utc(2025, 7, 1)), utc(2025, 7, 1, 2));
    EXPECT_EQ(z.to_local(utc(2025, 12, 1)), utc(2025, 12, 1, 1));
    EXPECT_EQ(z.to_unix(utc(2025, 7, 1, 12)), utc(2025, 7, 1, 10));
    EXPECT_EQ(z.to_unix(utc(2025, 12, 1, 12)), utc(2025, 12, 1, 11));
}

TEST(ZoneRules, NamesAndTheOneTimeRule) {
    // An unknown name gives an empty result, whereas local_zone_named falls back to UTC.
    EXPECT_FALSE(Zone::named("Mars/Olympus_Mons"));
    EXPECT_TRUE(Zone::named("UTC")->is_utc());
    EXPECT_EQ(local_zone_named("Europe/Zurich").name(), "Europe/Zurich");
    EXPECT_TRUE(local_zone_named("no such zone").is_utc());

    // Zurich is the local zone that floating times and unknown TZIDs fall back to.
    ZoneCache zones(zurich());
    struct Case {
        std::string_view value, tzid;
        bool date_only;
        std::int64_t want;
        const char* what;
    };
    const Case cases[] = {
        {"20250115T100000Z", "", false, utc(2025, 1, 15, 10), "Z is UTC"},
        {"20250115T100000Z", "America/New_York", false, utc(2025, 1, 15, 10), "Z wins over a TZID"},
        {"20250115T100000", "America/New_York", false, utc(2025, 1, 15, 15), "TZID"},
        {"20250115T100000", "", false, utc(2025, 1, 15, 9), "floating: the local zone"},
        {"20250115T100000", "W. Europe Standard Time", false, utc(2025, 1, 15, 9),
         "unknown TZID: local zone"},
        {"20250115", "America/New_York", true, utc(2025, 1, 15), "a DATE is midnight UTC"},
    };
    for (const Case& c : cases) {
        auto t = resolve_time(c.value, c.tzid, c.date_only, zones);
        ASSERT_TRUE(t) << c.what;
        // instant() is seconds since the epoch; a DATE ignores its TZID and stays midnight UTC.
        EXPECT_EQ(t->instant(), c.want) << c.what;
    }
}
