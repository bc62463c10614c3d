/*
 * Reads iCal text in layers. UnfoldedLines joins folded continuations into logical lines,
 * parse_content_line splits each line into name, parameters and value, and EventReader gathers the
 * properties of each top-level VEVENT into an IcalEvent, reading TZID and VALUE through
 * param_value. Lines and values are views into the feed, or into the line reader's joined buffer,
 * which the next folded line overwrites.
 */
#include "core/calendar_ical.h"

namespace core::cal {

namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Lets a DTSTART with an eight-digit value and no VALUE=DATE count as a date.
bool eight_digits(std::string_view v) {
    if (v.size() != 8) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

TimeProperty time_property(const ContentLine& line) {
    TimeProperty p;
    p.value = std::string(line.value);
    if (auto tz = param_value(line.params, "TZID")) p.tzid = std::string(*tz);
    if (auto v = param_value(line.params, "VALUE")) p.value_date = iequals(*v, "DATE");
    return p;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// A line ends at the first CR or LF, so a lone CR ends one too: "A", CR, "B" gives "A" then "B".
// `after` receives where the next line starts, or npos when no further line end follows.
std::string_view UnfoldedLines::physical(std::size_t& after) const {
    // memchr for LF, then for CR within the line: two vectorised scans per line rather than a set
    // lookup per byte.
    std::size_t end = feed_.find('\n', pos_);
    const std::string_view upto = feed_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
    const std::size_t cr = upto.find('\r');
    if (cr != std::string_view::npos) end = pos_ + cr;
    if (end == std::string_view::npos) {
        after = std::string_view::npos;
        return upto;
    }
    after = end + 1;
    if (feed_[end] == '\r' && after < feed_.size() && feed_[after] == '\n') ++after;  // CR LF is one end
    return feed_.substr(pos_, end - pos_);
}

// Each following physical line that begins with a space or tab is appended without that one blank,
// so "SUMMARY:Te", CR LF, " st" gives "SUMMARY:Test". An unfolded line is returned as a view into
// the feed; only a folded one is copied, into the reused joined_.
bool UnfoldedLines::next(std::string_view& line) {
    if (done_) return false;
    std::size_t after = 0;
    line = physical(after);
    bool joined = false;
    for (;;) {
        if (after == std::string_view::npos) {
            done_ = true;
            break;
        }
        pos_ = after;
        // A text ending in a line break stops here with pos_ at its end, so the next call returns
        // one more, empty line before reporting the end.
        if (pos_ >= feed_.size() || (feed_[pos_] != ' ' && feed_[pos_] != '\t')) break;
        if (!joined) {
            joined_.assign(line);
            joined = true;
        }
        joined_.append(physical(after).substr(1));
    }
    if (joined) line = joined_;
    return true;
}

// The name runs to the first ";" or ":". After parameters, the value starts at the first colon
// outside double quotes, because a quoted parameter value may hold a colon: in X;TZID="a:b":v the
// value is v. A line with no colon yields nothing.
std::optional<ContentLine> parse_content_line(std::string_view line) {
    const std::size_t name_end = line.find_first_of(";:");
    if (name_end == std::string_view::npos) return std::nullopt;
    ContentLine c;
    c.name = line.substr(0, name_end);
    if (line[name_end] == ':') {
        c.value = line.substr(name_end + 1);
        return c;
    }
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = name_end + 1; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    // An unterminated quote: fall back to the first colon.
    if (colon == std::string_view::npos) colon = line.find(':', name_end + 1);
    if (colon == std::string_view::npos) return std::nullopt;
    c.params = line.substr(name_end + 1, colon - name_end - 1);
    c.value = line.substr(colon + 1);
    return c;
}

// Parameters split at semicolons outside quotes, names match without regard to case, and the first
// match wins. A quoted value runs to its closing quote; an unquoted one runs only to its first
// comma, so a list gives its first item.
std::optional<std::string_view> param_value(std::string_view params, std::string_view name) {
    std::size_t pos = 0;
    while (pos <= params.size()) {
        // One parameter: up to the next ';' outside quotes.
        std::size_t end = pos;
        bool quoted = false;
        while (end < params.size() && (quoted || params[end] != ';')) {
            if (params[end] == '"') quoted = !quoted;
            ++end;
        }
        const std::string_view param = params.substr(pos, end - pos);
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && iequals(param.substr(0, eq), name)) {
            std::string_view v = param.substr(eq + 1);
            if (v.starts_with('"')) {
                v.remove_prefix(1);
                return v.substr(0, v.find('"'));
            }
            return v.substr(0, v.find(','));
        }
        pos = end + 1;
    }
    return std::nullopt;
}

// Skips to the next BEGIN:VEVENT, resets ev, and collects properties until END:VEVENT. A repeated
// property overwrites the earlier one, except EXDATE, which accumulates. Another BEGIN:VEVENT
// before the end starts afresh, and an event still open at the end of the text is never returned.
bool EventReader::next(IcalEvent& ev) {
    bool inside = false;
    std::size_t nested = 0;  // depth of components opened inside the event
    std::string_view line;
    while (lines_.next(line)) {
        if (line.starts_with("BEGIN:VEVENT")) {
            ev = IcalEvent{};
            inside = true;
            nested = 0;
            continue;
        }
        if (line.starts_with("END:VEVENT")) {
            // Also ends an event whose alarm was never closed.
            if (inside) return true;
            continue;
        }
        if (!inside) continue;
        auto c = parse_content_line(line);
        if (!c || c->name.empty()) continue;
        const std::string_view name = c->name;
        if (iequals(name, "BEGIN")) {
            ++nested;
            continue;
        }
        if (iequals(name, "END")) {
            if (nested > 0) --nested;
            continue;
        }
        if (nested > 0) continue;
        if (iequals(name, "DTSTART")) {
            ev.dtstart = time_property(*c);
            ev.date_only = ev.dtstart->value_date || eight_digits(c->value);
        } else if (iequals(name, "DTEND")) {
            ev.dtend = time_property(*c);
        } else if (iequals(name, "SUMMARY")) {
            ev.summary = c->value;
        } else if (iequals(name, "LOCATION")) {
            ev.location = c->value;
        } else if (iequals(name, "RRULE")) {
            ev.rrule = std::string(c->value);
        } else if (iequals(name, "EXDATE")) {
            ev.exdates.push_back(time_property(*c));
        } else if (iequals(name, "UID")) {
            ev.uid = c->value;
        } else if (iequals(name, "RECURRENCE-ID")) {
            ev.recurrence_id = time_property(*c);
        }
    }
    return false;
}

std::vector<IcalEvent> read_events(std::string_view feed) {
    std::vector<IcalEvent> events;
    EventReader reader(feed);
    IcalEvent ev;
    while (reader.next(ev)) events.push_back(std::move(ev));
    return events;
}

// Counts exact, case-sensitive matches anywhere in the raw text, without unfolding or parsing, so
// the number can differ from what EventReader returns.
std::size_t count_events(std::string_view text) {
    constexpr std::string_view kBegin = "BEGIN:VEVENT";
    std::size_t n = 0;
    for (std::size_t at = text.find(kBegin); at != std::string_view::npos;
         at = text.find(kBegin, at + kBegin.size()))
        ++n;
    return n;
}

}  // namespace core::cal
