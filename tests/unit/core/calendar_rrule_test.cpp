// The recurrence expander: RFC 5545's own examples, daylight saving in Zurich, exclusions and
// limits, and the bounded walk on hostile rules.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/calendar_rrule.h"

using namespace core::cal;

namespace {

// A fresh ZoneCache seeded with Zone{} is used on each call. The result is dereferenced unchecked,
// so every caller passes a value that resolves. Zone{} serves as UTC throughout these tests: its
// output is tagged "Z" below.
ZonedTime zoned(std::string_view value, std::string_view tz) {
    ZoneCache zones(Zone{});
    return *resolve_time(value, tz, false, zones);
}

// floor_div rounds toward minus infinity, so times before 1970 keep a time of day in 0..86399.
// Example: local second -1 gives day -1 and tod 86399, which formats as 19691231T235959 when read
// as UTC.
std::string local_text(std::int64_t ms, const Zone& z) {
    const LocalSeconds l = z.to_local(floor_div(ms, 1000));
    const std::int64_t day = floor_div(l, kSecondsPerDay);
    const std::int64_t tod = l - day * kSecondsPerDay;
    const CivilDate c = civil_from_days(day);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", c.year, c.month, c.day, int(tod / 3600),
                  int(tod / 60 % 60), int(tod % 60));
    return buf;
}

std::int64_t ms_of(std::string_view value, std::string_view tz) {
    // Epoch milliseconds of a wall-clock text in zone tz; the examples pass "Z" texts with an
    // empty zone.
    return zoned(value, tz).instant() * 1000;
}

// Occurrences from DTSTART on (window: DTSTART to `years` later) as wall-clock texts in the zone.
std::vector<std::string> occurrences(std::string_view dtstart, std::string_view tz, std::string_view rule,
                                     std::vector<UnixSeconds> excluded = {}, int years = 10) {
    // A rule that does not parse becomes a test failure and an empty list, so the comparison that
    // follows fails too and names the rule.
    auto r = parse_rrule(rule);
    EXPECT_TRUE(r) << rule << ": " << r.error();
    if (!r) return {};
    const ZonedTime start = zoned(dtstart, tz);
    // The exclusions are moved into the Recurrence; callers pass them as UnixSeconds instants, not
    // as texts.
    Recurrence rec{*r, start, std::move(excluded), {}};
    const std::int64_t begin = start.instant() * 1000;
    // The window runs from DTSTART to years * 366 days later, with at most 366 occurrences. The LL
    // makes the product 64-bit from the first multiplication: 10 * 366 * 86,400,000 is
    // 316,224,000,000, far beyond int.
    const ExpandLimits limits{begin, begin + years * 366LL * 86'400'000, 366, nullptr};
    std::vector<std::string> out;
    // Results are printed in the DTSTART's own zone, so each expectation is a wall-clock time
    // whatever offset applies that day.
    for (std::int64_t ms : expand(rec, limits)) out.push_back(local_text(ms, start.zone));
    return out;
}

// "19970902T09" style shorthand: every wanted time is a date plus the DTSTART's time of day.
std::vector<std::string> at(std::string_view time, std::initializer_list<std::string_view> dates) {
    std::vector<std::string> out;
    for (auto d : dates) out.push_back(std::string(d) + "T" + std::string(time));
    return out;
}

// The standard's recurrence examples are written for US Eastern time. Several series therefore
// cross the end of daylight saving on 26 October 1997.
constexpr std::string_view kNY = "America/New_York";

}  // namespace

TEST(RecurrenceRfcExamples, MatchTheStandard) {
    struct Case {
        std::string_view dtstart, rule;
        std::vector<std::string> want;
        bool complete;  // the rule ends: the whole list; else its first entries
    };
    const std::string t9 = "090000";
    // DTSTART 2 September 1997 is a Tuesday, not a Friday the 13th, and the FR;BYMONTHDAY=13 row
    // starts at 13 February 1998, so a DTSTART outside the rule is not emitted. The two WKST rows
    // differ only in week start and give 10 versus 17 August.
    const Case cases[] = {
        {"19970902T090000", "FREQ=DAILY;COUNT=10",
         at(t9, {"19970902", "19970903", "19970904", "19970905", "19970906", "19970907", "19970908",
                 "19970909", "19970910", "19970911"}),
         true},
        {"19970902T090000", "FREQ=DAILY;INTERVAL=10;COUNT=5",
         at(t9, {"19970902", "19970912", "19970922", "19971002", "19971012"}), true},
        // Wall-clock time holds across the end of daylight saving (26 Oct 1997).
        {"19970902T090000", "FREQ=WEEKLY;COUNT=10",
         at(t9, {"19970902", "19970909", "19970916", "19970923", "19970930", "19971007", "19971014",
                 "19971021", "19971028", "19971104"}),
         true},
        {"19970902T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=8;WKST=SU;BYDAY=TU,TH",
         at(t9,
            {"19970902", "19970904", "19970916", "19970918", "19970930", "19971002", "19971014", "19971016"}),
         true},
        {"19970901T090000", "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR",
         at(t9, {"19970901", "19970903", "19970905", "19970915", "19970917", "19970919", "19970929",
                 "19971001", "19971003", "19971013", "19971015", "19971017", "19971027", "19971029",
                 "19971031", "19971110", "19971112", "19971114", "19971124", "19971126", "19971128",
                 "19971208", "19971210", "19971212", "19971222"}),
         true},
        {"19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR",
         at(t9, {"19970905", "19971003", "19971107", "19971205", "19980102", "19980206", "19980306",
                 "19980403", "19980501", "19980605"}),
         true},
        {"19970907T090000", "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU",
         at(t9, {"19970907", "19970928", "19971102", "19971130", "19980104", "19980125", "19980301",
                 "19980329", "19980503", "19980531"}),
         true},
        {"19970922T090000", "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO",
         at(t9, {"19970922", "19971020", "19971117", "19971222", "19980119", "19980216"}), true},
        {"19970928T090000", "FREQ=MONTHLY;BYMONTHDAY=-3",
         at(t9, {"19970928", "19971029", "19971128", "19971229", "19980129", "19980226"}), false},
        {"19970930T090000", "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1",
         at(t9, {"19970930", "19971001", "19971031", "19971101", "19971130", "19971201", "19971231",
                 "19980101", "19980131", "19980201"}),
         true},
        {"19970910T090000", "FREQ=MONTHLY;INTERVAL=18;COUNT=10;BYMONTHDAY=10,11,12,13,14,15",
         at(t9, {"19970910", "19970911", "19970912", "19970913", "19970914", "19970915", "19990310",
                 "19990311", "19990312", "19990313"}),
         true},
        {"19970902T090000", "FREQ=MONTHLY;INTERVAL=2;BYDAY=TU",
         at(t9, {"19970902", "19970909", "19970916", "19970923", "19970930", "19971104", "19971111",
                 "19971118", "19971125", "19980106"}),
         false},
        {"19970310T090000", "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3",
         at(t9, {"19970310", "19990110", "19990210", "19990310", "20010110", "20010210", "20010310",
                 "20030110", "20030210", "20030310"}),
         true},
        {"19970101T090000", "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200",
         at(t9, {"19970101", "19970410", "19970719", "20000101", "20000409", "20000718", "20030101",
                 "20030410", "20030719", "20060101"}),
         true},
        {"19970519T090000", "FREQ=YEARLY;BYDAY=20MO", at(t9, {"19970519", "19980518", "19990517"}), false},
        {"19970512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", at(t9, {"19970512", "19980511", "19990517"}),
         false},
        {"19970313T090000", "FREQ=YEARLY;BYMONTH=3;BYDAY=TH",
         at(t9,
            {"19970313", "19970320", "19970327", "19980305", "19980312", "19980319", "19980326", "19990304"}),
         false},
        {"19970902T090000", "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
         at(t9, {"19980213", "19980313", "19981113", "19990813", "20001013"}), false},
        {"19970913T090000", "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13",
         at(t9, {"19970913", "19971011", "19971108", "19971213", "19980110", "19980207", "19980307"}), false},
        {"19961105T090000", "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
         at(t9, {"19961105", "20001107", "20041102"}), false},
        {"19970904T090000", "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3",
         at(t9, {"19970904", "19971007", "19971106"}), true},
        {"19970929T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
         at(t9, {"19970929", "19971030", "19971127", "19971230", "19980129", "19980226", "19980330"}), false},
        {"19970902T090000",
         "FREQ=MINUTELY;INTERVAL=15;COUNT=6",
         {"19970902T090000", "19970902T091500", "19970902T093000", "19970902T094500", "19970902T100000",
          "19970902T101500"},
         true},
        {"19970902T090000",
         "FREQ=MINUTELY;INTERVAL=90;COUNT=4",
         {"19970902T090000", "19970902T103000", "19970902T120000", "19970902T133000"},
         true},
        {"19970902T090000",
         "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16",
         {"19970902T090000", "19970902T092000", "19970902T094000", "19970902T100000"},
         false},
        {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO",
         at(t9, {"19970805", "19970810", "19970819", "19970824"}), true},
        {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU",
         at(t9, {"19970805", "19970817", "19970819", "19970831"}), true},
        // Days that do not exist in a month are skipped, not moved.
        {"20070115T090000", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5",
         at(t9, {"20070115", "20070130", "20070215", "20070315", "20070330"}), true},
    };
    // Every row expands in New York with the default ten-year window and the cap of 366.
    for (const Case& c : cases) {
        auto got = occurrences(c.dtstart, kNY, c.rule);
        // Only longer results are trimmed. A rule that stops early still fails the comparison.
        if (!c.complete && got.size() > c.want.size()) got.resize(c.want.size());
        EXPECT_EQ(got, c.want) << c.rule;
    }
}

TEST(RecurrenceRfcExamples, LongerSeries) {
    auto daily = occurrences("19970902T090000", kNY, "FREQ=DAILY;UNTIL=19971224T000000Z");
    // 2 September to 23 December is 29 + 31 + 30 + 23 = 113 days. UNTIL 19971224T000000Z is 19:00
    // on 23 December in New York, so 09:00 on the 24th lies past it.
    ASSERT_EQ(daily.size(), 113u);
    EXPECT_EQ(daily.back(), "19971223T090000");
    // Every day in January for three years, written two ways.
    for (auto rule : {"FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA",
                      "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1"}) {
        auto jan = occurrences("19980101T090000", kNY, rule);
        // Three Januaries of 31 days give 93, and index 31 is 1 January 1999. UNTIL 14:00Z on 31
        // January 2000 is exactly 09:00 EST, so an occurrence equal to UNTIL is included.
        ASSERT_EQ(jan.size(), 93u) << rule;
        EXPECT_EQ(jan[31], "19990101T090000") << rule;
        EXPECT_EQ(jan.back(), "20000131T090000") << rule;
    }
    // Every 20 minutes from 9:00 to 16:40, as a daily rule: 24 a day.
    auto slots =
        occurrences("19970902T090000", kNY, "FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40");
    // 8 hours times 3 minutes gives 24 slots a day, so slot 23 is 16:40 and slot 24 is 09:00 the
    // next day.
    ASSERT_GE(slots.size(), 25u);
    EXPECT_EQ(slots[23], "19970902T164000");
    EXPECT_EQ(slots[24], "19970903T090000");
}

TEST(RecurrenceZones, ZurichKeepsTheWallClockThroughBothChanges) {
    // Each series expands in Zurich and is printed in UTC, so every offset change shows up as a
    // shifted UTC hour.
    auto run = [&](std::string_view dtstart, std::string_view rule, int n) {
        Recurrence rec{*parse_rrule(rule), zoned(dtstart, "Europe/Zurich"), {}, {}};
        const std::int64_t begin = rec.start.instant() * 1000;
        auto got = expand(rec, {begin, begin + 400LL * 86'400'000, static_cast<std::size_t>(n), nullptr});
        std::vector<std::string> utc;
        for (auto ms : got) utc.push_back(local_text(ms, Zone{}) + "Z");
        return utc;
    };
    // 10:00 local is 09:00Z under the +1 winter offset and 08:00Z under the +2 summer offset from
    // 30 March on.
    EXPECT_EQ(run("20250328T100000", "FREQ=DAILY", 4),
              (std::vector<std::string>{"20250328T090000Z", "20250329T090000Z", "20250330T080000Z",
                                        "20250331T080000Z"}));
    // 02:30 does not exist on 30 March: the offset before the gap; the next day is 02:30 again.
    EXPECT_EQ(run("20250329T023000", "FREQ=DAILY", 3),
              (std::vector<std::string>{"20250329T013000Z", "20250330T013000Z", "20250331T003000Z"}));
    // 02:30 happens twice on 26 October: the first; the next day is plain winter time.
    EXPECT_EQ(run("20251025T023000", "FREQ=DAILY", 3),
              (std::vector<std::string>{"20251025T003000Z", "20251026T003000Z", "20251027T013000Z"}));
    // Hourly through the night of the gap follows the wall clock too.
    EXPECT_EQ(run("20250330T010000", "FREQ=HOURLY;COUNT=3", 3),
              (std::vector<std::string>{"20250330T000000Z", "20250330T010000Z", "20250330T010000Z"}));
}

// Daily at 10:00 Zurich. A floating UNTIL at 10:00 on the 3rd includes that day, giving 3.
// 08:59:59Z is 09:59:59 local, one second short, giving 2. A DATE UNTIL covers the whole of the
// 3rd, giving 3.
TEST(RecurrenceLimits, UntilFormsExclusionsAndTheCap) {
    const std::string d = "20250101T100000";
    // A floating UNTIL is read in the DTSTART's zone; a DATE UNTIL includes that whole day.
    EXPECT_EQ(occurrences(d, "Europe/Zurich", "FREQ=DAILY;UNTIL=20250103T100000").size(), 3u);
    EXPECT_EQ(occurrences(d, "Europe/Zurich", "FREQ=DAILY;UNTIL=20250103T085959Z").size(), 2u);
    EXPECT_EQ(occurrences(d, "Europe/Zurich", "FREQ=DAILY;UNTIL=20250103").size(), 3u);
    // Excluded occurrences still count for COUNT.
    const std::vector<UnixSeconds> ex = {zoned("20250102T100000", "Europe/Zurich").instant(),
                                         zoned("20250109T100000", "Europe/Zurich").instant()};
    // COUNT=4 yields the 1st to the 4th of January, and excluding the 2nd leaves three. The
    // excluded 9th lies past the count and removes nothing.
    EXPECT_EQ(occurrences(d, "Europe/Zurich", "FREQ=DAILY;COUNT=4", ex),
              at("100000", {"20250101", "20250103", "20250104"}));
    // At most 366 in the window, counted from its start.
    Recurrence rec{*parse_rrule("FREQ=DAILY"), zoned("20000101T120000Z", ""), {}, {}};
    const std::int64_t begin = ms_of("20250101T000000Z", "");
    // DTSTART lies in 2000, but the cap of 366 counts from the window's start, so the first result
    // is 12:00Z on 1 January 2025, not an occurrence from 2000.
    auto got = expand(rec, {begin, begin + 800LL * 86'400'000, 366, nullptr});
    ASSERT_EQ(got.size(), 366u);
    EXPECT_EQ(got.front(), ms_of("20250101T120000Z", ""));
    // Window ends are included.
    auto edge = expand(rec, {ms_of("20250101T120000Z", ""), ms_of("20250103T120000Z", ""), 366, nullptr});
    EXPECT_EQ(edge.size(), 3u);
}

// Each series starts decades before the window and must reach it with the right phase. The yearly
// 29 February series hits 2024 and 2028, neither in the window. HOURLY;INTERVAL=7 with BYHOUR=3
// repeats every 168 hours, which is weekly. For the COUNT row, 10 January 2025 is day 20,098 after
// 1970, so occurrences 20,099 and 20,100 fall on the 10th and 11th and the count ends there.
TEST(RecurrenceLimits, JumpingToTheWindowKeepsThePhase) {
    struct Case {
        std::string_view dtstart, rule;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"19900103T080000Z", "FREQ=WEEKLY;INTERVAL=3", {"20250129T080000"}},
        {"19000101T080000Z",
         "FREQ=DAILY;INTERVAL=7",
         {"20250113T080000", "20250120T080000", "20250127T080000", "20250203T080000"}},
        {"19700131T000000Z", "FREQ=MONTHLY", {"20250131T000000"}},  // February has no 31st
        {"19720229T000000Z", "FREQ=YEARLY;INTERVAL=4", {}},         // next one in 2028
        {"20000101T000000Z",
         "FREQ=HOURLY;INTERVAL=7;BYHOUR=3",
         {"20250110T030000", "20250117T030000", "20250124T030000", "20250131T030000", "20250207T030000"}},
        // With COUNT, a rule of one occurrence per period still jumps: the count is exact.
        {"19700101T000000Z", "FREQ=DAILY;COUNT=20100", {"20250110T000000", "20250111T000000"}},
        {"19700101T000000Z", "FREQ=SECONDLY;COUNT=2000000000", {}},  // checked below
    };
    const std::int64_t begin = ms_of("20250110T000000Z", ""), end = ms_of("20250210T000000Z", "");
    for (const Case& c : cases) {
        Recurrence rec{*parse_rrule(c.rule), zoned(c.dtstart, ""), {}, {}};
        // Each row gets its own budget of 10,000, passed by pointer so expand can spend from it.
        std::size_t budget = 10'000;
        auto got = expand(rec, {begin, end, 366, &budget});
        std::vector<std::string> texts;
        for (auto ms : got) texts.push_back(local_text(ms, Zone{}));
        // The COUNT of 2,000,000,000 seconds outlasts the window, so the 366 cap fills from
        // 00:00:00 on 10 January.
        if (std::string_view(c.rule).starts_with("FREQ=SECONDLY")) {
            // 2e9 seconds from 1970 end in 2033: the window is full, from its first second on.
            ASSERT_EQ(texts.size(), 366u);
            EXPECT_EQ(texts.front(), "20250110T000000");
            continue;
        }
        EXPECT_EQ(texts, c.want) << c.rule;
    }
}

TEST(RecurrenceLimits, HostileRulesCostABoundedWalk) {
    // Every rule starts in 1970. The checks bound only the count and the window, not which
    // occurrences appear.
    const std::int64_t begin = ms_of("20250110T000000Z", ""), end = ms_of("20250224T000000Z", "");
    const std::string_view rules[] = {
        "FREQ=SECONDLY;INTERVAL=2;BYSECOND=1",          // never matches
        "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30",        // no such day
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30;COUNT=5",  // walked from DTSTART, never matches
        "FREQ=SECONDLY;BYHOUR=3;COUNT=999999999999",    // counted from DTSTART in 1970
        "FREQ=YEARLY;BYSETPOS=-1;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23;"
        "BYMINUTE=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,"
        "33,34,"
        "35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59;BYSECOND=0,1,2,3,4,5,6,7,"
        "8,9,"
        "10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,"
        "43,44,"
        "45,46,47,48,49,50,51,52,53,54,55,56,57,58,59",  // 31 million candidates a year
    };
    for (std::string_view rule : rules) {
        auto r = parse_rrule(rule);
        ASSERT_TRUE(r) << rule << ": " << r.error();
        Recurrence rec{*r, zoned("19700101T000000Z", ""), {}, {}};
        // The budget of 100,000 is far smaller than the seconds between 1970 and 2025, so the walk
        // must stop or skip instead of stepping second by second.
        std::size_t budget = 100'000;
        auto got = expand(rec, {begin, end, 366, &budget});
        EXPECT_LE(got.size(), 366u) << rule;
        for (auto ms : got) EXPECT_TRUE(ms >= begin && ms <= end) << rule;
    }
    // A rule that never matches costs a step per day below DAILY, not one per second.
    Recurrence rec{
        *parse_rrule("FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30"), zoned("20250101T000000Z", ""), {}, {}};
    std::size_t budget = 100'000;
    EXPECT_TRUE(expand(rec, {begin, end, 366, &budget}).empty());
    // The window ends about 54 days after DTSTART, some 4.7 million seconds. More than 99,000 left
    // means under 1,000 steps were spent, which matches a step per day rather than one per second.
    EXPECT_GT(budget, 99'000u);
}

TEST(RecurrenceRule, ParsesAndRefuses) {
    // Names and values match in any case. A trailing ";" and an unknown X- part are accepted.
    auto r = parse_rrule("freq=monthly;interval=2;byday=-1su,MO;bymonthday=1,-1;wkst=su;x-name=1;");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->freq, Frequency::monthly);
    EXPECT_EQ(r->interval, 2);
    // Weekdays are numbered MO = 0 to SU = 6, as WKST=SU giving 6 shows. Lists come back sorted
    // and deduplicated: "1,-1" reads as {-1, 1}, and days sort by ordinal first.
    EXPECT_EQ(r->by_day, (std::vector<WeekdayNum>{{-1, 6}, {0, 0}}));
    EXPECT_EQ(r->by_month_day, (std::vector<int>{-1, 1}));
    EXPECT_EQ(r->week_start, 6);
    // Values out of range are dropped and duplicates merged before any walk.
    auto lists = parse_rrule("FREQ=MONTHLY;BYMONTHDAY=32,2,1,1,-40,2;BYDAY=MO,60MO,MO,1TU;BYSETPOS=400,1,1,-1");
    ASSERT_TRUE(lists) << lists.error();
    EXPECT_EQ(lists->by_month_day, (std::vector<int>{1, 2}));
    EXPECT_EQ(lists->by_day, (std::vector<WeekdayNum>{{0, 0}, {1, 1}}));
    EXPECT_EQ(lists->by_set_pos, (std::vector<int>{-1, 1}));
    // Lists of a hundred thousand items, and as many empty parts, read as their distinct values.
    std::string days, weekdays;
    for (int k = 0; k < 100'000; ++k) days += "31,-1,5,", weekdays += "2MO,-1FR,MO,";
    // Lists of 300,000 items plus 100,000 empty parts must still parse, to the handful of distinct
    // values below.
    auto hostile = parse_rrule("FREQ=MONTHLY;BYMONTHDAY=" + days + "5;BYDAY=" + weekdays + "SU" + std::string(100'000, ';'));
    ASSERT_TRUE(hostile) << hostile.error();
    EXPECT_EQ(hostile->by_month_day, (std::vector<int>{-1, 5, 31}));
    EXPECT_EQ(hostile->by_day, (std::vector<WeekdayNum>{{-1, 4}, {0, 0}, {0, 6}, {2, 0}}));
    // Refused: a missing or unknown FREQ, a zero INTERVAL or COUNT, COUNT together with UNTIL, a
    // dashed UNTIL, hour 24, a list with nothing valid left, an ordinal weekday in WEEKLY, a
    // trailing empty item, an unknown part, and a part with no "=" or no number.
    const std::string_view refused[] = {
        "",
        "INTERVAL=2",
        "FREQ=FORTNIGHTLY",
        "FREQ=DAILY;INTERVAL=0",
        "FREQ=DAILY;COUNT=0",
        "FREQ=DAILY;COUNT=3;UNTIL=20250101",
        "FREQ=DAILY;UNTIL=2025-01-01",
        "FREQ=DAILY;BYHOUR=24",
        "FREQ=DAILY;BYMONTHDAY=0",  // nothing left of the list: matches nothing
        "FREQ=DAILY;BYMONTHDAY=-32,40",
        "FREQ=DAILY;BYMONTH=13",
        "FREQ=DAILY;BYDAY=XX",
        "FREQ=DAILY;BYDAY=0MO",
        "FREQ=WEEKLY;BYDAY=1MO",
        "FREQ=DAILY;BYDAY=MO,",
        "FREQ=DAILY;FOO=1",
        "FREQ=DAILY;COUNT",
        "FREQ=DAILY;COUNT=+",
    };
    for (auto v : refused) EXPECT_FALSE(parse_rrule(v)) << v;
}
