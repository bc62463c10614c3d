#pragma once
// Reading iCalendar (RFC 5545) feed text: line unfolding, content lines with their parameters, and
// the events (VEVENT) with the properties the agenda uses. No time arithmetic here: values are
// kept exactly as they stand (no unescaping, no trimming) for calendar_time and calendar_rrule.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::cal {

// The lines of a feed after unfolding, one at a time. CR LF and lone CR end lines like LF; a line
// that begins with a space or a tab continues the previous one (that first character dropped). A
// final LF gives a last, empty line. A line without continuations is a view into the feed itself,
// so reading costs no copy of the text; `feed` must outlive the reader.
class UnfoldedLines {
public:
    explicit UnfoldedLines(std::string_view feed) : feed_(feed) {}
    // The next line, valid until the following call; false after the last one.
    bool next(std::string_view& line);

private:
    // The physical line at pos_, and where the one after it begins (npos: it was the last).
    std::string_view physical(std::size_t& after) const;
    std::string_view feed_;
    std::size_t pos_ = 0;
    bool done_ = false;
    std::string joined_;  // a line with continuations
};

// name[;param…]:value. The value follows the first colon outside a quoted parameter value
// (RFC 5545 3.1: a parameter value holding ':' or ';' is quoted).
struct ContentLine {
    std::string_view name;    // as written; compare with iequals
    std::string_view params;  // between the name's ';' and the value's ':', empty when none
    std::string_view value;
};
// Nothing for a line without a colon.
std::optional<ContentLine> parse_content_line(std::string_view line);

// The first value of parameter `name` (case-insensitive), double quotes removed; nothing when the
// line has no such parameter.
std::optional<std::string_view> param_value(std::string_view params, std::string_view name);

bool iequals(std::string_view a, std::string_view b);

// A time property: its value and the two parameters that decide how it is read.
struct TimeProperty {
    std::string value;
    std::string tzid;         // TZID parameter, empty when none
    bool value_date = false;  // VALUE=DATE given
};

// One VEVENT as the agenda reads it. Later lines of a name replace earlier ones, except EXDATE.
struct IcalEvent {
    std::optional<TimeProperty> dtstart;
    bool date_only = false;  // DTSTART is a DATE: VALUE=DATE, or a value of eight digits
    std::optional<TimeProperty> dtend;
    std::optional<TimeProperty> recurrence_id;  // set on an override of one occurrence
    std::string summary, location, uid;
    std::optional<std::string> rrule;   // the RRULE value
    std::vector<TimeProperty> exdates;  // each EXDATE line (values may be comma-separated)
};

// The events of a feed in feed order, one at a time. Components nested in an event (VALARM and
// others) are skipped, so their lines never stand for the event's own; an event without
// END:VEVENT at the end of the feed is dropped. Anything that is not an event is ignored.
class EventReader {
public:
    explicit EventReader(std::string_view feed) : lines_(feed) {}
    // Fills `ev` with the next event; false when there is none.
    bool next(IcalEvent& ev);

private:
    UnfoldedLines lines_;
};

// Every event of a feed.
std::vector<IcalEvent> read_events(std::string_view feed);

// Non-overlapping occurrences of "BEGIN:VEVENT" anywhere in the text.
std::size_t count_events(std::string_view text);

}  // namespace core::cal
