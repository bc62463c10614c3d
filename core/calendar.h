#pragma once
// Calendar subscriptions: fetching iCal feeds, checking a feed before it is subscribed, and the
// agenda of all subscribed feeds with recurring events expanded. Nothing is kept between calls;
// each call fetches every feed anew, one after the other, on the calling thread.
//
// Every time in a feed is read by one rule (calendar_time.h): a DATE is midnight UTC, a value
// ending in "Z" is UTC, a TZID names its zone, anything else is in the local zone. Components
// nested in an event are skipped, and an occurrence overridden by an event with its UID and
// RECURRENCE-ID is shown once, as the override.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.h"
#include "core/calendar_time.h"
#include "core/net/context.h"
#include "core/result.h"

namespace core::cal {

inline constexpr std::string_view kDefaultColor = "#2f9e57";
inline constexpr std::string_view kUntitled = "(ohne Titel)";

struct CalendarEventRow {
    std::string calendar;             // name of the subscription
    std::string color;                // the subscription's colour, kDefaultColor when it has none
    std::string title;                // SUMMARY, kUntitled when missing or empty
    std::string location;             // LOCATION, empty when missing
    bool allDay = false;              // DTSTART is a DATE
    std::int64_t start = 0;           // ms since the epoch
    std::optional<std::int64_t> end;  // start + duration; absent without a later end
    bool operator==(const CalendarEventRow&) const = default;
};

struct CalendarEventList {
    std::vector<CalendarEventRow> events;  // by start, ascending; equal starts keep their order
    std::vector<std::string> errors;       // "name: error" per feed that could not be fetched
};

// GET of `url` (http or https, at most 10 redirects, body up to 10 MiB, read as UTF-8). Errors are
// the HTTP client's texts, for example "http status: 404"; a body that is not UTF-8 gives
// "the response body is not valid UTF-8".
Result<std::string> fetch_text(const Net& net, std::string_view url);

// The number of events of the feed at `url`; "Kein iCal-Feed (VCALENDAR fehlt)" when the text
// holds no "BEGIN:VCALENDAR"; fetch errors unchanged.
Result<std::size_t> check_ical_feed(const Net& net, std::string_view url);

// A DATE (date_only, or eight digits) as midnight UTC, or a DATE-TIME with or without "Z" read
// as UTC, in ms since the epoch; nothing when the value does not parse. Zones are not applied:
// the agenda reads times with resolve_time.
std::optional<std::int64_t> parse_ical_date(std::string_view value, bool date_only);

// Events of all `calendars` (in their order) that start between twelve hours before net.now()
// and `days` days after it, both ends included; at most 366 occurrences per recurring event.
// `local_zone` names the zone of times without zone; empty: the system's zone. Never fails as a
// whole: a feed that cannot be fetched adds its line to `errors`, and so does one with a series
// too costly to walk to the window's end (cuts_text). A feed is UTF-8 when its unfolded lines are.
CalendarEventList calendar_agenda(const Net& net, const std::vector<Calendar>& calendars, int days,
                                  std::string_view local_zone = {});

// ---- the agenda from feed texts (no network) ----

struct AgendaWindow {
    std::int64_t begin_ms = 0;  // both ends included
    std::int64_t end_ms = 0;
};
AgendaWindow agenda_window(std::int64_t now_ms, int days);

// Recurring series whose walk ran out of budget before the window's end: they may miss rows; and
// whether the feed had more rows than one feed may add (only its earliest are kept).
struct FeedCuts {
    std::size_t series = 0;
    std::string first_title;  // of the first such series
    bool rows = false;
};

// One feed adds at most kMaxFeedRows rows, one agenda holds at most kMaxAgendaRows, and the text of
// either (titles, places, names; a control character counted as its JSON escape) stays within
// kMaxAgendaText bytes: far above any real calendar's window, so a hostile feed costs bounded memory.
// What is kept are the earliest rows; a cut is named in the agenda's errors.
inline constexpr std::size_t kMaxFeedRows = 40'000;
inline constexpr std::size_t kMaxAgendaRows = 60'000;
inline constexpr std::size_t kMaxAgendaText = 8u << 20;
inline constexpr std::string_view kRowsCut = "Termine gekürzt: zu viele im Zeitraum, nur die frühesten gezeigt";
// The line in the errors when the agenda as a whole was cut.
inline constexpr std::string_view kAgendaRowsCut =
    "Agenda: Termine gekürzt: zu viele im Zeitraum, nur die frühesten gezeigt";

// Appends the rows of one feed's text: its earliest kMaxFeedRows (within kMaxAgendaText), by start;
// equal starts in feed order (an event's occurrences in turn).
FeedCuts add_feed_rows(std::string_view feed, const Calendar& calendar, const AgendaWindow& window,
                       const Zone& local_zone, std::vector<CalendarEventRow>& rows);
// The text behind "name: " in the agenda's errors, for example
// "Serie „Chor“ gekürzt: Wiederholungsregel zu aufwendig"; a cut of the feed's rows adds kRowsCut.
std::string cuts_text(const FeedCuts& cuts);

// Stable: rows with the same start keep the order in which they were added.
void sort_rows(std::vector<CalendarEventRow>& rows);

}  // namespace core::cal
