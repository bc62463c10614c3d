#pragma once
// Our own RRULE expander (RFC 5545 3.3.10 and 3.8.5.3) on the civil calendar and the zones of
// calendar_time: recurrences are walked in the DTSTART's wall-clock time and each occurrence is
// read in its zone, so a daylight-saving change never shifts later occurrences.
//
// The walk is bounded: it jumps straight to the window, a counted series too when every full
// period holds the same number of occurrences (counting the periods it skips); every period, day,
// candidate time and list entry it looks at costs a step from a budget the caller gives, and the
// walk stops when that is spent and says so. Rule-part lists are range-checked and deduplicated
// when parsed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar_time.h"
#include "core/result.h"

namespace core::cal {

enum class Frequency { secondly, minutely, hourly, daily, weekly, monthly, yearly };

struct WeekdayNum {
    int ordinal = 0;  // 0: every such weekday; n > 0 the n-th, n < 0 the n-th from the end
    int weekday = 0;  // 0 = Monday … 6 = Sunday
    bool operator==(const WeekdayNum&) const = default;
};

struct RecurrenceRule {
    Frequency freq = Frequency::daily;
    std::int64_t interval = 1;
    std::optional<std::int64_t> count;
    std::optional<std::string> until;  // the raw value; read in the DTSTART's zone when expanding
    std::vector<int> by_second, by_minute, by_hour;
    std::vector<WeekdayNum> by_day;
    std::vector<int> by_month_day, by_year_day, by_week_no, by_month, by_set_pos;
    int week_start = 0;  // WKST, Monday by default
};

// Parses an RRULE value such as "FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20250301T000000Z". Names and
// values are case-insensitive; X- parts are ignored. Refused: no or unknown FREQ, an unknown
// part, a value out of range, COUNT together with UNTIL, a numbered BYDAY below MONTHLY.
Result<RecurrenceRule> parse_rrule(std::string_view value);

struct Recurrence {
    RecurrenceRule rule;
    ZonedTime start;                        // the DTSTART, read by the one time rule
    std::vector<UnixSeconds> excluded;      // EXDATE instants, in any order
    std::span<const UnixSeconds> replaced;  // occurrences that overrides stand in for, sorted
};

struct ExpandLimits {
    std::int64_t window_begin_ms = 0;  // both ends included
    std::int64_t window_end_ms = 0;
    std::size_t max_occurrences = 366;  // counted from the window start
    std::size_t* budget = nullptr;      // steps left; decreased by the walk, never below zero
    bool* cut = nullptr;                // set when the budget ran out before the walk was done
};

// Occurrence instants (milliseconds since the epoch) inside the window, in walk order: the order
// of their wall-clock times. An UNTIL that cannot be read gives no occurrences.
std::vector<std::int64_t> expand(const Recurrence& r, const ExpandLimits& limits);

}  // namespace core::cal
