// Zones past their files' last transition (the footer's POSIX rule) and Windows zone names.
#include <gtest/gtest.h>

#include "core/calendar_time.h"
#include "core/calendar_zone_rule.h"

namespace {

using namespace core::cal;

// Builds a zone-free wall-clock value from a civil date: the day count times kSecondsPerDay, plus
// hours and minutes, so wall(2040, 7, 1, 10, 30) adds 37800 seconds to that day's start.
LocalSeconds wall(int y, int m, int d, int hh, int mm = 0) {
    return days_from_civil(y, m, d) * kSecondsPerDay + hh * 3600 + mm * 60;
}

// Expected offsets are seconds east of UTC, while POSIX text counts west, so "EST5" gives -18000
// and "CET-1" gives 3600; in the Dublin rule the daylight offset, 0, lies below the standard one.
TEST(PosixZoneRule, ParsesTheFooterForms) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t std_offset, dst_offset;
        bool has_dst;
    };
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", true, 3600, 7200, true},
        {"EST5EDT,M3.2.0,M11.1.0", true, -18000, -14400, true},
        {"<-03>3", true, -10800, 0, false},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", true, 3600, 0, true},  // Dublin: "daylight" time in winter
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", true, 37800, 39600, true},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", true, -7200, -3600, true},
        {"JST-9", true, 32400, 0, false},
        {"EST5EDT", false, 0, 0, false},  // daylight time without rules: unknown
        {"CET-1CEST,M13.5.0,M10.5.0", false, 0, 0, false},
        {"CET-1CEST,M3.5.0", false, 0, 0, false},
        {"", false, 0, 0, false},
        {"X-1", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto r = parse_posix_tz(c.text);
        // ASSERT stops the whole test at the first case whose success flag differs, so the field
        // checks below only run on agreeing cases.
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (!r) continue;
        EXPECT_EQ(r->std_offset, c.std_offset) << c.text;
        EXPECT_EQ(r->has_dst, c.has_dst) << c.text;
        // The daylight offset is compared only where the case expects daylight time, since a rule
        // without it carries no value worth checking there.
        if (c.has_dst) EXPECT_EQ(r->dst_offset, c.dst_offset) << c.text;
    }
    // A header without a version digit counts as version 1, which carries no footer, so no rule
    // comes back.
    EXPECT_FALSE(tzif_footer_rule("TZif\0" "abc\nCET-1\n"));  // version 1: no footer
    EXPECT_EQ(tzif_footer_rule(std::string_view("TZif2...\nCET-1CEST,M3.5.0,M10.5.0/3\n"))->dst_offset, 7200);
    // A version-2 header followed by an empty footer line also yields no rule.
    EXPECT_FALSE(tzif_footer_rule("TZif2...\n\n"));
}

// Dates after 2037 lie beyond the files' stored transitions, so the offsets must come from the
// footer rule; at − local is the negated UTC offset, e.g. Zurich in July 2040 is UTC+2, so 10:00
// local is 08:00 UTC and the difference is −7200.
TEST(Zone, KeepsDaylightSavingTimeAfter2037) {
    struct Case {
        const char* zone;
        LocalSeconds local;
        std::int64_t utc_hour_offset_seconds;  // instant − local
    };
    const Case cases[] = {
        {"Europe/Zurich", wall(2040, 7, 1, 10), -7200},
        {"Europe/Zurich", wall(2040, 1, 15, 10), -3600},
        {"Europe/Zurich", wall(2099, 8, 15, 12), -7200},
        {"America/New_York", wall(2045, 7, 4, 12), 4 * 3600},
        {"America/New_York", wall(2045, 12, 24, 12), 5 * 3600},
        {"Australia/Sydney", wall(2040, 1, 15, 10), -11 * 3600},
        {"Australia/Sydney", wall(2040, 7, 15, 10), -10 * 3600},
        {"Asia/Tokyo", wall(2050, 7, 1, 9), -9 * 3600},
        // The gap of 25 March 2040 in Zurich: the offset before it; 28 October: the first 02:30.
        {"Europe/Zurich", wall(2040, 3, 25, 2, 30), -3600},
        {"Europe/Zurich", wall(2040, 10, 28, 2, 30), -7200},
        {"Europe/Zurich", wall(2040, 10, 28, 3, 0), -3600},
        // Before the files' end the database speaks, as before.
        {"Europe/Zurich", wall(2030, 7, 1, 10), -7200},
    };
    for (const Case& c : cases) {
        auto z = Zone::named(c.zone);
        ASSERT_TRUE(z) << c.zone;
        const UnixSeconds at = z->to_unix(c.local);
        EXPECT_EQ(at - c.local, c.utc_hour_offset_seconds) << c.zone << " " << c.local;
        // The gap time is not round-tripped: it maps to 01:30 UTC, which reads back as 03:30
        // summer time, not the nonexistent 02:30.
        if (c.local != wall(2040, 3, 25, 2, 30)) EXPECT_EQ(z->to_local(at), c.local) << c.zone << " " << c.local;
    }
}

// for_tzid accepts IANA names as they stand and Windows names through the mapping; a name neither
// knows falls back to the zone the cache was built with, here Europe/Zurich.
TEST(ZoneCache, MapsWindowsZoneNamesToIana) {
    EXPECT_EQ(iana_for_windows_zone("Pacific Standard Time"), "America/Los_Angeles");
    EXPECT_EQ(iana_for_windows_zone("W. Europe Standard Time"), "Europe/Berlin");
    EXPECT_EQ(iana_for_windows_zone("Nowhere Standard Time"), std::nullopt);
    ZoneCache zones(*Zone::named("Europe/Zurich"));
    EXPECT_EQ(zones.for_tzid("Pacific Standard Time").name(), "America/Los_Angeles");
    EXPECT_EQ(zones.for_tzid("Tokyo Standard Time").name(), "Asia/Tokyo");
    EXPECT_EQ(zones.for_tzid("Custom/Zone").name(), "Europe/Zurich");
    EXPECT_EQ(zones.for_tzid("Europe/London").name(), "Europe/London");
}

}  // namespace
