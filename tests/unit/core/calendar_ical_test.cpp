// Feed text: unfolding, content lines and parameters, and the events the agenda reads.
#include <gtest/gtest.h>

#include "core/calendar_ical.h"

using namespace core::cal;

namespace {

// Copies each yielded view into a std::string in order, so the result outlives the reader. An
// empty feed still yields one empty line.
std::vector<std::string> lines_of(std::string_view feed) {
    UnfoldedLines u(feed);
    std::vector<std::string> out;
    for (std::string_view line; u.next(line);) out.emplace_back(line);
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace

// CR LF, LF and a lone CR all end a line. A following line that starts with a space or tab
// continues the previous one, with only that first blank removed. A trailing line end leaves a
// final empty line. A continuation with nothing before it stays a line of its own.
TEST(Unfolding, LineEndsAndContinuations) {
    struct Case {
        std::string_view feed;
        Lines want;
    };
    const Case cases[] = {
        {"", {""}},
        {"A\r\nB\nC\rD", {"A", "B", "C", "D"}},
        {"A\r\n", {"A", ""}},
        {"A\r\r\nB", {"A", "", "B"}},  // lone CR, then CR LF
        {"SUMMARY:Tea\r\n time", {"SUMMARY:Teatime"}},
        {"SUMMARY:Tea\r\n\ttime", {"SUMMARY:Teatime"}},
        {"SUMMARY:Tea\n  time\n x", {"SUMMARY:Tea timex"}},  // only the first blank goes
        {" first", {" first"}},                              // nothing to continue
        {"A\n\n more", {"A", "more"}},                       // extends the empty line
        {"A\r\n \r\nB", {"A", "B"}},
    };
    // PrintToString shows the feed with its CR and LF escaped, so a failing row is readable.
    for (const Case& c : cases)
        EXPECT_EQ(lines_of(c.feed), c.want) << testing::PrintToString(std::string(c.feed));
}

// The line splits at the first colon outside a closed double quote; the quoted ALTREP URL keeps
// its colon. An unclosed quote shields nothing, so "rest" is still split off. Params are kept raw,
// quotes included. An empty name or value is accepted; only a line with no colon at all fails.
TEST(ContentLine, NameParamsAndValue) {
    struct Case {
        std::string_view line;
        bool ok;
        std::string_view name, params, value;
    };
    const Case cases[] = {
        {"SUMMARY:Hallo: Welt", true, "SUMMARY", "", "Hallo: Welt"},
        {"dtstart;tzid=Europe/Zurich:20250105T100000", true, "dtstart", "tzid=Europe/Zurich",
         "20250105T100000"},
        {"LOCATION;ALTREP=\"http://x.example/a:b\":Raum 3", true, "LOCATION",
         "ALTREP=\"http://x.example/a:b\"", "Raum 3"},
        {"X;P=\"unterminated:rest", true, "X", "P=\"unterminated", "rest"},
        {":no name", true, "", "", "no name"},
        {"NOCOLON;A=B", false, "", "", ""},
        {"EMPTY:", true, "EMPTY", "", ""},
    };
    for (const Case& c : cases) {
        auto got = parse_content_line(c.line);
        ASSERT_EQ(got.has_value(), c.ok) << c.line;
        if (!got) continue;
        EXPECT_EQ(got->name, c.name) << c.line;
        EXPECT_EQ(got->params, c.params) << c.line;
        EXPECT_EQ(got->value, c.value) << c.line;
    }
}

// Names match in any case and surrounding quotes are stripped. Only the first comma-separated
// value is returned ("DATE" from "DATE,PERIOD"). A ";" inside quotes belongs to the value. An
// absent name or an empty parameter list gives nullopt.
TEST(ContentLine, ParameterValues) {
    const std::string_view params = "X-A=1;tzid=\"Europe/Zurich\";VALUE=DATE,PERIOD;CN=\"a;b\"";
    EXPECT_EQ(param_value(params, "TZID"), "Europe/Zurich");
    EXPECT_EQ(param_value(params, "value"), "DATE");
    EXPECT_EQ(param_value(params, "CN"), "a;b");
    EXPECT_EQ(param_value(params, "RANGE"), std::nullopt);
    EXPECT_EQ(param_value("", "TZID"), std::nullopt);
}

// A SUMMARY outside any VEVENT is ignored, and property names match in any case. A later SUMMARY
// replaces an earlier one ("Erst" becomes "Tea\, time"). Each EXDATE line becomes its own entry,
// with its comma list unsplit. The third VEVENT is never closed, so three BEGINs give two events.
TEST(Events, PropertiesAsTheAgendaReadsThem) {
    const auto events = read_events(
        "BEGIN:VCALENDAR\r\n"
        "SUMMARY:outside any event\r\n"
        "BEGIN:VEVENT\r\n"
        "uid:u1\r\n"
        "summary:Erst\r\n"
        "SUMMARY:Tea\\, time\r\n"
        "LOCATION:Bern\r\n"
        "DTSTART;VALUE=DATE:20250105\r\n"
        "DTEND;VALUE=DATE:20250106\r\n"
        "RRULE:FREQ=DAILY;COUNT=2\r\n"
        "EXDATE:20250106\r\n"
        "EXDATE;VALUE=DATE:20250107,20250108\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "DTSTART;VALUE=DATE-TIME:20250105T100000\r\n"
        "RECURRENCE-ID;TZID=Europe/Zurich:20250105T090000\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "DTSTART:20250105\r\n"
        "SUMMARY:never closed\r\n"
        "END:VCALENDAR\r\n");
    ASSERT_EQ(events.size(), 2u);
    const IcalEvent& a = events[0];
    EXPECT_EQ(a.uid, "u1");
    EXPECT_EQ(a.summary, "Tea\\, time");  // kept as written
    EXPECT_EQ(a.location, "Bern");
    EXPECT_TRUE(a.date_only);
    // dtend is optional; this row relies on the DTEND line having been read into it.
    EXPECT_EQ(a.dtend->value, "20250106");
    EXPECT_EQ(a.rrule, "FREQ=DAILY;COUNT=2");
    ASSERT_EQ(a.exdates.size(), 2u);
    EXPECT_EQ(a.exdates[1].value, "20250107,20250108");
    EXPECT_TRUE(a.exdates[1].value_date);
    const IcalEvent& b = events[1];
    // Because VALUE=DATE-TIME is named explicitly, the event is not date_only. A missing SUMMARY
    // reads as an empty string, and RECURRENCE-ID keeps its TZID parameter.
    EXPECT_FALSE(b.date_only);  // DATE-TIME named explicitly
    EXPECT_EQ(b.summary, "");
    ASSERT_TRUE(b.recurrence_id);
    EXPECT_EQ(b.recurrence_id->tzid, "Europe/Zurich");
    EXPECT_FALSE(b.rrule);
}

// Properties inside a VALARM, or inside any component nested at any depth, never reach the event.
// The event's later LOCATION still counts, and the alarm's DTSTART does not replace the event's.
// An END:VEVENT also closes an alarm that was left open.
TEST(Events, NestedComponentsNeverStandForTheEvent) {
    const auto events = read_events(
        "BEGIN:VEVENT\n"
        "SUMMARY:Zahnarzt\n"
        "DTSTART:20250105T100000Z\n"
        "BEGIN:VALARM\n"
        "SUMMARY:Erinnerung\n"
        "DESCRIPTION:x\n"
        "BEGIN:X-INNER\n"
        "LOCATION:deep\n"
        "END:X-INNER\n"
        "TRIGGER:-PT15M\n"
        "DTSTART:19700101T000000\n"
        "END:VALARM\n"
        "LOCATION:Praxis\n"
        "END:VEVENT\n"
        // An alarm that is never closed still ends with its event.
        "BEGIN:VEVENT\n"
        "SUMMARY:Zwei\n"
        "BEGIN:VALARM\n"
        "SUMMARY:lost\n"
        "END:VEVENT\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].summary, "Zahnarzt");
    EXPECT_EQ(events[0].location, "Praxis");
    EXPECT_EQ(events[0].dtstart->value, "20250105T100000Z");
    EXPECT_EQ(events[1].summary, "Zwei");
}

TEST(Events, CountingForTheFeedCheck) {
    // Text without an event marker counts zero, whether it is empty or a calendar with no VEVENT.
    EXPECT_EQ(count_events(""), 0u);
    EXPECT_EQ(count_events("BEGIN:VCALENDAR\nEND:VCALENDAR"), 0u);
    EXPECT_EQ(count_events("BEGIN:VEVENTBEGIN:VEVENT\nbegin:vevent\nBEGIN:VEVENT"), 3u);
}
