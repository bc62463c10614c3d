#include "core/calendar.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "core/calendar_ical.h"
#include "core/calendar_rrule.h"
#include "core/net/http.h"

namespace core::cal {

namespace {

constexpr std::int64_t kHalfDayMs = 43'200'000;
constexpr std::int64_t kDayMs = 86'400'000;
// Recurrence walk budgets: one rule may look at this many periods, days, times and list entries,
// one feed at this many in all, so that a hostile feed costs a bounded fraction of a second. Work
// is charged to the series that does it: once hostile series have spent the feed's budget, later
// series still get a floor that any ordinary rule needs far less of (the walk jumps to the
// window), drawn from a reserve of the same size, so real events are not lost to another series'
// cost while the whole feed stays bounded. A series cut short is reported.
constexpr std::size_t kEventSteps = 200'000;
constexpr std::size_t kFeedSteps = 20'000'000;
constexpr std::size_t kSeriesFloor = 5'000;
constexpr std::size_t kMaxOccurrences = 366;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

std::vector<std::string_view> comma_values(std::string_view v) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = v.find(',', pos);
        out.push_back(v.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) return out;
        pos = end + 1;
    }
}

// RFC 5545 3.1 lets a fold fall inside a multi-byte character, so a feed is UTF-8 when its
// unfolded lines are. The copy is made only for a text that fails the plain check.
bool unfolded_is_utf8(std::string_view text) {
    if (net::is_utf8(text)) return true;
    std::string joined;
    joined.reserve(text.size());
    UnfoldedLines lines(text);
    for (std::string_view line; lines.next(line);) {
        joined.append(line);
        joined.push_back('\n');
    }
    return net::is_utf8(joined);
}

// What a row costs of the text bound: its texts as the answer's JSON writes them, roughly (a
// control character becomes a six-byte escape).
std::size_t text_cost(const CalendarEventRow& r) {
    std::size_t n = 0;
    for (const std::string* s : {&r.calendar, &r.color, &r.title, &r.location}) {
        n += s->size();
        for (unsigned char c : *s) n += c < 0x20 ? 5 : 0;
    }
    return n;
}

// Keeps the earliest rows (by start; equal starts in the order added) within a row count and a
// text size, holding at most twice either at any time. A row that can no longer make it is
// dropped as it comes, and the cut remembered.
class RowBound {
public:
    RowBound(std::size_t max_rows, std::size_t max_text) : max_rows_(max_rows), max_text_(max_text) {}

    // Rows starting at or after this are dropped: the bound is full of earlier ones.
    std::int64_t cutoff() const { return cutoff_; }
    bool cut() const { return cut_; }

    void add(CalendarEventRow&& row) {
        if (row.start >= cutoff_) {
            cut_ = true;
            return;
        }
        text_ += text_cost(row);
        rows_.push_back(std::move(row));
        if (rows_.size() >= 2 * max_rows_ || text_ >= 2 * max_text_) trim();
    }

    // The rows kept, by start.
    std::vector<CalendarEventRow> take() {
        trim();
        return std::move(rows_);
    }

private:
    void trim() {
        sort_rows(rows_);
        std::size_t keep = 0, text = 0;
        for (; keep < rows_.size() && keep < max_rows_; ++keep) {
            const std::size_t cost = text_cost(rows_[keep]);
            if (text + cost > max_text_) break;
            text += cost;
        }
        if (keep < rows_.size()) {
            cutoff_ = std::min(cutoff_, rows_[keep].start);
            cut_ = true;
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(keep), rows_.end());
        }
        text_ = text;
    }

    std::size_t max_rows_, max_text_;
    std::vector<CalendarEventRow> rows_;
    std::size_t text_ = 0;
    std::int64_t cutoff_ = std::numeric_limits<std::int64_t>::max();
    bool cut_ = false;
};

class FeedReader {
public:
    FeedReader(const Calendar& cal, const AgendaWindow& window, const Zone& local)
        : cal_(cal),
          color_(cal.color.empty() ? std::string(kDefaultColor) : cal.color),
          window_(window),
          zones_(local) {}

    // Two passes, so that an override anywhere in the feed is known before its series is
    // expanded, while only one event is held at a time.
    FeedCuts read(std::string_view feed, std::vector<CalendarEventRow>& out) {
        IcalEvent ev;
        for (EventReader overrides(feed); overrides.next(ev);) collect_override(ev);
        for (auto& [uid, instants] : overridden_) std::sort(instants.begin(), instants.end());
        for (EventReader events(feed); events.next(ev);) add_event(ev);
        std::vector<CalendarEventRow> rows = rows_.take();
        cuts_.rows = rows_.cut();
        out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        return std::move(cuts_);
    }

private:
    const Calendar& cal_;
    std::string color_;
    AgendaWindow window_;
    ZoneCache zones_;
    RowBound rows_{kMaxFeedRows, kMaxAgendaText};
    std::unordered_map<std::string, std::vector<UnixSeconds>> overridden_;  // by UID
    std::size_t feed_budget_ = kFeedSteps;
    std::size_t reserve_ = kFeedSteps;  // floors once the feed's budget is spent
    FeedCuts cuts_;

    std::optional<ZonedTime> time_of(const TimeProperty& p, bool date_only) {
        return resolve_time(p.value, p.tzid, date_only, zones_);
    }

    // RFC 5545 3.8.4.4: an event with the UID of a recurring one and a RECURRENCE-ID stands in
    // for the occurrence at that instant.
    void collect_override(const IcalEvent& ev) {
        if (!ev.recurrence_id || ev.uid.empty()) return;
        if (auto t = time_of(*ev.recurrence_id, ev.recurrence_id->value_date))
            overridden_[ev.uid].push_back(t->instant());
    }

    void add_row(const IcalEvent& ev, std::int64_t start_ms, std::optional<std::int64_t> duration_ms) {
        CalendarEventRow row;
        row.calendar = cal_.name;
        row.color = color_;
        row.title = ev.summary.empty() ? std::string(kUntitled) : ev.summary;
        row.location = ev.location;
        row.allDay = ev.date_only;
        row.start = start_ms;
        if (duration_ms) row.end = start_ms + *duration_ms;
        rows_.add(std::move(row));
    }

    void add_event(const IcalEvent& ev) {
        if (!ev.dtstart) return;
        const auto start = time_of(*ev.dtstart, ev.date_only);
        if (!start) return;
        const std::int64_t start_ms = start->instant() * 1000;
        std::optional<std::int64_t> duration;
        if (ev.dtend) {
            if (auto end = time_of(*ev.dtend, ev.date_only); end && end->instant() > start->instant())
                duration = (end->instant() - start->instant()) * 1000;
        }
        if (!ev.rrule || ev.recurrence_id) {
            // A single event is chosen by its start alone.
            if (start_ms >= window_.begin_ms && start_ms <= window_.end_ms) add_row(ev, start_ms, duration);
            return;
        }
        auto rule = parse_rrule(*ev.rrule);
        if (!rule) return;  // a rule we cannot read shows nothing, and is no feed error
        Recurrence rec{std::move(*rule), *start, {}, {}};
        for (const TimeProperty& ex : ev.exdates)
            for (std::string_view v : comma_values(ex.value))
                if (auto t = resolve_time(v, ex.tzid, ex.value_date, zones_))
                    rec.excluded.push_back(t->instant());
        // Shared, not copied: a feed may hold many series of one UID.
        if (auto it = overridden_.find(ev.uid); !ev.uid.empty() && it != overridden_.end())
            rec.replaced = it->second;
        const bool from_feed = feed_budget_ >= kSeriesFloor;
        std::size_t& pool = from_feed ? feed_budget_ : reserve_;
        std::size_t budget = std::min(from_feed ? kEventSteps : kSeriesFloor, pool);
        const std::size_t given = budget;
        bool cut = false;
        // Once the feed's bound is full, occurrences it would drop are not even walked to.
        const std::int64_t end_ms = std::min(window_.end_ms, rows_.cutoff() - 1);
        const ExpandLimits limits{window_.begin_ms, end_ms, kMaxOccurrences, &budget, &cut};
        for (std::int64_t at : expand(rec, limits)) add_row(ev, at, duration);
        pool -= given - budget;
        if (cut && cuts_.series++ == 0) cuts_.first_title = ev.summary.empty() ? std::string(kUntitled) : ev.summary;
    }
};

}  // namespace

Result<std::string> fetch_text(const Net& net, std::string_view url) {
    net::HttpRequest req;
    req.url = std::string(url);
    req.schemes = net::HttpSchemes::web;
    req.max_redirects = 10;
    req.max_body = net::kHttpBodyLimit;
    req.fail_on_error_status = true;
    net::HttpResponse res = TRY(net::http_exchange(net, req));
    if (!unfolded_is_utf8(res.body)) return fail("the response body is not valid UTF-8");
    return std::move(res.body);
}

Result<std::size_t> check_ical_feed(const Net& net, std::string_view url) {
    const std::string text = TRY(fetch_text(net, url));
    if (text.find("BEGIN:VCALENDAR") == std::string::npos) return fail("Kein iCal-Feed (VCALENDAR fehlt)");
    return count_events(text);
}

CalendarEventList calendar_agenda(const Net& net, const std::vector<Calendar>& calendars, int days,
                                  std::string_view local_zone) {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(net.now().time_since_epoch()).count();
    const AgendaWindow window = agenda_window(now, days);
    const Zone zone = local_zone_named(local_zone);
    CalendarEventList list;
    RowBound all(kMaxAgendaRows, kMaxAgendaText);
    for (const Calendar& cal : calendars) {
        auto text = fetch_text(net, cal.url);
        if (!text) {
            list.errors.push_back(cal.name + ": " + text.error());
            continue;
        }
        std::vector<CalendarEventRow> rows;
        const FeedCuts cuts = add_feed_rows(*text, cal, window, zone, rows);
        std::string().swap(*text);
        for (auto& row : rows) all.add(std::move(row));
        if (cuts.series > 0 || cuts.rows) list.errors.push_back(cal.name + ": " + cuts_text(cuts));
    }
    list.events = all.take();
    if (all.cut()) list.errors.emplace_back(kAgendaRowsCut);
    return list;
}

std::optional<std::int64_t> parse_ical_date(std::string_view value, bool date_only) {
    auto t = parse_ical_time(value, date_only);
    if (!t) return std::nullopt;
    return t->local * 1000;
}

AgendaWindow agenda_window(std::int64_t now_ms, int days) {
    return {saturating_add(now_ms, -kHalfDayMs),
            saturating_add(now_ms, static_cast<std::int64_t>(days) * kDayMs)};
}

FeedCuts add_feed_rows(std::string_view feed, const Calendar& calendar, const AgendaWindow& window,
                       const Zone& local_zone, std::vector<CalendarEventRow>& rows) {
    return FeedReader(calendar, window, local_zone).read(feed, rows);
}

std::string cuts_text(const FeedCuts& cuts) {
    std::string text;
    if (cuts.series == 1)
        text = "Serie „" + cuts.first_title + "“ gekürzt: Wiederholungsregel zu aufwendig";
    else if (cuts.series > 1)
        text = std::to_string(cuts.series) + " Serien gekürzt, zuerst „" + cuts.first_title +
               "“: Wiederholungsregeln zu aufwendig";
    if (cuts.rows) text += (text.empty() ? "" : "; ") + std::string(kRowsCut);
    return text;
}

void sort_rows(std::vector<CalendarEventRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CalendarEventRow& a, const CalendarEventRow& b) { return a.start < b.start; });
}

}  // namespace core::cal
