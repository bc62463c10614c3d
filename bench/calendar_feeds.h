/*
 * Builds the synthetic iCal text the agenda benchmarks parse: a fixed VTIMEZONE block, 150 single
 * events spread over 2025 and 40 recurring series. The output depends only on n, which goes into
 * PRODID and every UID, so the feeds of one bench differ in content but share shape and size.
 */
#pragma once
// Realistic iCal feeds for the agenda benchmarks: a year of single events and a few dozen series
// of every kind, with a VTIMEZONE block, alarms, folded lines and moved occurrences.
#include <string>

namespace bench_feeds {

// Zero-pads to two digits, so 7 gives "07"; every caller passes a value below 100.
inline std::string two(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

inline std::string timezone_block() {
    return "BEGIN:VTIMEZONE\r\nTZID:Europe/"
           "Zurich\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
           "DTSTART:19810329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
           "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nDTSTART:19961027T030000\r\n"
           "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

// A family or school calendar: a year of single events and a few dozen series of every kind.
inline std::string make_feed(int n) {
    // Indexed by i % 8, so each rule serves five of the 40 series.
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
        // For i = 13: month 2, day 1 + 91 % 28 = 8, hour 8, giving 20250208T080000 to
        // 20250208T093000; the day stays within 1..28 so every month has it.
        const int month = 1 + i % 12, day = 1 + (i * 7) % 28, hour = 7 + i % 12;
        f += "BEGIN:VEVENT\r\nUID:single-" + std::to_string(n) + "-" + std::to_string(i) + "@bench\r\n";
        f += "DTSTAMP:20250101T000000Z\r\nSUMMARY:Termin " + std::to_string(i) +
             " mit einem l\xC3\xA4ngeren Titel\r\n";
        // The literal is split after the \xBC escape because a hex escape would otherwise also
        // swallow the hex digits "be" that follow; the next line, starting with a space, is a
        // folded continuation.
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
        // Every fifth series (i = 4, 9, ...) is all-day in 2019 without DTEND; the rest are timed,
        // starting in 2023.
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
        // Overrides the series' 5 March 2025 occurrence at its own start hour, moving it to the
        // next day under the same UID.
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

}  // namespace bench_feeds
