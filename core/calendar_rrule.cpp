#include "core/calendar_rrule.h"

#include <algorithm>
#include <bitset>
#include <charconv>

namespace core::cal {

namespace {

// Steps for one expansion when the caller gives no budget of its own.
constexpr std::size_t kDefaultSteps = 200'000;
constexpr int kLastYear = 9999;
// The years 0000 to 9999, the range of iCalendar dates; windows are clipped to it.
constexpr std::int64_t kFirstSecond = -62'167'219'200;
constexpr std::int64_t kLastSecond = 253'402'300'800;

constexpr std::string_view kWeekdays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The pieces of `s` between the `sep`s, found as the loop goes: a hostile rule of a million parts
// is never held as a list. "a;" has the pieces "a" and "".
class Pieces {
public:
    Pieces(std::string_view s, char sep) : s_(s), sep_(sep) {}

    class iterator {
    public:
        iterator(std::string_view rest, char sep, bool done) : rest_(rest), sep_(sep), done_(done) { take(); }
        std::string_view operator*() const { return piece_; }
        iterator& operator++() {
            if (last_)
                done_ = true;
            else
                take();
            return *this;
        }
        bool operator!=(const iterator& o) const { return done_ != o.done_; }

    private:
        void take() {
            if (done_) return;
            const std::size_t at = rest_.find(sep_);
            last_ = at == std::string_view::npos;
            piece_ = rest_.substr(0, at);
            rest_ = last_ ? std::string_view() : rest_.substr(at + 1);
        }
        std::string_view rest_, piece_;
        char sep_;
        bool done_, last_ = false;
    };

    iterator begin() const { return {s_, sep_, false}; }
    iterator end() const { return {{}, sep_, true}; }

private:
    std::string_view s_;
    char sep_;
};

// A decimal integer with an optional sign, nothing else.
std::optional<std::int64_t> integer(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 12) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return negative ? -v : v;
}

std::optional<int> weekday_code(std::string_view s) {
    for (int i = 0; i < 7; ++i)
        if (s == kWeekdays[i]) return i;
    return std::nullopt;
}

// A list of integers in [lo, hi]; with `signed_range` also in [-hi, -lo]. Values out of range are
// dropped and duplicates merged, so a hostile list costs the walk no more than the range holds; a
// list left empty matches nothing and refuses the rule.
Result<std::vector<int>> int_list(std::string_view name, std::string_view v, int lo, int hi,
                                  bool signed_range) {
    // Marked in a table of the range, read out in order: a step per item, however many repeat.
    std::vector<bool> seen(2 * static_cast<std::size_t>(hi) + 1);
    for (std::string_view item : Pieces(v, ',')) {
        auto n = integer(item);
        if (!n) return fail("invalid " + std::string(name) + " value: " + std::string(item));
        if ((*n >= lo && *n <= hi) || (signed_range && *n <= -lo && *n >= -hi)) seen[static_cast<std::size_t>(*n + hi)] = true;
    }
    std::vector<int> out;
    for (int k = -hi; k <= hi; ++k)
        if (seen[static_cast<std::size_t>(k + hi)]) out.push_back(k);
    if (out.empty()) return fail("no valid " + std::string(name) + " value");
    return out;
}

Result<std::vector<WeekdayNum>> weekday_list(std::string_view v) {
    // By (ordinal, weekday) in a table of every pair, read out in that order.
    constexpr int kMaxOrdinal = 53;
    std::vector<bool> seen((2 * kMaxOrdinal + 1) * 7);
    for (std::string_view item : Pieces(v, ',')) {
        if (item.size() < 2) return fail("invalid BYDAY value: " + std::string(item));
        auto wd = weekday_code(item.substr(item.size() - 2));
        WeekdayNum w;
        if (!wd) return fail("invalid BYDAY value: " + std::string(item));
        w.weekday = *wd;
        if (item.size() > 2) {
            auto n = integer(item.substr(0, item.size() - 2));
            if (!n) return fail("invalid BYDAY value: " + std::string(item));
            if (*n == 0 || *n > kMaxOrdinal || *n < -kMaxOrdinal) continue;  // out of range: dropped
            w.ordinal = static_cast<int>(*n);
        }
        seen[static_cast<std::size_t>((w.ordinal + kMaxOrdinal) * 7 + w.weekday)] = true;
    }
    std::vector<WeekdayNum> out;
    for (std::size_t k = 0; k < seen.size(); ++k)
        if (seen[k]) out.push_back({static_cast<int>(k / 7) - kMaxOrdinal, static_cast<int>(k % 7)});
    if (out.empty()) return fail("no valid BYDAY value");
    return out;
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}  // a >= 0, b > 0

// The first day of week 1 of `year` (RFC 5545: the first week with at least four days of the year).
std::int64_t week_one_start(int year, int week_start) {
    const std::int64_t jan1 = days_from_civil(year, 1, 1);
    const int offset = (weekday_from_days(jan1) - week_start + 7) % 7;
    return jan1 - offset + (offset > 3 ? 7 : 0);
}

// One expansion: the rule with its defaults filled in, walked period by period.
class Walker {
public:
    Walker(const Recurrence& r, const ExpandLimits& limits, std::size_t* budget)
        : rule_(r.rule),
          zone_(r.start.zone),
          start_(r.start.local),
          excluded_(r.excluded),
          replaced_(r.replaced),
          limits_(limits),
          budget_(budget) {
        std::sort(excluded_.begin(), excluded_.end());
        start_day_ = floor_div(start_, kSecondsPerDay);
        start_date_ = civil_from_days(start_day_);
        const std::int64_t tod = start_ - start_day_ * kSecondsPerDay;
        start_h_ = static_cast<int>(tod / 3600);
        start_m_ = static_cast<int>(tod / 60 % 60);
        start_s_ = static_cast<int>(tod % 60);
        fill_defaults();
    }

    std::vector<std::int64_t> run() {
        if (!ready()) return {};
        // Wall-clock bounds of the window: a wall time before the first is surely before the window,
        // one after the second surely after it, whatever change of offset lies near either end.
        const UnixSeconds begin =
            std::clamp(floor_div(limits_.window_begin_ms, 1000), kFirstSecond, kLastSecond);
        const UnixSeconds end = std::clamp(floor_div(limits_.window_end_ms, 1000), kFirstSecond, kLastSecond);
        window_begin_local_ = begin + std::min({offset_at(begin - kSecondsPerDay), offset_at(begin),
                                                offset_at(begin + kSecondsPerDay)});
        window_end_local_ = end + std::max({offset_at(end - kSecondsPerDay), offset_at(end),
                                            offset_at(end + kSecondsPerDay)});
        if (rule_.freq >= Frequency::daily)
            walk_days();
        else
            walk_times();
        if (limits_.cut) *limits_.cut = cut_;
        return std::move(out_);
    }

private:
    const RecurrenceRule& rule_;
    Zone zone_;
    LocalSeconds start_;
    std::vector<UnixSeconds> excluded_;
    std::span<const UnixSeconds> replaced_;
    const ExpandLimits& limits_;
    std::size_t* budget_;

    std::int64_t start_day_ = 0;
    CivilDate start_date_;
    int start_h_ = 0, start_m_ = 0, start_s_ = 0;

    // Day filters (empty: no filter) and time-of-day sets.
    std::uint16_t months_ = 0;  // bit m for month m
    std::vector<int> month_days_, year_days_, week_nos_;
    std::uint8_t weekdays_ = 0;         // plain BYDAY weekdays
    std::vector<WeekdayNum> nth_days_;  // numbered BYDAY
    std::bitset<24> hours_;
    std::bitset<60> minutes_, seconds_;
    bool has_hours_ = false, has_minutes_ = false, has_seconds_ = false;
    std::vector<std::int64_t> offsets_;  // candidate offsets inside a period: of the day, hour or minute

    std::size_t day_cost_ = 1;       // steps to judge one day: one, plus the entries of its lists
    // A counted series can jump when every run of block_ full periods holds per_block_ occurrences.
    std::int64_t block_ = 1, per_block_ = 0;
    bool cut_ = false;               // the budget ran out before the walk was done

    std::optional<UnixSeconds> until_;
    bool until_bad_ = false;
    bool simple_ = false;    // every period holds exactly one occurrence
    std::int64_t seen_ = 0;  // rule occurrences since DTSTART, for COUNT
    bool done_ = false;
    std::int64_t jump_to_ = 0;  // the period a counted series jumps to, 0 for none
    LocalSeconds window_begin_local_ = 0, window_end_local_ = 0;
    std::vector<LocalSeconds> candidates_;
    std::vector<int> month_days_buf_;
    std::vector<std::int64_t> out_;

    std::int64_t offset_at(UnixSeconds at) const { return zone_.to_local(at) - at; }

    bool step(std::size_t cost = 1) {
        if (*budget_ < cost) {
            *budget_ = 0;
            cut_ = true;
            return false;
        }
        *budget_ -= cost;
        return true;
    }

    bool ready() const { return !until_bad_ && !offsets_.empty(); }

    void fill_defaults() {
        const RecurrenceRule& r = rule_;
        std::vector<int> months = r.by_month;
        month_days_ = r.by_month_day;
        std::vector<WeekdayNum> days = r.by_day;
        // RFC 5545 3.3.10: parts that are not given come from DTSTART.
        if (r.by_week_no.empty() && r.by_year_day.empty() && r.by_month_day.empty() && r.by_day.empty()) {
            if (r.freq == Frequency::yearly) {
                if (months.empty()) months = {start_date_.month};
                month_days_ = {start_date_.day};
            } else if (r.freq == Frequency::monthly) {
                month_days_ = {start_date_.day};
            } else if (r.freq == Frequency::weekly) {
                days = {WeekdayNum{0, weekday_from_days(start_day_)}};
            }
        }
        for (int m : months) months_ |= static_cast<std::uint16_t>(1u << m);
        year_days_ = r.by_year_day;
        week_nos_ = r.by_week_no;
        for (const WeekdayNum& w : days) {
            if (w.ordinal == 0)
                weekdays_ |= static_cast<std::uint8_t>(1u << w.weekday);
            else
                nth_days_.push_back(w);
        }
        for (int h : r.by_hour) {
            hours_.set(h);
            has_hours_ = true;
        }
        for (int m : r.by_minute) {
            minutes_.set(m);
            has_minutes_ = true;
        }
        for (int s : r.by_second) {
            has_seconds_ = true;
            if (s < 60) seconds_.set(s);  // a leap second never occurs on the civil clock
        }
        std::vector<int> hs, ms, ss;
        for (int i = 0; i < 24; ++i)
            if (has_hours_ ? hours_[i] : i == start_h_) hs.push_back(i);
        for (int i = 0; i < 60; ++i)
            if (has_minutes_ ? minutes_[i] : i == start_m_) ms.push_back(i);
        for (int i = 0; i < 60; ++i)
            if (has_seconds_ ? seconds_[i] : i == start_s_) ss.push_back(i);
        // Below DAILY the period itself fixes the larger units.
        if (r.freq >= Frequency::daily) {
            for (int h : hs)
                for (int m : ms)
                    for (int s : ss) offsets_.push_back(h * 3600 + m * 60 + s);
        } else if (r.freq == Frequency::hourly) {
            for (int m : ms)
                for (int s : ss) offsets_.push_back(m * 60 + s);
        } else if (r.freq == Frequency::minutely) {
            for (int s : ss) offsets_.push_back(s);
        } else if (!has_seconds_ || seconds_.any()) {
            offsets_.push_back(0);
        }
        if (r.until) resolve_until(*r.until);
        day_cost_ = 1 + month_days_.size() + year_days_.size() + week_nos_.size() + nth_days_.size();
        const bool day_filters = months_ || !month_days_.empty() || !year_days_.empty() || !week_nos_.empty() ||
                                 !nth_days_.empty();
        const auto times = static_cast<std::int64_t>(offsets_.size());
        const auto weekdays = static_cast<std::int64_t>(std::bitset<7>(weekdays_).count());
        if (r.by_set_pos.empty() && !day_filters) {
            if (r.freq == Frequency::weekly) {
                per_block_ = weekdays * times;
            } else if (r.freq == Frequency::daily && !weekdays_) {
                per_block_ = times;
            } else if (r.freq == Frequency::daily && r.interval % 7 != 0) {
                block_ = 7;  // seven periods meet every weekday once
                per_block_ = weekdays * times;
            } else if (r.freq == Frequency::daily) {
                per_block_ = (weekdays_ & (1u << weekday_from_days(start_day_))) ? times : 0;
            } else if (r.freq == Frequency::hourly && !weekdays_ && !has_hours_) {
                per_block_ = times;
            } else if (r.freq == Frequency::minutely && !weekdays_ && !has_hours_ && !has_minutes_) {
                per_block_ = times;
            }
        }
        simple_ = r.by_second.empty() && r.by_minute.empty() && r.by_hour.empty() && r.by_day.empty() &&
                  r.by_month_day.empty() && r.by_year_day.empty() && r.by_week_no.empty() &&
                  r.by_month.empty() && r.by_set_pos.empty() &&
                  (r.freq != Frequency::monthly || start_date_.day <= 28) &&
                  (r.freq != Frequency::yearly || !(start_date_.month == 2 && start_date_.day == 29));
    }

    void resolve_until(const std::string& value) {
        auto t = parse_ical_time(value, false);
        if (!t) {
            until_bad_ = true;
            return;
        }
        if (t->utc)
            until_ = t->local;
        else if (t->date_only && !zone_.is_utc())
            until_ = zone_.to_unix(t->local + kSecondsPerDay - 1);
        else if (t->date_only)
            until_ = t->local + kSecondsPerDay - 1;  // the whole day counts
        else
            until_ = zone_.to_unix(t->local);
    }

    bool day_matches(std::int64_t day, const CivilDate& c) const {
        if (months_ && !(months_ & (1u << c.month))) return false;
        if (!month_days_.empty()) {
            const int dim = days_in_month(c.year, c.month);
            bool any = false;
            for (int md : month_days_) any |= (md > 0 ? md : dim + 1 + md) == c.day;
            if (!any) return false;
        }
        if (!year_days_.empty()) {
            const int yday = static_cast<int>(day - days_from_civil(c.year, 1, 1)) + 1;
            const int ylen = is_leap_year(c.year) ? 366 : 365;
            bool any = false;
            for (int yd : year_days_) any |= (yd > 0 ? yd : ylen + 1 + yd) == yday;
            if (!any) return false;
        }
        if (!week_nos_.empty() && !week_matches(day, c.year)) return false;
        if (weekdays_ || !nth_days_.empty()) {
            const int wd = weekday_from_days(day);
            if (!(weekdays_ & (1u << wd)) && !nth_matches(day, c, wd)) return false;
        }
        return true;
    }

    bool week_matches(std::int64_t day, int year) const {
        int wy = year;
        if (day < week_one_start(year, rule_.week_start))
            wy = year - 1;
        else if (day >= week_one_start(year + 1, rule_.week_start))
            wy = year + 1;
        const std::int64_t first = week_one_start(wy, rule_.week_start);
        const int week = static_cast<int>((day - first) / 7) + 1;
        const int weeks = static_cast<int>((week_one_start(wy + 1, rule_.week_start) - first) / 7);
        for (int n : week_nos_)
            if ((n > 0 ? n : weeks + 1 + n) == week) return true;
        return false;
    }

    // A numbered weekday counts within the month (MONTHLY, or YEARLY with BYMONTH), else the year.
    bool nth_matches(std::int64_t day, const CivilDate& c, int wd) const {
        if (nth_days_.empty()) return false;
        const bool in_month = rule_.freq == Frequency::monthly || months_ != 0;
        const std::int64_t first =
            in_month ? days_from_civil(c.year, c.month, 1) : days_from_civil(c.year, 1, 1);
        const std::int64_t last =
            in_month ? first + days_in_month(c.year, c.month) - 1 : days_from_civil(c.year, 12, 31);
        const int from_start = static_cast<int>((day - first) / 7) + 1;
        const int from_end = static_cast<int>((last - day) / 7) + 1;
        for (const WeekdayNum& w : nth_days_)
            if (w.weekday == wd && (w.ordinal > 0 ? w.ordinal == from_start : -w.ordinal == from_end))
                return true;
        return false;
    }

    // Adds the day's candidate times; false when the budget is spent.
    bool add_day(std::int64_t day, const CivilDate& c) {
        if (!step(day_cost_)) return false;
        if (!day_matches(day, c)) return true;
        for (std::int64_t off : offsets_) {
            if (!step()) return false;
            candidates_.push_back(day * kSecondsPerDay + off);
        }
        return true;
    }

    // The days of a month that can match, ascending, when a day filter names them: the month days
    // it lists, or the days of the weekdays it lists. A period then costs steps for those days
    // only, not for every day of the month. Nothing when only a year-day or week filter decides.
    bool month_candidates(int y, int m, std::vector<int>& days) const {
        days.clear();
        const int dim = days_in_month(y, m);
        if (!month_days_.empty()) {
            for (int md : month_days_) {
                const int d = md > 0 ? md : dim + 1 + md;
                if (d >= 1 && d <= dim) days.push_back(d);
            }
        } else if (weekdays_ || !nth_days_.empty()) {
            std::uint8_t wanted = weekdays_;
            for (const WeekdayNum& w : nth_days_) wanted |= static_cast<std::uint8_t>(1u << w.weekday);
            const int first_wd = weekday_from_days(days_from_civil(y, m, 1));
            for (int wd = 0; wd < 7; ++wd)
                if (wanted & (1u << wd))
                    for (int d = 1 + (wd - first_wd + 7) % 7; d <= dim; d += 7) days.push_back(d);
        } else {
            return false;
        }
        std::sort(days.begin(), days.end());
        days.erase(std::unique(days.begin(), days.end()), days.end());
        return true;
    }

    // Adds the candidate times of the days of month m that can match; false when the budget is spent.
    bool add_month(int y, int m) {
        const std::int64_t d1 = days_from_civil(y, m, 1);
        if (month_candidates(y, m, month_days_buf_)) {
            for (int d : month_days_buf_)
                if (!add_day(d1 + d - 1, {y, m, d})) return false;
            return true;
        }
        for (int d = 1; d <= days_in_month(y, m); ++d)
            if (!add_day(d1 + d - 1, {y, m, d})) return false;
        return true;
    }

    // The first period to look at: the one holding the window's start, when nothing before it counts.
    std::int64_t first_period(std::int64_t period_of_target) {
        jump_to_ = 0;
        if (window_begin_local_ <= start_) return 0;
        const std::int64_t k = std::max<std::int64_t>(0, period_of_target);
        if (rule_.count && !simple_) {
            // A counted series whose full periods all hold the same number of occurrences jumps
            // after its first period (which may start before DTSTART).
            if (per_block_ > 0) jump_to_ = k;
            return 0;
        }
        if (rule_.count) seen_ = k;  // one occurrence in each period skipped
        return k;
    }

    // After the first period of a counted series: on to the window's period, counting the skipped ones.
    void jump(std::int64_t& k) {
        if (k != 0 || jump_to_ <= 1) return;
        const std::int64_t blocks = (jump_to_ - 1) / block_;
        if (blocks == 0) return;
        if (blocks >= (*rule_.count - seen_ + per_block_ - 1) / per_block_) {
            done_ = true;  // the series ends before the window
            return;
        }
        seen_ += blocks * per_block_;
        k = blocks * block_;  // the loop's ++k goes on with the next period
    }

    void walk_days() {
        const RecurrenceRule& r = rule_;
        const std::int64_t week_first = start_day_ - (weekday_from_days(start_day_) - r.week_start + 7) % 7;
        const std::int64_t target_day = floor_div(window_begin_local_, kSecondsPerDay);
        const CivilDate target = civil_from_days(target_day);
        const std::int64_t start_month =
            static_cast<std::int64_t>(start_date_.year) * 12 + start_date_.month - 1;
        std::int64_t k = 0;
        switch (r.freq) {
            case Frequency::yearly:
                k = first_period(floor_div(target.year - start_date_.year, r.interval));
                break;
            case Frequency::monthly:
                k = first_period(
                    floor_div(static_cast<std::int64_t>(target.year) * 12 + target.month - 1 - start_month,
                              r.interval));
                break;
            case Frequency::weekly:
                k = first_period(floor_div(target_day - week_first, 7 * r.interval));
                break;
            default:
                k = first_period(floor_div(target_day - start_day_, r.interval));
                break;
        }
        if (r.count && seen_ >= *r.count) return;
        for (; !done_; ++k) {
            if (!step()) return;
            candidates_.clear();
            std::int64_t first_day = 0;
            bool spent = false;
            if (r.freq == Frequency::yearly) {
                const std::int64_t year = start_date_.year + k * r.interval;
                if (year > kLastYear) return;
                const int y = static_cast<int>(year);
                first_day = days_from_civil(y, 1, 1);
                if (first_day * kSecondsPerDay > window_end_local_) return;
                for (int m = 1; m <= 12 && !spent; ++m) {
                    if (months_ && !(months_ & (1u << m))) continue;
                    spent = !add_month(y, m);
                }
            } else if (r.freq == Frequency::monthly) {
                const std::int64_t index = start_month + k * r.interval;
                const std::int64_t year = floor_div(index, 12);
                if (year > kLastYear) return;
                const int y = static_cast<int>(year), m = static_cast<int>(index - year * 12) + 1;
                first_day = days_from_civil(y, m, 1);
                if (first_day * kSecondsPerDay > window_end_local_) return;
                if (!months_ || (months_ & (1u << m))) spent = !add_month(y, m);
            } else {
                const std::int64_t span = r.freq == Frequency::weekly ? 7 : 1;
                first_day = r.freq == Frequency::weekly ? week_first + k * 7 * r.interval
                                                        : start_day_ + k * r.interval;
                if (first_day * kSecondsPerDay > window_end_local_) return;
                for (std::int64_t d = first_day; d < first_day + span && !spent; ++d) {
                    const CivilDate c = civil_from_days(d);
                    if (c.year > kLastYear) return;
                    spent = !add_day(d, c);
                }
            }
            if (spent) return;  // a period cut short must not be judged by BYSETPOS
            if (!emit_period()) return;
            jump(k);
        }
    }

    void walk_times() {
        const RecurrenceRule& r = rule_;
        const std::int64_t unit = r.freq == Frequency::hourly ? 3600 : r.freq == Frequency::minutely ? 60 : 1;
        const std::int64_t period = unit * r.interval;
        std::int64_t k = first_period(floor_div(window_begin_local_ - start_, period));
        if (r.count && seen_ >= *r.count) return;
        auto skip_to = [&](LocalSeconds next, LocalSeconds t) { k += ceil_div(next - t, period); };
        while (!done_) {
            if (!step()) return;
            const LocalSeconds t = start_ + k * period;
            if (t > window_end_local_) return;
            const std::int64_t day = floor_div(t, kSecondsPerDay);
            const CivilDate c = civil_from_days(day);
            if (c.year > kLastYear) return;
            const std::int64_t tod = t - day * kSecondsPerDay;
            const int h = static_cast<int>(tod / 3600), m = static_cast<int>(tod / 60 % 60),
                      s = static_cast<int>(tod % 60);
            // Skip whole days, hours or minutes the filters rule out, so a rule that never matches
            // costs a step per day rather than one per second.
            if (!step(day_cost_)) return;
            if (!day_matches(day, c)) {
                skip_to((day + 1) * kSecondsPerDay, t);
                continue;
            }
            if (has_hours_ && !hours_[h]) {
                skip_to(t - tod % 3600 + 3600, t);
                continue;
            }
            if (r.freq <= Frequency::minutely && has_minutes_ && !minutes_[m]) {
                skip_to(t - tod % 60 + 60, t);
                continue;
            }
            if (r.freq == Frequency::secondly && has_seconds_ && !seconds_[s]) {
                ++k;
                continue;
            }
            const LocalSeconds base = r.freq == Frequency::hourly     ? t - tod % 3600
                                      : r.freq == Frequency::minutely ? t - tod % 60
                                                                      : t;
            candidates_.clear();
            for (std::int64_t off : offsets_) {
                if (!step()) return;
                candidates_.push_back(base + off);
            }
            if (!emit_period()) return;
            jump(k);
            ++k;
        }
    }

    bool apply_set_pos() {
        if (rule_.by_set_pos.empty()) return true;
        if (!step(rule_.by_set_pos.size())) return false;
        const auto n = static_cast<std::int64_t>(candidates_.size());
        std::vector<LocalSeconds> picked;
        for (int p : rule_.by_set_pos) {
            const std::int64_t i = p > 0 ? p - 1 : n + p;
            if (i >= 0 && i < n) picked.push_back(candidates_[static_cast<std::size_t>(i)]);
        }
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        candidates_ = std::move(picked);
        return true;
    }

    // False when the budget ran out.
    bool emit_period() {
        if (!apply_set_pos()) return false;
        for (LocalSeconds c : candidates_) {
            if (c < start_) continue;
            const UnixSeconds at = zone_.to_unix(c);
            if (until_ && at > *until_) {
                done_ = true;
                return true;
            }
            if (rule_.count && ++seen_ > *rule_.count) {
                done_ = true;
                return true;
            }
            if (std::binary_search(excluded_.begin(), excluded_.end(), at) ||
                std::binary_search(replaced_.begin(), replaced_.end(), at))
                continue;
            const std::int64_t ms = at * 1000;
            if (ms < limits_.window_begin_ms) continue;
            if (ms > limits_.window_end_ms) {
                if (c > window_end_local_) done_ = true;
                continue;
            }
            out_.push_back(ms);
            if (out_.size() >= limits_.max_occurrences) {
                done_ = true;
                return true;
            }
        }
        return true;
    }
};

}  // namespace

Result<RecurrenceRule> parse_rrule(std::string_view value) {
    const std::string text = upper_ascii(value);
    RecurrenceRule r;
    bool have_freq = false;
    for (std::string_view part : Pieces(text, ';')) {
        if (part.empty()) continue;
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) return fail("invalid rule part: " + std::string(part));
        const std::string_view name = part.substr(0, eq), v = part.substr(eq + 1);
        if (name == "FREQ") {
            static constexpr std::pair<std::string_view, Frequency> kFreqs[] = {
                {"SECONDLY", Frequency::secondly}, {"MINUTELY", Frequency::minutely},
                {"HOURLY", Frequency::hourly},     {"DAILY", Frequency::daily},
                {"WEEKLY", Frequency::weekly},     {"MONTHLY", Frequency::monthly},
                {"YEARLY", Frequency::yearly}};
            auto it =
                std::find_if(std::begin(kFreqs), std::end(kFreqs), [&](auto& f) { return f.first == v; });
            if (it == std::end(kFreqs)) return fail("invalid FREQ value: " + std::string(v));
            r.freq = it->second;
            have_freq = true;
        } else if (name == "INTERVAL") {
            auto n = integer(v);
            if (!n || *n < 1 || *n > 1'000'000'000) return fail("invalid INTERVAL value: " + std::string(v));
            r.interval = *n;
        } else if (name == "COUNT") {
            auto n = integer(v);
            if (!n || *n < 1) return fail("invalid COUNT value: " + std::string(v));
            r.count = *n;
        } else if (name == "UNTIL") {
            if (!parse_ical_time(v, false)) return fail("invalid UNTIL value: " + std::string(v));
            r.until = std::string(v);
        } else if (name == "BYSECOND") {
            r.by_second = TRY(int_list(name, v, 0, 60, false));
        } else if (name == "BYMINUTE") {
            r.by_minute = TRY(int_list(name, v, 0, 59, false));
        } else if (name == "BYHOUR") {
            r.by_hour = TRY(int_list(name, v, 0, 23, false));
        } else if (name == "BYDAY") {
            r.by_day = TRY(weekday_list(v));
        } else if (name == "BYMONTHDAY") {
            r.by_month_day = TRY(int_list(name, v, 1, 31, true));
        } else if (name == "BYYEARDAY") {
            r.by_year_day = TRY(int_list(name, v, 1, 366, true));
        } else if (name == "BYWEEKNO") {
            r.by_week_no = TRY(int_list(name, v, 1, 53, true));
        } else if (name == "BYMONTH") {
            r.by_month = TRY(int_list(name, v, 1, 12, false));
        } else if (name == "BYSETPOS") {
            r.by_set_pos = TRY(int_list(name, v, 1, 366, true));
        } else if (name == "WKST") {
            auto wd = weekday_code(v);
            if (!wd) return fail("invalid WKST value: " + std::string(v));
            r.week_start = *wd;
        } else if (!name.starts_with("X-")) {
            return fail("unknown rule part: " + std::string(name));
        }
    }
    if (!have_freq) return fail("the rule has no FREQ");
    if (r.count && r.until) return fail("COUNT and UNTIL together");
    if (r.freq < Frequency::monthly)
        for (const WeekdayNum& w : r.by_day)
            if (w.ordinal != 0) return fail("a numbered BYDAY needs MONTHLY or YEARLY");
    return r;
}

std::vector<std::int64_t> expand(const Recurrence& r, const ExpandLimits& limits) {
    std::size_t own = kDefaultSteps;
    return Walker(r, limits, limits.budget ? limits.budget : &own).run();
}

}  // namespace core::cal
