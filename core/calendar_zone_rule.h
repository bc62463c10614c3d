#pragma once
// The rule a zone file carries for the time after its last transition: the POSIX TZ string of the
// TZif footer (RFC 8536 3.3), for example "CET-1CEST,M3.5.0,M10.5.0/3". Debian's files list
// transitions only up to 2037; past that, the footer's rule is what keeps daylight saving time.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/calendar_time.h"

namespace core::cal {

struct PosixZoneRule {
    // A change of offset within the year, at `time` seconds after local midnight of its day.
    struct Change {
        enum class Kind { julian_no_leap, zero_based_day, month_week_day } kind = Kind::month_week_day;
        int day = 0;    // Jn: 1…365; n: 0…365; Mm.w.d: d, 0 = Sunday
        int month = 0;  // Mm.w.d only
        int week = 0;   // 1…5, 5 = the last
        std::int64_t time = 7200;
    };
    std::int64_t std_offset = 0;  // seconds east of UTC
    std::int64_t dst_offset = 0;
    bool has_dst = false;
    Change start, end;  // start in standard time, end in daylight time, as POSIX reads them

    std::int64_t offset_at(UnixSeconds instant) const;
    // A time in a gap takes the offset before the gap; an ambiguous time is its first occurrence.
    UnixSeconds to_unix(LocalSeconds local) const;
};

// Nothing when the text is not a POSIX TZ string we can read, or names daylight time without rules.
std::optional<PosixZoneRule> parse_posix_tz(std::string_view text);

// The footer's rule of a TZif file's bytes; nothing for a version 1 file or an empty footer.
std::optional<PosixZoneRule> tzif_footer_rule(std::string_view file);

}  // namespace core::cal
