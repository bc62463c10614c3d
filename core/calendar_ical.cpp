#include "core/calendar_ical.h"

namespace core::cal {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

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

UnfoldedText::UnfoldedText(std::string_view feed) {
    bytes_.reserve(feed.size());
    starts_.reserve(feed.size() / 32 + 2);
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = feed.find_first_of("\r\n", pos);
        const std::string_view line = feed.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (!starts_.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
            bytes_.append(line.substr(1));  // the previous line is the last one in bytes_
        else {
            starts_.push_back(bytes_.size());
            bytes_.append(line);
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
        if (feed[end] == '\r' && pos < feed.size() && feed[pos] == '\n') ++pos;  // CR LF is one end
    }
    starts_.push_back(bytes_.size());
}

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
        if (line[i] == '"') quoted = !quoted;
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

std::vector<IcalEvent> read_events(const UnfoldedText& lines) {
    std::vector<IcalEvent> events;
    IcalEvent ev;
    bool inside = false;
    std::size_t nested = 0;  // depth of components opened inside the event
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.starts_with("BEGIN:VEVENT")) {
            ev = IcalEvent{};
            inside = true;
            nested = 0;
            continue;
        }
        if (line.starts_with("END:VEVENT")) {
            // Also ends an event whose alarm was never closed.
            if (inside) events.push_back(std::move(ev));
            inside = false;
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
            ev.summary = std::string(c->value);
        } else if (iequals(name, "LOCATION")) {
            ev.location = std::string(c->value);
        } else if (iequals(name, "RRULE")) {
            ev.rrule = std::string(c->value);
        } else if (iequals(name, "EXDATE")) {
            ev.exdates.push_back(time_property(*c));
        } else if (iequals(name, "UID")) {
            ev.uid = std::string(c->value);
        } else if (iequals(name, "RECURRENCE-ID")) {
            ev.recurrence_id = time_property(*c);
        }
    }
    return events;
}

std::size_t count_events(std::string_view text) {
    constexpr std::string_view kBegin = "BEGIN:VEVENT";
    std::size_t n = 0;
    for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + kBegin.size()))
        ++n;
    return n;
}

}  // namespace core::cal
