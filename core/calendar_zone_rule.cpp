/*
 * Reads and evaluates the POSIX TZ rule in a TZif file's footer. Reader walks the text once from
 * left to right, and parse_posix_tz builds the offsets and the two yearly changes from it.
 * change_at places a change on a given year's wall clock, and offset_at and to_unix use it to
 * choose an offset for an instant or a wall time. Offsets are seconds east of UTC, the negation of
 * the west-positive numbers in the text.
 */
#include "core/calendar_zone_rule.h"

#include <algorithm>

namespace core::cal {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_alpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A single forward cursor; peek gives '\0' at the end, so scanning loops stop without their own
// bounds checks.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return pos_ >= s_.size(); }
    char peek() const { return done() ? '\0' : s_[pos_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // "CET", or "<-03>" for names that are not letters.
    bool name() {
        if (take('<')) {
            const std::size_t close = s_.find('>', pos_);
            if (close == std::string_view::npos || close == pos_) return false;
            pos_ = close + 1;
            return true;
        }
        const std::size_t from = pos_;
        while (is_alpha(peek())) ++pos_;
        return pos_ - from >= 3;
    }

    // Reads up to max_digits digits and leaves the rest, so for "M10.5.0" a two-digit limit takes
    // "10".
    std::optional<std::int64_t> number(int max_digits) {
        std::int64_t v = 0;
        int n = 0;
        while (is_digit(peek()) && n < max_digits) {
            v = v * 10 + (s_[pos_++] - '0');
            ++n;
        }
        if (n == 0) return std::nullopt;
        return v;
    }

    // [+|-]hh[:mm[:ss]], hours up to 167 (RFC 8536 3.3.1 allows that for transition times).
    std::optional<std::int64_t> hms() {
        std::int64_t sign = 1;
        if (take('-'))
            sign = -1;
        else
            take('+');
        auto h = number(3);
        if (!h || *h > 167) return std::nullopt;
        std::int64_t secs = *h * 3600;
        for (std::int64_t unit : {60, 1}) {
            if (!take(':')) break;
            auto part = number(2);
            if (!part || *part > 59) return std::nullopt;
            secs += *part * unit;
        }
        return sign * secs;
    }

    // M takes month.week.day with week 5 meaning the last. J takes 1…365 and never counts February
    // 29. A bare number takes 0…365 and counts it.
    std::optional<PosixZoneRule::Change> change() {
        using Kind = PosixZoneRule::Change::Kind;
        PosixZoneRule::Change c;
        if (take('M')) {
            c.kind = Kind::month_week_day;
            auto m = number(2);
            if (!m || *m < 1 || *m > 12 || !take('.')) return std::nullopt;
            auto w = number(1);
            if (!w || *w < 1 || *w > 5 || !take('.')) return std::nullopt;
            auto d = number(1);
            if (!d || *d > 6) return std::nullopt;
            c.month = static_cast<int>(*m);
            c.week = static_cast<int>(*w);
            c.day = static_cast<int>(*d);
        } else if (take('J')) {
            c.kind = Kind::julian_no_leap;
            auto n = number(3);
            if (!n || *n < 1 || *n > 365) return std::nullopt;
            c.day = static_cast<int>(*n);
        } else {
            c.kind = Kind::zero_based_day;
            auto n = number(3);
            if (!n || *n > 365) return std::nullopt;
            c.day = static_cast<int>(*n);
        }
        if (take('/')) {
            auto t = hms();
            if (!t) return std::nullopt;
            c.time = *t;
        }
        return c;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// Local seconds of the change in `year`.
LocalSeconds change_at(const PosixZoneRule::Change& c, int year) {
    using Kind = PosixZoneRule::Change::Kind;
    const std::int64_t jan1 = days_from_civil(year, 1, 1);
    std::int64_t day = 0;
    switch (c.kind) {
        case Kind::julian_no_leap:
            // J60 is March 1 every year, so leap years shift days from 60 on past February 29.
            day = jan1 + c.day - 1 + (is_leap_year(year) && c.day >= 60 ? 1 : 0);
            break;
        case Kind::zero_based_day:
            day = jan1 + c.day;
            break;
        case Kind::month_week_day: {
            const std::int64_t first = days_from_civil(year, c.month, 1);
            const int first_wd = (weekday_from_days(first) + 1) % 7;  // POSIX counts from Sunday
            // In a March that starts on Saturday, first_wd is 6, and M3.5.0 gives March 2 plus 28
            // days, March 30. A result past the month's end steps back one week, which makes week
            // 5 the last such weekday.
            day = first + (c.day - first_wd + 7) % 7 + (c.week - 1) * 7;
            while (day >= first + days_in_month(year, c.month)) day -= 7;
            break;
        }
    }
    // The result is on the wall clock in effect before the change, which is why offset_at
    // subtracts the standard offset from the start and the summer offset from the end.
    return day * kSecondsPerDay + c.time;
}

}  // namespace

std::int64_t PosixZoneRule::offset_at(UnixSeconds instant) const {
    if (!has_dst) return std_offset;
    // The year comes from the instant read in standard time.
    const int year = civil_from_days(floor_div(instant + std_offset, kSecondsPerDay)).year;
    const UnixSeconds begins = change_at(start, year) - std_offset;
    const UnixSeconds ends = change_at(end, year) - dst_offset;
    // When the start comes before the end, summer time lies between them. Otherwise, as in
    // southern zones, it spans the new year and is everything outside [ends, begins).
    const bool dst = begins < ends ? instant >= begins && instant < ends : !(instant >= ends && instant < begins);
    return dst ? dst_offset : std_offset;
}

UnixSeconds PosixZoneRule::to_unix(LocalSeconds local) const {
    if (!has_dst) return local - std_offset;
    const UnixSeconds as_std = local - std_offset, as_dst = local - dst_offset;
    const bool std_fits = offset_at(as_std) == std_offset, dst_fits = offset_at(as_dst) == dst_offset;
    // When both readings fit, the wall time repeats and the earlier instant is taken.
    if (std_fits && dst_fits) return std::min(as_std, as_dst);
    if (std_fits) return as_std;
    if (dst_fits) return as_dst;
    // When neither reading fits, the wall time falls in a gap and the smaller offset is used.
    return local - std::min(std_offset, dst_offset);  // the clocks went forward: the offset before
}

std::optional<PosixZoneRule> parse_posix_tz(std::string_view text) {
    Reader r(text);
    PosixZoneRule rule;
    if (!r.name()) return std::nullopt;
    auto std_west = r.hms();
    if (!std_west) return std::nullopt;
    // For "CET-1CEST,M3.5.0,M10.5.0/3" this gives a standard offset of 3600, and the summer offset
    // defaults to one hour more, 7200.
    rule.std_offset = -*std_west;
    // "EST5" ends here with no summer time. Any text left after the second change is refused.
    if (r.done()) return rule;
    if (!r.name()) return std::nullopt;
    rule.has_dst = true;
    rule.dst_offset = rule.std_offset + 3600;
    if (r.peek() != ',') {
        auto dst_west = r.hms();
        if (!dst_west) return std::nullopt;
        rule.dst_offset = -*dst_west;
    }
    if (!r.take(',')) return std::nullopt;
    auto start = r.change();
    if (!start || !r.take(',')) return std::nullopt;
    auto end = r.change();
    if (!end || !r.done()) return std::nullopt;
    rule.start = *start;
    rule.end = *end;
    return rule;
}

std::optional<PosixZoneRule> tzif_footer_rule(std::string_view file) {
    // Version-1 files have no footer, so the fifth byte must be '2' or higher. The file must end
    // with "\n<rule>\n".
    if (file.size() < 6 || !file.starts_with("TZif") || file[4] < '2' || !file.ends_with('\n')) return std::nullopt;
    // The search starts before the final newline, so it finds the newline that opens the footer.
    const std::size_t open = file.rfind('\n', file.size() - 2);
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view footer = file.substr(open + 1, file.size() - open - 2);
    // An empty footer means the file gives no rule for times after its last transition.
    if (footer.empty()) return std::nullopt;
    return parse_posix_tz(footer);
}

}  // namespace core::cal
