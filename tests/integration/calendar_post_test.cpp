// Posting an event to the writable calendar service, against an HTTP(S) double on loopback.

#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "core/calendar_post.h"
#include "core/net/http.h"
#include "tests/support/fake_server.h"
#include "tests/support/http_double.h"

namespace {

using core::Calendar;
using core::cal::add_calendar_event;
using nlohmann::json;
using testing_support::HttpDouble;
using testing_support::json_answer;
using testing_support::loopback_net;
using Answers = std::vector<json>;

const std::string kNoCalendar =
    "Kein schreibbarer Kalender abonniert. Abonniere zuerst deinen Familienkalender-Link (📅 Kalender).";

// Builds a Calendar from the id "id-" plus the name, the name itself, the URL and a fixed fourth
// field. Only the name and URL differ between calendars in these tests.
Calendar cal(std::string name, std::string url) { return {"id-" + name, name, std::move(url), "#2f9e57"}; }

TEST(AddCalendarEvent, PostsToTheFirstWritableSubscriptionKeepingItsLetters) {
    // The whole case runs once over plain HTTP and once over TLS. This shows that the choice of
    // calendar and the request path do not depend on the scheme.
    for (bool tls : {false, true}) {
        HttpDouble server(Answers{json_answer(200, {{"ok", true}, {"id", 7}})}, tls);
        // Order matters here. Only an entry whose path has an /ical/ segment and ends in .ics
        // qualifies, in any letter case as the third entry shows. The first such entry wins, so
        // the fourth is never contacted.
        const std::vector<Calendar> calendars = {
            cal("Feiertage", server.url("/feeds/holidays.ics")),       // no /ical/ segment
            cal("Schule", server.url("/ical/school.ics.txt")),         // does not end in .ics
            cal("Familie", server.url("/Family/ICAL/Muster.ICS")),  // the first writable one
            cal("Arbeit", server.url("/ical/work.ics")),
        };
        // The empty zone argument is filled with the default zone, which the expected body below
        // shows. The end time 3601000 is the start 1000 plus one hour in milliseconds.
        auto got = add_calendar_event(loopback_net(), calendars, "Zahnarzt", 1000, 3601000, "", "");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, "Familie");
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        // The path is derived from the feed URL. The trailing ".ICS" is dropped and "/event"
        // appended, with the letters left as they were: "/Family/ICAL/Muster.ICS" becomes
        // "/Family/ICAL/Muster/event".
        EXPECT_EQ(seen[0].path, "/Family/ICAL/Muster/event");
        EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
        // The body is compared byte for byte: keys in sorted order, no spaces, and the default
        // zone in place of the empty one.
        EXPECT_EQ(seen[0].body, R"({"endMs":3601000,"note":"","startMs":1000,"title":"Zahnarzt","tz":"Europe/Zurich"})");
    }
}

TEST(AddCalendarEvent, WithoutAWritableSubscriptionNothingIsSent) {
    HttpDouble server(Answers{json_answer(200, {{"ok", true}})}, false);
    // Each list must fail. The first is empty. The second has no /ical/ segment, or "ical" only as
    // part of the file name. The third has the segment but no .ics ending.
    const std::vector<std::vector<Calendar>> lists = {
        {},
        {cal("Feiertage", server.url("/feeds/holidays.ics")), cal("Fast", server.url("/ical.ics"))},
        {cal("Ohne Endung", server.url("/ical/feed"))},
    };
    for (const auto& l : lists) EXPECT_EQ(add_calendar_event(loopback_net(), l, "x", 0, 1, "", "").error(), kNoCalendar);
    // The writable check happens before any network use, so not one of the three calls reaches the
    // double.
    EXPECT_TRUE(server.requests().empty());
}

TEST(EventBody, IsCompactWithSortedKeysAndTheDefaultZone) {
    using core::cal::event_body;
    // The int64 extremes check that times are written in full, with no clipping or rounding
    // through a floating type.
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(event_body("Zahnarzt", 1000, 3601000, "", ""),
              R"({"endMs":3601000,"note":"","startMs":1000,"title":"Zahnarzt","tz":"Europe/Zurich"})");
    // The quote and newline in the title must come out escaped. The non-ASCII note stays raw
    // UTF-8. An explicit zone replaces the default.
    EXPECT_EQ(event_body("\"Znüni\"\n", min, max, "Raum 3 📅", "America/New_York"),
              R"({"endMs":9223372036854775807,"note":"Raum 3 📅","startMs":-9223372036854775808,)"
              R"("title":"\"Znüni\"\n","tz":"America/New_York"})");
}

TEST(EventEnd, DefaultsToOneHourAndNeverOverflows) {
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t start;
        std::optional<std::int64_t> end;
        std::optional<std::int64_t> want;
    };
    // These rows spell out the end-time rule. A missing end, or one not after the start, becomes
    // start + 3'600'000, so both 1000 and 999 give 3601000. An end after the start is kept, so
    // 5000 stays 5000. If start + one hour passes the int64 maximum, the result is empty: max -
    // 3'599'999 + 3'600'000 would be max + 1. An explicit end near the maximum is still kept.
    const Case cases[] = {
        {1000, 1000, 3601000},
        {1000, std::nullopt, 3601000},
        {1000, 999, 3601000},
        {1000, 5000, 5000},
        {min, std::nullopt, min + 3'600'000},
        {max - 3'600'000, std::nullopt, max},
        {max - 3'599'999, std::nullopt, std::nullopt},
        {max, std::nullopt, std::nullopt},
        {max - 1, max, max},
    };
    for (const auto& c : cases) EXPECT_EQ(core::cal::event_end_ms(c.start, c.end), c.want) << c.start;
}

TEST(AddCalendarEvent, ReadsTheServiceAnswer) {
    struct Case {
        const char* what;
        json answer;
        core::Result<std::string> want;
    };
    // On success the result is the name of the calendar that was posted to.
    const core::Result<std::string> stored = "Familie";
    // The cases define the rules. Only status 200 with a JSON object whose "ok" is the boolean
    // true succeeds. Otherwise a string "error" becomes the message. Failing that, the message is
    // "Kalender-Fehler " plus the status, which covers 201, 204, 3xx, non-JSON, non-UTF-8 and
    // oversized bodies. A 404 or 500 instead gives the HTTP client's error-status text and ignores
    // the body.
    const Case cases[] = {
        {"ok with more keys", json_answer(200, {{"ok", true}, {"id", "e1"}, {"error", "ignored"}}), stored},
        {"ok as text", json_answer(200, {{"ok", "true"}}), core::fail("Kalender-Fehler 200")},
        {"ok as text with error", json_answer(200, {{"ok", "true"}, {"error", "Nein"}}), core::fail("Nein")},
        {"ok false with error", json_answer(200, {{"ok", false}, {"error", "Datum ungültig"}}),
         core::fail("Datum ungültig")},
        {"error not text", json_answer(200, {{"ok", false}, {"error", 5}}), core::fail("Kalender-Fehler 200")},
        {"created", json_answer(201, {{"ok", true}}), core::fail("Kalender-Fehler 201")},
        {"no content", {{"status", 204}}, core::fail("Kalender-Fehler 204")},
        {"not JSON", {{"status", 200}, {"body", "<html>ok</html>"}}, core::fail("Kalender-Fehler 200")},
        {"a list", json_answer(200, json::array({true})), core::fail("Kalender-Fehler 200")},
        {"not UTF-8", {{"status", 200}, {"body_b64", "eyJlcnJvciI6Iv8ifQ=="}}, core::fail("Kalender-Fehler 200")},
        {"oversized", {{"status", 200}, {"body_size", core::net::kHttpBodyLimit + 1}}, core::fail("Kalender-Fehler 200")},
        {"redirect without target", {{"status", 302}}, core::fail("Kalender-Fehler 302")},
        {"server error with text", json_answer(500, {{"error", "intern"}}), core::fail("http status: 500")},
        {"not found", json_answer(404, {{"ok", true}}), core::fail("http status: 404")},
    };
    // The double hands out its answers in order, one per request. Pushing them in case order pairs
    // each case with its own call.
    Answers answers;
    for (const auto& c : cases) answers.push_back(c.answer);
    HttpDouble server(answers, false);
    const std::vector<Calendar> calendars = {cal("Familie", server.url("/ical/fam.ics"))};
    for (const auto& c : cases)
        EXPECT_EQ(add_calendar_event(loopback_net(), calendars, "T", 0, 1, "", ""), c.want) << c.what;
    // Every case sends exactly one request, failures included: nothing is retried or skipped.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(AddCalendarEvent, TransportFaultsGiveTheHttpClientsText) {
    // The port comes from a server that is destroyed at the end of the block, leaving a port with
    // no listener for the "refused" case.
    std::uint16_t closed_port;
    {
        testing_support::FakeServer::Options plain;
        plain.tls = false;
        testing_support::FakeServer gone(plain, {});
        closed_port = gone.port();
    }
    // With "repeat" the double gives this redirect to every request, so the client keeps following
    // it until its redirect cap.
    HttpDouble loop(Answers{{{"status", 302}, {"headers", json::array({json::array({"Location", "/ical/x/event"})})},
                             {"repeat", true}}},
                    false);
    struct Case {
        const char* what;
        std::string url;
        std::string want_in;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(closed_port) + "/ical/a.ics", "Couldn't connect to server"},
        {"other scheme", "file:///tmp/ical/a.ics", "\"file\""},
        {"redirect loop", loop.url("/ical/x.ics"), "Maximum (10) redirects followed"},
    };
    for (const auto& c : cases) {
        auto got = add_calendar_event(loopback_net(), {cal("K", c.url)}, "T", 0, 1, "", "");
        ASSERT_FALSE(got) << c.what;
        // Only a substring is required, since the client's message may carry more detail around
        // it.
        EXPECT_NE(got.error().find(c.want_in), std::string::npos) << c.what << ": " << got.error();
    }
}

}  // namespace
