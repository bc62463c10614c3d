// The contact, calendar, agenda and event routes through route_api: check orders, the saved vault,
// feeds and the writable calendar service over real HTTP and HTTPS on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>

#include "core/accounts.h"
#include "core/base64.h"
#include "src/lib/router/router.h"
#include "tests/support/fake_server.h"
#include "tests/support/http_double.h"
#include "tests/support/test_env.h"

namespace {

using app::router::Json;
using testing_support::HttpDouble;
using testing_support::json_answer;
using testing_support::TempDir;
using Answers = std::vector<Json>;

// Error text the event route returns when no calendars are subscribed, as the first event call
// below shows; the check compares whole messages, so it must match the route's text exactly.
const std::string kNoCalendar =
    "Kein schreibbarer Kalender abonniert. Abonniere zuerst deinen Familienkalender-Link (📅 Kalender).";

// Builds an answer for the HTTP double: status 200 with a calendar content type and the given
// body; each double uses its answers one per request, in order.
Json ics(std::string body) {
    return {{"status", 200}, {"content_type", "text/calendar"}, {"body", std::move(body)}};
}

// 2025-01-15T12:00:00Z
constexpr std::int64_t kNowMs = 1'736'942'400'000;

// Each test gets a fresh temporary folder and app state and drives route_api directly; any feeds
// or services it needs come from HttpDouble servers on loopback.
class Routes : public ::testing::Test {
protected:
    TempDir dir;
    app::AppState app;
    // The store lives inside the temporary folder, the network is the loopback set-up, and the
    // clock is pinned to kNowMs so agenda windows and expected timestamps stay fixed.
    void SetUp() override {
        app.store_path = dir / "accounts.json";
        app.net = testing_support::loopback_net();
        app.net.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs)); };
    }
    // Calls the router the way the HTTP layer would, with a null body unless one is given; the
    // result is either the JSON answer or an error string.
    app::router::ApiResult call(const char* method, const std::string& path, Json body = nullptr) {
        return app::router::route_api(app, method, path, body);
    }
    // Every test that needs an open vault unlocks with passphrase "pw", and saved() reopens the
    // file with the same phrase to prove what was written to disk.
    void unlock() { ASSERT_TRUE(call("POST", "/api/unlock", {{"passphrase", "pw"}})); }
    // What a fresh unlock of the saved file holds.
    core::UnlockedStore saved() { return *core::unlock_store(app.store_path, "pw"); }
    // Returns the error text, or "answered" plus the JSON when the call succeeds, so a route that
    // wrongly succeeds shows its answer in the failure message.
    std::string error(const char* method, const std::string& path, Json body = nullptr) {
        auto r = call(method, path, std::move(body));
        return r ? "answered " + r->dump() : r.error();
    }
};

// Each of the seven routes must refuse with "locked" before any vault is unlocked, even when the
// body is an empty object.
TEST_F(Routes, EveryRouteIsLockedWithoutAVault) {
    const std::pair<const char*, const char*> routes[] = {
        {"GET", "/api/contacts"},  {"POST", "/api/contacts"},  {"DELETE", "/api/contacts"},
        {"GET", "/api/calendars"}, {"DELETE", "/api/calendars"}, {"GET", "/api/agenda"},
        {"POST", "/api/calendar/event"},
    };
    // The path is streamed into the failure message so that the failing route is named.
    for (auto [method, path] : routes) EXPECT_EQ(error(method, path, Json::object()), "locked") << path;
    // "locked" comes before the address check.
    EXPECT_EQ(error("POST", "/api/contacts", {{"email", " "}}), "locked");
}

TEST_F(Routes, ContactsAreAddedChangedRemovedAndSaved) {
    unlock();
    EXPECT_EQ(call("GET", "/api/contacts")->dump(), R"({"contacts":[]})");
    // A null body, blanks, an ideographic space with a newline, and a number all count as a
    // missing address.
    for (Json body : {Json(nullptr), Json{{"email", "  "}}, Json{{"email", "\u3000\n"}}, Json{{"email", 5}}})
        EXPECT_EQ(error("POST", "/api/contacts", body), "E-Mail fehlt") << body.dump();

    ASSERT_TRUE(call("POST", "/api/contacts", {{"name", "Ada"}, {"email", " ada@example.org "}}));
    ASSERT_TRUE(call("POST", "/api/contacts", {{"email", "bob@example.org"}}));
    // Posting an address that is already stored, without an id, adds a second contact with its own
    // id rather than merging the two.
    ASSERT_TRUE(call("POST", "/api/contacts", {{"name", "Ada again"}, {"email", " ada@example.org "}}));
    auto list = (*call("GET", "/api/contacts"))["contacts"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["email"], " ada@example.org ");  // stored untrimmed
    // A contact posted without a name is stored with an empty string.
    EXPECT_EQ(list[1]["name"], "");
    EXPECT_NE(list[0]["id"], list[2]["id"]);
    EXPECT_EQ(saved().contacts.size(), 3u);

    // An id that names no contact changes nothing; an existing id without a name clears it.
    EXPECT_EQ(call("POST", "/api/contacts", {{"id", "nope"}, {"email", "x@y"}})->dump(), R"({"ok":true})");
    // Ada's id from the listing; posting it with a new address replaces that contact in place and
    // keeps its position at the front.
    const std::string ada = list[0]["id"];
    ASSERT_TRUE(call("POST", "/api/contacts", {{"id", ada}, {"email", "ada@new.example"}}));
    auto contacts = saved().contacts;
    ASSERT_EQ(contacts.size(), 3u);
    EXPECT_EQ(contacts[0], (core::Contact{ada, "", "ada@new.example"}));

    // Without an id nothing is removed; with one, every contact of that id.
    EXPECT_EQ(call("DELETE", "/api/contacts")->dump(), R"({"ok":true})");
    EXPECT_EQ(saved().contacts.size(), 3u);
    ASSERT_TRUE(call("DELETE", "/api/contacts", {{"id", ada}}));
    contacts = saved().contacts;
    ASSERT_EQ(contacts.size(), 2u);
    // Bob moves to the front; the second Ada contact, which has its own id, remains.
    EXPECT_EQ(contacts[0].email, "bob@example.org");
}

// The store is pointed below a regular file after unlocking, so every save fails while the vault
// in memory stays open.
TEST_F(Routes, AFailedSaveIsReportedAndTheChangeStaysInMemory) {
    unlock();
    testing_support::write_file(dir / "plain", "");
    app.store_path = dir / "plain" / "accounts.json";  // below a file: no folder can be made
    auto r = call("POST", "/api/contacts", {{"email", "a@b"}});
    ASSERT_FALSE(r);
    // The route passes on the operating system's error text.
    EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();
    // The added contact is still listed: the change is made in memory, then the save fails, and
    // nothing is rolled back.
    EXPECT_EQ((*call("GET", "/api/contacts"))["contacts"].size(), 1u);
    // Removing a calendar id that names nothing still attempts a save, so it fails as well.
    EXPECT_FALSE(call("DELETE", "/api/calendars", {{"id", "x"}}));
}

// Runs once over plain HTTP and once over TLS; each round has its own double with five answers,
// used in order by the fetching calls below.
TEST_F(Routes, SubscribingChecksTheFeedFirst) {
    for (bool tls : {false, true}) {
        HttpDouble feeds(Answers{ics("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"),
                                 ics("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"),
                                 {{"status", 200}, {"body", "<html>"}},
                                 {{"status", 404}, {"body", "nope"}},
                                 ics("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")},
                         tls);
        // The name and link are checked before any fetch.
        const Json bad[] = {
            {{"name", ""}, {"url", feeds.url("/a.ics")}},
            {{"name", "A"}, {"url", "HTTPS://localhost/a.ics"}},
            {{"name", "A"}, {"url", "webcal://localhost/a.ics"}},
            {{"name", "A"}},
        };
        // An uppercase scheme, a webcal link, an empty name and a missing link are all refused
        // with the same message.
        for (const Json& b : bad)
            EXPECT_EQ(error("POST", "/api/calendars", b), "Name und gültige iCal-URL nötig") << b.dump();
        // None of those rejected bodies reached the server.
        EXPECT_TRUE(feeds.requests().empty());

        // The fetch comes before the lock: a locked vault answers "locked" after it.
        EXPECT_EQ(error("POST", "/api/calendars", {{"name", "A"}, {"url", feeds.url("/a.ics")}}), "locked");
        // That fetch used up the first answer, so the next subscription receives the empty
        // calendar.
        EXPECT_EQ(feeds.requests().size(), 1u);

        unlock();
        // The name is stored as given, spaces included; with no color given, the calendar gets
        // "#2f9e57", and the empty calendar counts zero events.
        auto added = call("POST", "/api/calendars", {{"name", " Familie "}, {"url", feeds.url("/f.ics")}});
        ASSERT_TRUE(added) << added.error();
        EXPECT_EQ((*added)["events"], 0);
        EXPECT_EQ((*added)["calendar"]["name"], " Familie ");
        EXPECT_EQ((*added)["calendar"]["color"], "#2f9e57");
        EXPECT_EQ((*added)["calendar"]["url"], feeds.url("/f.ics"));
        // The third answer has neither VCALENDAR nor a calendar content type; the fourth is a 404,
        // and its status becomes the error.
        EXPECT_EQ(error("POST", "/api/calendars", {{"name", "P"}, {"url", feeds.url("/p")}}),
                  "Kein iCal-Feed (VCALENDAR fehlt)");
        EXPECT_EQ(error("POST", "/api/calendars", {{"name", "M"}, {"url", feeds.url("/m.ics")}}), "http status: 404");
        // The same link twice gives two subscriptions.
        auto again = call("POST", "/api/calendars", {{"name", " Familie "}, {"url", feeds.url("/f.ics")}});
        ASSERT_TRUE(again);
        EXPECT_NE((*again)["calendar"]["id"], (*added)["calendar"]["id"]);

        // Failed checks add nothing, so only the two successful subscriptions are listed, in the
        // order they were added.
        auto listed = (*call("GET", "/api/calendars"))["calendars"];
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0], (*added)["calendar"]);
        EXPECT_EQ(saved().calendars.size(), 2u);
        // Removing the first subscription leaves only the second one in the saved file.
        ASSERT_TRUE(call("DELETE", "/api/calendars", {{"id", listed[0]["id"]}}));
        EXPECT_EQ(saved().calendars.size(), 1u);
        EXPECT_EQ(saved().calendars[0].id, listed[1]["id"]);

        // Locking and deleting the store lets the TLS round start again from a locked state with
        // no saved file.
        ASSERT_TRUE(call("POST", "/api/lock"));
        std::filesystem::remove(app.store_path);
    }
}

// Subscriptions are written straight into the vault so no feed check runs; the agenda then fetches
// both, one answering with an event and the other with a 500.
TEST_F(Routes, AgendaListsEveryFeedAndEachFailure) {
    unlock();
    EXPECT_EQ(call("GET", "/api/agenda")->dump(), R"({"errors":[],"events":[]})");
    HttpDouble feeds(Answers{
        ics("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Tee\r\nLOCATION:<b>Küche</b>\r\n"
            "DTSTART:20250116T090000Z\r\nDTEND:20250116T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"),
        {{"status", 500}, {"body", "down"}},
    });
    {
        // The vault is written under vault_mutex, and the lock is released at the end of the scope
        // before the route is called.
        std::lock_guard lock(app.vault_mutex);
        app.vault->store.calendars = {{"1", "Good", feeds.url("/g.ics"), ""}, {"2", "Bad", feeds.url("/b.ics"), "red"}};
    }
    auto got = call("GET", "/api/agenda");
    ASSERT_TRUE(got) << got.error();
    // The failed feed becomes one error line prefixed with its name. The good feed's event keeps
    // its HTML location unescaped and takes the default color. 09:00Z on 16 January is kNowMs plus
    // 21 hours, which gives 1737018000000.
    EXPECT_EQ(got->dump(),
              R"({"errors":["Bad: http status: 500"],"events":[{"allDay":false,"calendar":"Good","color":"#2f9e57",)"
              R"("end":1737021600000,"location":"<b>Küche</b>","start":1737018000000,"title":"Tee"}]})");
}

TEST_F(Routes, AFoldInsideACharacterAndAWindowsZoneName) {
    // "Grüße" folded between the two bytes of "ü"; an Outlook zone name for Zurich's zone.
    const std::string text =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Gr\xC3\r\n \xBC\xC3\x9F\r\n\te\r\n"
        "DTSTART;TZID=W. Europe Standard Time:20250116T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The body is sent base64-encoded so the split UTF-8 bytes reach the parser untouched; repeat
    // lets the same answer serve both the subscription check and the agenda fetch.
    HttpDouble feed(Answers{{{"status", 200}, {"body_b64", core::base64_encode(text)}, {"repeat", true}}});
    unlock();
    auto added = call("POST", "/api/calendars", {{"name", "Outlook"}, {"url", feed.url("/o.ics")}});
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ((*added)["events"], 1);
    auto got = call("GET", "/api/agenda");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["errors"], Json::array());
    ASSERT_EQ((*got)["events"].size(), 1u);
    // Removing the folds joins the two bytes back into one character, and the tab-started line
    // continues the title as well.
    EXPECT_EQ((*got)["events"][0]["title"], "Grüße");
    EXPECT_EQ((*got)["events"][0]["start"], 1737018000000);  // 09:00Z
}

TEST_F(Routes, EventsGoToTheWritableCalendarWithTheDefaultHourAndZone) {
    unlock();
    // Five answers in order: two successes, an ok:false with a message, a 500, and a 201 that the
    // route does not treat as success.
    HttpDouble service(Answers{json_answer(200, {{"ok", true}}), json_answer(200, {{"ok", true}}),
                               json_answer(200, {{"ok", false}, {"error", "Kalender voll"}}),
                               json_answer(500, {{"error", "intern"}}), json_answer(201, {{"ok", true}})});
    // With no subscription the route refuses, and no request reaches the service.
    EXPECT_EQ(error("POST", "/api/calendar/event", {{"title", "x"}, {"startMs", 1000}}), kNoCalendar);
    {
        std::lock_guard lock(app.vault_mutex);
        // The event is expected to go to the second subscription, Familie, and is posted to
        // /ical/fam/event.
        app.vault->store.calendars = {{"1", "Feiertage", service.url("/feeds/h.ics"), ""},
                                      {"2", "Familie", service.url("/ical/fam.ics"), ""}};
    }
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // No usable start: nothing is sent. The last hour before the largest instant has no room for
    // the default end.
    const Json no_start[] = {
        {{"title", "x"}},
        {{"startMs", "1000"}},
        {{"startMs", 1000.5}},
        {{"startMs", Json(std::uint64_t(max) + 1)}},
        {{"startMs", max - 3'599'999}},
        {{"startMs", max}, {"endMs", max}},
    };
    // A string, a fraction and a value one past the int64 range are refused just like a missing
    // start. max - 3'599'999 plus the default 3,600,000 would pass the largest value.
    for (const Json& b : no_start) EXPECT_EQ(error("POST", "/api/calendar/event", b), "Startzeit fehlt") << b.dump();
    EXPECT_TRUE(service.requests().empty());

    // An end equal to the start is replaced by start plus one hour: 1000 + 3,600,000 gives the
    // 3601000 below. A missing note is sent as empty, and the zone sent is Europe/Zurich.
    auto got = call("POST", "/api/calendar/event", {{"title", "Zahnarzt"}, {"startMs", 1000}, {"endMs", 1000}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->dump(), R"({"calendar":"Familie","ok":true})");
    // A fractional end is ignored the same way, so -5000 + 3,600,000 gives 3595000; negative
    // starts and empty titles are accepted.
    ASSERT_TRUE(call("POST", "/api/calendar/event",
                     {{"title", ""}, {"startMs", -5000}, {"endMs", 5000.5}, {"note", "n\u00e9"}}));
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/ical/fam/event");
    EXPECT_EQ(seen[0].body, R"({"endMs":3601000,"note":"","startMs":1000,"title":"Zahnarzt","tz":"Europe/Zurich"})");
    EXPECT_EQ(seen[1].body, R"({"endMs":3595000,"note":"né","startMs":-5000,"title":"","tz":"Europe/Zurich"})");

    // An end after the start is kept, even at the largest value; a service answer with ok false
    // passes its own error text through.
    EXPECT_EQ(error("POST", "/api/calendar/event", {{"startMs", 0}, {"endMs", max}}), "Kalender voll");
    EXPECT_EQ(error("POST", "/api/calendar/event", {{"startMs", 0}}), "http status: 500");
    EXPECT_EQ(error("POST", "/api/calendar/event", {{"startMs", 0}}), "Kalender-Fehler 201");
    EXPECT_EQ(service.requests()[2].body,
              R"({"endMs":9223372036854775807,"note":"","startMs":0,"title":"","tz":"Europe/Zurich"})");
}

}  // namespace
