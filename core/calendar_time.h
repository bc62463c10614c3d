#pragma once
// Calendar time for feeds: iCalendar DATE and DATE-TIME values, the civil calendar, and the zone a
// wall-clock time is read in. One rule serves single events, recurrences, exclusions and overrides
// alike (resolve_time), so an event reads the same whether or not it repeats.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace core::cal {

// Seconds since 1970-01-01T00:00:00 on a wall clock: a civil time without a zone.
using LocalSeconds = std::int64_t;
// Seconds since the Unix epoch (an instant).
using UnixSeconds = std::int64_t;

inline constexpr std::int64_t kSecondsPerDay = 86'400;

// ---- civil calendar (proleptic Gregorian) ----

struct CivilDate {
    int year = 1970;
    int month = 1;  // 1…12
    int day = 1;    // 1…31
};

std::int64_t days_from_civil(int year, int month, int day);
CivilDate civil_from_days(std::int64_t days);
int weekday_from_days(std::int64_t days);  // 0 = Monday … 6 = Sunday
int days_in_month(int year, int month);
bool is_leap_year(int year);
// Floor division, for times before 1970.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// ---- values ----

struct IcalTime {
    LocalSeconds local = 0;  // the date and time as written
    bool utc = false;        // written with a trailing "Z"
    bool date_only = false;  // a DATE value: midnight, no time of day
};

// A DATE (YYYYMMDD) when `date_only` is set or the value is eight digits, else a DATE-TIME
// (YYYYMMDDTHHMMSS with an optional trailing "Z"); nothing before or after, every field in range.
std::optional<IcalTime> parse_ical_time(std::string_view value, bool date_only);

// ---- zones ----

struct ZoneTail;

// Where a wall-clock time is read: an IANA zone of the system's database, or UTC. Cheap to copy;
// the zone itself belongs to the database and lives as long as the process.
class Zone {
public:
    Zone() = default;  // UTC
    // Nothing when the database does not know the name.
    static std::optional<Zone> named(std::string_view iana_name);

    bool is_utc() const { return tz_ == nullptr; }
    std::string name() const;

    // RFC 5545 3.3.5: a time in a gap is read with the offset before the gap; an ambiguous time
    // is its first occurrence.
    UnixSeconds to_unix(LocalSeconds local) const;
    LocalSeconds to_local(UnixSeconds instant) const;

private:
    explicit Zone(const date::time_zone* tz);
    const date::time_zone* tz_ = nullptr;
    // The zone file's rule past its last transition; null when the file has none we can read.
    const ZoneTail* tail_ = nullptr;
    // The offset between two transitions, reused while times stay well inside that span.
    mutable std::int64_t span_begin_ = 1, span_end_ = 0, span_offset_ = 0;
};

// The zone named by TZ (a leading ':' dropped), else by the /etc/localtime link, else UTC; an
// unknown name also gives UTC. Only the program's composition side asks the system; tests name
// their zone.
Zone system_zone();
// `name` when it is a known zone; the system's zone when `name` is empty; UTC otherwise.
Zone local_zone_named(std::string_view name);

// The IANA zone of a Windows zone name ("W. Europe Standard Time"), from ICU's copy of the CLDR
// table; nothing for a name it does not know.
std::optional<std::string> iana_for_windows_zone(std::string_view windows_name);

// The zones a feed names, looked up once each.
class ZoneCache {
public:
    explicit ZoneCache(Zone local) : local_(local) {}
    const Zone& local() const { return local_; }
    // The zone for a TZID parameter: the named zone, the IANA zone of a Windows name (Exchange and
    // Outlook write those), or the local zone when the name is empty or unknown (custom VTIMEZONE
    // names) so the event still shows at its wall time.
    const Zone& for_tzid(std::string_view tzid);

private:
    Zone local_;
    std::map<std::string, Zone, std::less<>> known_;
};

// A time property read by the one rule: a DATE is midnight UTC; a value ending in "Z" is UTC;
// one with a TZID is in that zone; any other is in the local zone.
struct ZonedTime {
    LocalSeconds local = 0;
    Zone zone;
    bool date_only = false;
    UnixSeconds instant() const { return zone.to_unix(local); }
};
std::optional<ZonedTime> resolve_time(std::string_view value, std::string_view tzid, bool date_only,
                                      ZoneCache& zones);

}  // namespace core::cal
