#pragma once
// Posting a new event to the writable calendar service: the subscription whose feed URL has the
// path segment "/ical/" and ends in ".ics" (ASCII letters in any case) takes new events as JSON
// posted to that URL without ".ics" plus "/event". One exchange per call, on the calling thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.h"
#include "core/net/context.h"
#include "core/result.h"

namespace core::cal {

inline constexpr std::string_view kDefaultEventZone = "Europe/Zurich";
inline constexpr std::int64_t kDefaultEventDurationMs = 3'600'000;

// The first writable subscription in list order, or null.
const Calendar* writable_calendar(const std::vector<Calendar>& calendars);

// The body posted: compact JSON, keys sorted (endMs, note, startMs, title, tz); an empty `tz` is
// sent as kDefaultEventZone.
std::string event_body(std::string_view title, std::int64_t startMs, std::int64_t endMs, std::string_view note,
                       std::string_view tz);

// The end of a new event: `endMs` when it is later than the start, else the start plus one hour;
// nothing when that is past the last representable instant.
std::optional<std::int64_t> event_end_ms(std::int64_t startMs, std::optional<std::int64_t> endMs);

// Posts the event to the writable subscription and returns that subscription's name. Texts:
// "Kein schreibbarer Kalender abonniert. Abonniere zuerst deinen Familienkalender-Link (📅 Kalender)."
// (nothing is sent); the HTTP client's texts, "http status: N" for a status of 400 or above; the
// service's own `error` text; "Kalender-Fehler N" for any other answer than 200 with `ok` true.
Result<std::string> add_calendar_event(const Net& net, const std::vector<Calendar>& calendars, std::string_view title,
                                       std::int64_t startMs, std::int64_t endMs, std::string_view note,
                                       std::string_view tz);

}  // namespace core::cal
