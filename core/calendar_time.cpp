/*
 * Parses iCalendar DATE and DATE-TIME text into wall-clock seconds and converts wall-clock times
 * to instants and back through date/tz zones. resolve_time validates the text through
 * parse_ical_time and the civil-calendar helpers, then takes the zone from a ZoneCache, which
 * tries the IANA name, then a Windows name through ICU, then the local zone. Each Zone keeps the
 * last span between transitions in mutable fields so repeated conversions skip the database. Past
 * the zone file's last transition a Zone switches to the file's POSIX footer rule, which is read
 * once per zone into a table shared behind a mutex.
 */
#include "core/calendar_time.h"

#include <date/tz.h>
#include <unicode/timezone.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/calendar_zone_rule.h"

namespace core::cal {

namespace {

// An empty string passes, so every caller checks the length first.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Callers pass at most four digits, so the int cannot overflow.
int number(std::string_view digits) {
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

// For example "20240229" gives 2024, 2 and 29 and passes because 2024 is a leap year, while
// "20230229" is refused. The result is days since 1970-01-01.
std::optional<std::int64_t> date_days(std::string_view v) {
    if (v.size() != 8 || !all_digits(v)) return std::nullopt;
    const int y = number(v.substr(0, 4)), m = number(v.substr(4, 2)), d = number(v.substr(6, 2));
    if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
    return days_from_civil(y, m, d);
}

// A zone name as the database spells it after ".../zoneinfo/", or the name itself.
std::string strip_zoneinfo_path(std::string_view s) {
    const std::string_view marker = "zoneinfo/";
    // rfind makes the last marker count, so "/usr/share/zoneinfo/Europe/Berlin" gives
    // "Europe/Berlin". A name without the marker comes back unchanged.
    if (auto at = s.rfind(marker); at != std::string_view::npos) s.remove_prefix(at + marker.size());
    return std::string(s);
}

constexpr const char* kZoneInfoDir = "/usr/share/zoneinfo/";
constexpr std::int64_t kLastSecond = 253'402'300'799;  // 9999-12-31T23:59:59Z

}  // namespace

// From its last transition on, a zone follows its file's footer rule: date/tz keeps the last
// offset for ever, so summer time would end with the file's list (2037 on Debian).
struct ZoneTail {
    PosixZoneRule rule;
    UnixSeconds from = 0;
};

namespace {

// Stores one entry per zone pointer, a null one too when the file cannot be read or has no usable
// footer, so each file is read at most once. Returned pointers stay valid because the map owns
// each tail through a unique_ptr and never erases.
const ZoneTail* zone_tail(const date::time_zone* tz) {
    static std::mutex mutex;
    static std::unordered_map<const date::time_zone*, std::unique_ptr<ZoneTail>> tails;  // lives as long as the database
    std::lock_guard lock(mutex);
    auto it = tails.find(tz);
    if (it != tails.end()) return it->second.get();
    std::unique_ptr<ZoneTail> tail;
    // A missing file reads as empty, which tzif_footer_rule refuses for its size.
    std::ifstream in(kZoneInfoDir + std::string(tz->name()), std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (auto rule = tzif_footer_rule(file)) {
        tail = std::make_unique<ZoneTail>();
        tail->rule = *rule;
        // The span holding the last representable second begins at the last transition date/tz
        // knows, and the footer rule takes over from there.
        tail->from = tz->get_info(date::sys_seconds{std::chrono::seconds{kLastSecond}}).begin.time_since_epoch().count();
    }
    return tails.emplace(tz, std::move(tail)).first->second.get();
}

}  // namespace

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithms).
std::int64_t days_from_civil(int year, int month, int day) {
    // Counts years from March so a leap day falls at a year's end. For example 1970-01-01 gives
    // y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// 719468 moves day zero to 0000-03-01, the start of an era, and the steps below invert
// days_from_civil.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d};
}

// Day 0 gives 3, Thursday, and floor_div keeps earlier days in 0…6, so day -1 gives 2, Wednesday.
int weekday_from_days(std::int64_t days) {
    // 1970-01-01 was a Thursday.
    return static_cast<int>(days + 3 - floor_div(days + 3, 7) * 7);
}

bool is_leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::optional<IcalTime> parse_ical_time(std::string_view value, bool date_only) {
    // A set date_only forces the DATE path, so a DATE-TIME text then fails the eight-character
    // check.
    if (date_only || (value.size() == 8 && all_digits(value))) {
        auto days = date_days(value);
        if (!days) return std::nullopt;
        return IcalTime{*days * kSecondsPerDay, false, true};
    }
    IcalTime t;
    if (value.ends_with('Z')) {
        t.utc = true;
        value.remove_suffix(1);
    }
    // After an optional "Z" is dropped, "20250301T090000" is the only accepted shape. It gives
    // days*86400 + 32400. A seconds field of 60 is refused.
    if (value.size() != 15 || value[8] != 'T') return std::nullopt;
    auto days = date_days(value.substr(0, 8));
    const std::string_view hms = value.substr(9);
    if (!days || !all_digits(hms)) return std::nullopt;
    const int h = number(hms.substr(0, 2)), m = number(hms.substr(2, 2)), s = number(hms.substr(4, 2));
    if (h > 23 || m > 59 || s > 59) return std::nullopt;
    t.local = *days * kSecondsPerDay + h * 3600 + m * 60 + s;
    return t;
}

// A named zone looks up its tail when it is built, which the file read makes slow only the first
// time for each zone.
Zone::Zone(const date::time_zone* tz) : tz_(tz), tail_(zone_tail(tz)) {}

std::optional<Zone> Zone::named(std::string_view iana_name) {
    // UTC names keep tz_ null, so their conversions never touch the database.
    if (iana_name == "UTC" || iana_name == "Etc/UTC") return Zone{};
    try {
        return Zone{date::locate_zone(iana_name)};
    } catch (const std::exception&) {
        return std::nullopt;  // "… not found in timezone database"
    }
}

std::string Zone::name() const {
    return tz_ ? std::string(tz_->name()) : "UTC";
}

UnixSeconds Zone::to_unix(LocalSeconds local) const {
    if (!tz_) return local;
    // A day's margin: every offset is less than that, so the time surely lies past the transition.
    if (tail_ && local - kSecondsPerDay >= tail_->from) return tail_->rule.to_unix(local);
    // Well inside a span between transitions a wall time is unique: no database lookup.
    const std::int64_t guess = local - span_offset_;
    // The initial span of 1 to 0 can never pass this test, so the first call always asks the
    // database.
    if (guess >= span_begin_ + kSecondsPerDay && guess < span_end_ - kSecondsPerDay) return guess;
    // For a time in a gap, info.first is the span before it. For example, with clocks moving from
    // 02:00 to 03:00 at +1h, 02:30 gives 01:30 UTC. For an ambiguous time, info.first is the
    // earlier span.
    const date::local_info info = tz_->get_info(date::local_seconds{std::chrono::seconds{local}});
    const std::int64_t offset = info.first.offset.count();
    // Only a unique result updates the span, because a gap or fold sits at a transition.
    if (info.result == date::local_info::unique) {
        span_begin_ = info.first.begin.time_since_epoch().count();
        span_end_ = info.first.end.time_since_epoch().count();
        span_offset_ = offset;
    }
    return local - offset;
}

LocalSeconds Zone::to_local(UnixSeconds instant) const {
    if (!tz_) return instant;
    // Instants are never ambiguous, so no margin is needed here.
    if (tail_ && instant >= tail_->from) return instant + tail_->rule.offset_at(instant);
    // A sys_info span is half-open, so an instant at span_end_ triggers a new lookup.
    if (instant < span_begin_ || instant >= span_end_) {
        const date::sys_info info = tz_->get_info(date::sys_seconds{std::chrono::seconds{instant}});
        span_begin_ = info.begin.time_since_epoch().count();
        span_end_ = info.end.time_since_epoch().count();
        span_offset_ = info.offset.count();
    }
    return instant + span_offset_;
}

Zone system_zone() {
    // A TZ that names an unknown zone gives UTC without consulting /etc/localtime.
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view name = tz;
        if (name.starts_with(':')) name.remove_prefix(1);
        if (auto z = Zone::named(strip_zoneinfo_path(name))) return *z;
        return Zone{};
    }
    char link[512];
    // readlink writes no terminator, so only its returned length is used. When /etc/localtime is
    // not a symlink, it fails and the result is UTC.
    const ssize_t n = ::readlink("/etc/localtime", link, sizeof link - 1);
    if (n > 0) {
        if (auto z = Zone::named(strip_zoneinfo_path(std::string_view(link, static_cast<std::size_t>(n)))))
            return *z;
    }
    return Zone{};
}

Zone local_zone_named(std::string_view name) {
    if (name.empty()) return system_zone();
    return Zone::named(name).value_or(Zone{});
}

std::optional<std::string> iana_for_windows_zone(std::string_view windows_name) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString iana;
    // A null region asks ICU for its default territory mapping.
    icu::TimeZone::getIDForWindowsID(
        icu::UnicodeString::fromUTF8(icu::StringPiece(windows_name.data(), static_cast<int32_t>(windows_name.size()))),
        nullptr, iana, status);
    if (U_FAILURE(status) || iana.isEmpty()) return std::nullopt;
    std::string out;
    iana.toUTF8String(out);
    return out;
}

const Zone& ZoneCache::for_tzid(std::string_view tzid) {
    // Keys compare with std::less<>, so lookups take the view without building a string. Map nodes
    // never move, so the returned reference stays valid.
    if (tzid.empty()) return local_;
    auto it = known_.find(tzid);
    if (it == known_.end()) {
        std::optional<Zone> zone = Zone::named(tzid);
        if (!zone)
            if (auto iana = iana_for_windows_zone(tzid)) zone = Zone::named(*iana);
        // An unknown name is cached with a copy of the local zone, so it is looked up only once.
        it = known_.emplace(std::string(tzid), zone.value_or(local_)).first;
    }
    return it->second;
}

std::optional<ZonedTime> resolve_time(std::string_view value, std::string_view tzid, bool date_only,
                                      ZoneCache& zones) {
    auto t = parse_ical_time(value, date_only);
    if (!t) return std::nullopt;
    ZonedTime z;
    z.local = t->local;
    z.date_only = t->date_only;
    // DATE values and "Z" values keep the default UTC Zone. A floating time with an empty TZID
    // gets the local zone.
    if (!t->date_only && !t->utc) z.zone = zones.for_tzid(tzid);
    return z;
}

}  // namespace core::cal
