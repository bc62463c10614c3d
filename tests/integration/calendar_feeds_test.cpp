// Feeds over real HTTP and HTTPS on loopback: the feed check and the agenda of several
// subscriptions, with broken, non-UTF-8, oversized and redirected feeds among them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/calendar.h"
#include "tests/support/fake_server.h"
#include "tests/support/http_double.h"

namespace {

using core::Calendar;
using nlohmann::json;
using testing_support::HttpDouble;
using testing_support::loopback_net;
using Answers = std::vector<json>;

// Milliseconds since the epoch for a UTC date and time: days since 1970 times 86400, plus hours
// and minutes, all times 1000; for example, ms(2025, 1, 15, 12) is 1736942400000.
std::int64_t ms(int y, unsigned m, unsigned d, int hh = 0, int mm = 0) {
    using namespace std::chrono;
    return (sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count() * 86400LL + hh * 3600 +
            mm * 60) *
           1000;
}

json ics(std::string body) {
    return {{"status", 200}, {"content_type", "text/calendar"}, {"body", std::move(body)}};
}
json status(int code) {
    return {{"status", code}, {"body", "nope"}};
}
// A 302 to the given location; with forever set, the double keeps repeating the same answer, so
// the client runs into its redirect limit.
json redirect(std::string to, bool forever = false) {
    json a = {{"status", 302}, {"headers", json::array({json::array({"Location", to})})}};
    if (forever) a["repeat"] = true;
    return a;
}
// Answers 200 with a body given in base64, so bytes that are not valid UTF-8 reach the client
// unchanged.
json not_utf8() {
    return {{"status", 200}, {"body_b64", "QkVHSU46VkNBTEVOREFSDQr/ZW5kDQo="}};
}  // …\r\n\xffend

// Three events; the VALARM inside the third one does not count as a fourth.
const std::string kThreeEvents =
    "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nBEGIN:VALARM\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Loopback network with the clock fixed at 15 January 2025 12:00 UTC, so the agenda window is the
// same on every run.
core::Net pinned_net() {
    core::Net net = loopback_net();
    net.now = [] {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms(2025, 1, 15, 12)));
    };
    return net;
}

}  // namespace

TEST(CheckIcalFeed, CountsEventsOrExplainsWhyNot) {
    for (bool tls : {false, true}) {
        // Answers are used one per request, in order. The redirect to /moved/feed.ics consumes one
        // extra answer, which is why there are nine answers for eight cases.
        HttpDouble server(
            Answers{
                ics("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"),
                ics(kThreeEvents),
                ics("<!doctype html><p>BEGIN:VEVENT</p>"),
                status(404),
                not_utf8(),
                {{"status", 200}, {"body_size", 10 * 1024 * 1024 + 1}},
                redirect("/moved/feed.ics"),
                ics(kThreeEvents),
                redirect("/loop.ics", true),
            },
            tls);
        struct Case {
            std::string path;
            core::Result<std::size_t> want;
        };
        // Each case pairs a path with either an event count or the exact error text expected.
        const Case cases[] = {
            {"/empty.ics", 0u},
            {"/three.ics", 3u},
            {"/page.html", core::fail("Kein iCal-Feed (VCALENDAR fehlt)")},
            {"/missing.ics", core::fail("http status: 404")},
            {"/latin1.ics", core::fail("the response body is not valid UTF-8")},
            {"/huge.ics", core::fail("the response body is larger than request limit: 10485760")},
            {"/old.ics", 3u},
            {"/loop.ics", core::fail("Maximum (10) redirects followed")},
        };
        // The outcome depends on the order of requests, not on the path; the path only labels the
        // failure message.
        for (const Case& c : cases)
            EXPECT_EQ(core::cal::check_ical_feed(loopback_net(), server.url(c.path)), c.want)
                << tls << c.path;
        auto seen = server.requests();
        ASSERT_GE(seen.size(), 8u);
        // The seventh and eighth requests show the redirect followed to its target; the loop case
        // adds further requests after them.
        EXPECT_EQ(seen[6].path, "/old.ics");
        EXPECT_EQ(seen[7].path, "/moved/feed.ics");
        // Every request is a GET sent without a User-Agent header.
        for (const auto& r : seen) {
            EXPECT_EQ(r.method, "GET");
            EXPECT_FALSE(r.has_header("User-Agent"));
        }
    }
}

TEST(CalendarAgenda, EveryFeedInOrderWithOneErrorLinePerFailedFeed) {
    const std::string family =
        "BEGIN:VCALENDAR\r\n"
        "BEGIN:VEVENT\r\nUID:w\r\nSUMMARY:Turnen\r\nLOCATION:Halle\r\n"
        "DTSTART;TZID=Europe/Zurich:20250106T180000\r\nDTEND;TZID=Europe/Zurich:20250106T193000\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=4\r\nBEGIN:VALARM\r\nSUMMARY:Alarm\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\nEND:"
        "VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Ferien\r\nDTSTART;VALUE=DATE:20250120\r\nDTEND;VALUE=DATE:20250125\r\nEND:"
        "VEVENT\r\n"
        "END:VCALENDAR\r\n";
    const std::string school =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Elternabend\r\nDTSTART:20250120T180000Z\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    // Answers follow request order. The fifth calendar points at port 9 on loopback, where the
    // connection fails without ever reaching this server.
    HttpDouble server(
        Answers{ics(family), status(500), not_utf8(), redirect("/school/real.ics"), ics(school)}, false);
    const std::vector<Calendar> calendars = {
        {"1", "Familie", server.url("/family.ics"), "#aa0000"},
        {"2", "Kaputt", server.url("/broken.ics"), ""},
        {"3", "Latin", server.url("/latin1.ics"), ""},
        {"4", "Schule", server.url("/school.ics"), ""},
        {"5", "Weg", "http://127.0.0.1:9/gone.ics", ""},
    };
    // The window runs 45 days from the pinned clock. The weekly series began on 6 January, so only
    // its 20 and 27 January occurrences fall inside.
    const core::cal::CalendarEventList agenda =
        core::cal::calendar_agenda(pinned_net(), calendars, 45, "Europe/Zurich");

    // One error line per failed feed, in subscription order, each prefixed with the calendar name.
    ASSERT_EQ(agenda.errors.size(), 3u);
    EXPECT_EQ(agenda.errors[0], "Kaputt: http status: 500");
    EXPECT_EQ(agenda.errors[1], "Latin: the response body is not valid UTF-8");
    EXPECT_TRUE(agenda.errors[2].starts_with("Weg: Failed to connect to 127.0.0.1 port 9"))
        << agenda.errors[2];

    struct Row {
        std::string title, calendar, color;
        std::int64_t start;
        std::optional<std::int64_t> end;
        bool all_day;
    };
    // Rows are ordered by start across feeds: the all-day Ferien at midnight UTC, then 18:00
    // Zurich winter time as 17:00Z, then the school event without DTEND, whose end stays empty and
    // whose color is the default. The VALARM's summary does not become an event.
    const Row want[] = {
        {"Ferien", "Familie", "#aa0000", ms(2025, 1, 20), ms(2025, 1, 25), true},
        {"Turnen", "Familie", "#aa0000", ms(2025, 1, 20, 17), ms(2025, 1, 20, 18, 30), false},
        {"Elternabend", "Schule", "#2f9e57", ms(2025, 1, 20, 18), std::nullopt, false},
        {"Turnen", "Familie", "#aa0000", ms(2025, 1, 27, 17), ms(2025, 1, 27, 18, 30), false},
    };
    ASSERT_EQ(agenda.events.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const auto& got = agenda.events[i];
        EXPECT_EQ(got.title, want[i].title) << i;
        EXPECT_EQ(got.calendar, want[i].calendar) << i;
        EXPECT_EQ(got.color, want[i].color) << i;
        EXPECT_EQ(got.start, want[i].start) << i;
        EXPECT_EQ(got.end, want[i].end) << i;
        EXPECT_EQ(got.allDay, want[i].all_day) << i;
    }
    EXPECT_EQ(agenda.events[1].location, "Halle");
    // One GET per subscription, one after the other, and the redirect followed.
    std::vector<std::string> paths;
    for (const auto& r : server.requests()) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/family.ics", "/broken.ics", "/latin1.ics", "/school.ics",
                                               "/school/real.ics"}));
}

TEST(CalendarAgenda, NoSubscriptionsAndAHugeFeed) {
    const auto empty = core::cal::calendar_agenda(pinned_net(), {}, 45, "Europe/Zurich");
    EXPECT_TRUE(empty.events.empty());
    EXPECT_TRUE(empty.errors.empty());

    // About 9 MiB: 20,000 single events and 2,000 weekly ones, just under the body limit.
    std::string big = "BEGIN:VCALENDAR\r\n";
    // Each event gets 340 characters of padding, which keeps the whole body between 8 and 10 MiB,
    // as the asserts below check.
    const std::string pad(340, 'x');
    for (int i = 0; i < 22'000; ++i) {
        // Every eleventh event, 2,000 of the 22,000, is a weekly series starting on Monday 22
        // January 2024.
        const bool weekly = i % 11 == 0;
        big += "BEGIN:VEVENT\r\nUID:e" + std::to_string(i) + "\r\nSUMMARY:Termin " + std::to_string(i) +
               "\r\nDESCRIPTION:" + pad + "\r\nDTSTART:" + (weekly ? "20240122" : "20250120") +
               "T100000Z\r\n" + (weekly ? "RRULE:FREQ=WEEKLY\r\n" : "") + "END:VEVENT\r\n";
    }
    big += "END:VCALENDAR\r\n";
    ASSERT_LT(big.size(), 10u * 1024 * 1024);
    ASSERT_GT(big.size(), 8u * 1024 * 1024);
    // TLS with two answers: one for the feed check and one for the agenda fetch.
    HttpDouble server(Answers{ics(big), ics(big)}, true);
    EXPECT_EQ(core::cal::check_ical_feed(loopback_net(), server.url("/big.ics")), 22'000u);
    const auto agenda = core::cal::calendar_agenda(pinned_net(), {{"1", "Gross", server.url("/big.ics"), ""}},
                                                   45, "Europe/Zurich");
    EXPECT_TRUE(agenda.errors.empty());
    // Singles on 20 January; each weekly series on 20 and 27 January, 3, 10, 17, 24 February.
    EXPECT_EQ(agenda.events.size(), 20'000u + 2'000u * 6);
}

// Two feeds of 120 hourly series: each keeps its earliest 40,000 rows, the agenda its earliest
// 60,000 (equal starts in subscription order), and each cut has its line.
TEST(CalendarAgenda, TooManyRowsKeepTheEarliestAndSayWhere) {
    std::string feed = "BEGIN:VCALENDAR\r\n";
    // 120 hourly series starting at the same instant produce 240 rows per hour once both feeds are
    // merged.
    for (int i = 0; i < 120; ++i)
        feed += "BEGIN:VEVENT\r\nSUMMARY:S" + std::to_string(i) + "\r\nDTSTART:20250115T000000Z\r\nRRULE:FREQ=HOURLY\r\nEND:VEVENT\r\n";
    feed += "END:VCALENDAR\r\n";
    HttpDouble server(Answers{ics(feed), ics(feed)}, false);
    const auto agenda = core::cal::calendar_agenda(
        pinned_net(), {{"1", "Erster", server.url("/a.ics"), ""}, {"2", "Zweiter", server.url("/b.ics"), ""}}, 45,
        "Europe/Zurich");
    const std::string cut = "Termine gekürzt: zu viele im Zeitraum, nur die frühesten gezeigt";
    EXPECT_EQ(agenda.errors, (std::vector<std::string>{"Erster: " + cut, "Zweiter: " + cut, "Agenda: " + cut}));
    // With the 60,000-row cap, 60,000 / 240 gives 250 full hours, so the last row falls in hour
    // 249 and belongs to the second feed's last series.
    ASSERT_EQ(agenda.events.size(), core::cal::kMaxAgendaRows);
    // 250 hours of 240 rows: each hour the first feed's 120, then the second's.
    const auto& last = agenda.events.back();
    EXPECT_EQ(last.start, ms(2025, 1, 15) + 249 * 3'600'000LL);
    EXPECT_EQ(last.calendar + " " + last.title, "Zweiter S119");
    // Index 120 is the second feed's first row in the first hour, coming after the first feed's
    // 120 rows.
    EXPECT_EQ(agenda.events[120].calendar + " " + agenda.events[120].title, "Zweiter S0");
}
