// The agenda of 20 feeds with recurring events, against merely reading and unfolding the same
// feed texts, measured in the same run. The feeds are built in memory: the figure is the engine's
// own work, not the network's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/calendar_ical.h"

namespace {

using core::cal::CalendarEventRow;

std::string two(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

std::string timezone_block() {
    return "BEGIN:VTIMEZONE\r\nTZID:Europe/"
           "Zurich\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
           "DTSTART:19810329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
           "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19961027T030000\r\n"
           "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

// A family or school calendar: a year of single events and a few dozen series of every kind.
std::string make_feed(int n) {
    static const char* kRules[] = {
        "FREQ=WEEKLY;BYDAY=MO,WE,FR",
        "FREQ=DAILY;INTERVAL=2",
        "FREQ=MONTHLY;BYDAY=2TU",
        "FREQ=YEARLY",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=TH;UNTIL=20261231T230000Z",
        "FREQ=MONTHLY;BYMONTHDAY=15,-1",
        "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=400",
        "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
    };
    std::string f = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//Feed " + std::to_string(n) +
                    "//DE\r\n" + timezone_block();
    for (int i = 0; i < 150; ++i) {
        const int month = 1 + i % 12, day = 1 + (i * 7) % 28, hour = 7 + i % 12;
        f += "BEGIN:VEVENT\r\nUID:single-" + std::to_string(n) + "-" + std::to_string(i) + "@bench\r\n";
        f += "DTSTAMP:20250101T000000Z\r\nSUMMARY:Termin " + std::to_string(i) +
             " mit einem l\xC3\xA4ngeren Titel\r\n";
        f += "DESCRIPTION:Eine Beschreibung\\, die \xC3\xBC"
             "ber mehrere Zeilen gefaltet ist und so weiter und so fo\r\n"
             " rt\\, bis sie endlich zu Ende ist.\r\n";
        f += "LOCATION:Raum " + std::to_string(i % 9) + "\r\n";
        f += "DTSTART;TZID=Europe/Zurich:2025" + two(month) + two(day) + "T" + two(hour) + "0000\r\n";
        f += "DTEND;TZID=Europe/Zurich:2025" + two(month) + two(day) + "T" + two(hour + 1) + "3000\r\n";
        f += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Erinnerung\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
        f += "END:VEVENT\r\n";
    }
    for (int i = 0; i < 40; ++i) {
        const std::string uid = "series-" + std::to_string(n) + "-" + std::to_string(i) + "@bench";
        f += "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:Serie " + std::to_string(i) + "\r\n";
        if (i % 5 == 4) {
            f += "DTSTART;VALUE=DATE:2019" + two(1 + i % 12) + two(1 + i % 28) + "\r\n";
        } else {
            f += "DTSTART;TZID=Europe/Zurich:2023" + two(1 + i % 12) + two(1 + i % 28) + "T" +
                 two(8 + i % 10) + "0000\r\n";
            f += "DTEND;TZID=Europe/Zurich:2023" + two(1 + i % 12) + two(1 + i % 28) + "T" + two(9 + i % 10) +
                 "0000\r\n";
        }
        f += std::string("RRULE:") + kRules[i % 8] + "\r\n";
        f += "EXDATE;TZID=Europe/Zurich:20250203T080000,20250210T080000\r\n";
        f += "BEGIN:VALARM\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\nEND:VEVENT\r\n";
        if (i % 4 == 0) {  // one moved occurrence
            f +=
                "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:Serie " + std::to_string(i) + " (verschoben)\r\n";
            f += "RECURRENCE-ID;TZID=Europe/Zurich:20250305T" + two(8 + i % 10) + "0000\r\n";
            f += "DTSTART;TZID=Europe/Zurich:20250306T" + two(8 + i % 10) + "0000\r\nEND:VEVENT\r\n";
        }
    }
    f += "END:VCALENDAR\r\n";
    return f;
}

template <class F>
double time_of(F&& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main() {
    std::vector<std::string> feeds;
    std::vector<core::Calendar> calendars;
    for (int i = 0; i < 20; ++i) {
        feeds.push_back(make_feed(i));
        calendars.push_back({std::to_string(i), "Kalender " + std::to_string(i), "", i % 3 ? "#336699" : ""});
    }
    const core::cal::Zone zurich = core::cal::local_zone_named("Europe/Zurich");
    using namespace std::chrono;
    const std::int64_t now =
        duration_cast<milliseconds>(sys_days{year{2025} / February / day{20}}.time_since_epoch()).count();
    const core::cal::AgendaWindow window = core::cal::agenda_window(now, 45);

    std::size_t rows_seen = 0, lines_seen = 0;
    auto agenda = [&] {
        std::vector<CalendarEventRow> rows;
        for (std::size_t i = 0; i < feeds.size(); ++i)
            core::cal::add_feed_rows(feeds[i], calendars[i], window, zurich, rows);
        core::cal::sort_rows(rows);
        rows_seen = rows.size();
    };
    auto unfold = [&] {
        std::size_t n = 0;
        for (const std::string& f : feeds) {
            core::cal::UnfoldedLines lines(f);
            for (std::string_view line; lines.next(line);) ++n;
        }
        lines_seen = n;
    };
    agenda();  // warm: the zone database is read on first use
    unfold();

    // Interleaved, so that load from elsewhere on the machine falls on both alike.
    const int runs = 15;
    std::vector<double> a, u;
    for (int i = 0; i < runs; ++i) {
        u.push_back(time_of(unfold));
        a.push_back(time_of(agenda));
    }
    std::sort(a.begin(), a.end());
    std::sort(u.begin(), u.end());
    const double agenda_s = a[runs / 2], unfold_s = u[runs / 2];
    std::size_t bytes = 0;
    for (const auto& f : feeds) bytes += f.size();
    std::fprintf(
        stderr, "calendar bench: %zu feeds, %zu bytes, %zu lines, %zu rows; agenda %.3f ms, unfold %.3f ms\n",
        feeds.size(), bytes, lines_seen, rows_seen, agenda_s * 1e3, unfold_s * 1e3);
    std::printf("BENCH agenda_20_feeds_vs_unfold %.2f ratio target <= 40\n", agenda_s / unfold_s);
    std::printf("BENCH agenda_20_feeds %.2f ms target <= 100\n", agenda_s * 1e3);
    return 0;
}
