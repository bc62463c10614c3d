// Records as the page's JSON values: every key present, sorted in the text, numbers as numbers.
#include <gtest/gtest.h>

#include "src/lib/commands.h"
#include "src/lib/router/json_forms.h"

using namespace app::router;

namespace {

// Leaves pgp, logo, pop3, protocol and signature at their defaults. The first case shows that they
// render as null, null, null, "imap" and "".
core::Account imap_account() {
    core::Account a;
    a.id = "a1";
    a.label = "Büro";
    a.address = "anna@example.org";
    a.imap = {"imap.example.org", 993, true};
    a.smtp = {"smtp.example.org", 587, false};
    a.auth = {"anna", "geheim"};
    return a;
}

}  // namespace

TEST(JsonForms, RecordsAsCompactText) {
    core::render::RenderedMessage msg;
    msg.uid = 7;
    msg.subject = "Grüße \"zitiert\" \\ und\nZeile";
    // A negative start and no end: the start stays a signed number and the missing end becomes
    // null.
    core::cal::CalendarEventRow before_1970{"Fam", "#2f9e57", "Alt", "", true, -86400000, std::nullopt};
    core::imap::MessageSummary no_uid;
    core::pop3::Pop3TestResult pop3{true, 995};
    struct Case { const char* what; Json value; std::string want; };
    // Every case compares dump_json text. Keys are sorted, unset optional members appear as null,
    // empty lists as [], and quotes, backslashes and newlines as JSON escapes. The size
    // 18446744073709551615, the largest 64-bit unsigned value, is printed in full as an integer.
    const Case cases[] = {
        {"account without key, logo, pop3", account_to_json(imap_account()),
         R"({"address":"anna@example.org","auth":{"pass":"geheim","user":"anna"},"id":"a1",)"
         R"("imap":{"host":"imap.example.org","port":993,"secure":true},"label":"Büro","logo":null,"pgp":null,)"
         R"("pop3":null,"pop3LeaveOnServer":false,"protocol":"imap","signature":"",)"
         R"("smtp":{"host":"smtp.example.org","port":587,"secure":false}})"},
        {"event before 1970 without end", event_row_to_json(before_1970),
         R"({"allDay":true,"calendar":"Fam","color":"#2f9e57","end":null,"location":"","start":-86400000,"title":"Alt"})"},
        {"summary without uid or keywords", message_summary_to_json(no_uid),
         R"({"answered":false,"date":"","flagged":false,"from":"","from_email":"","keywords":[],"seen":false,"subject":"","uid":0})"},
        {"message without attachments", rendered_message_to_json(msg),
         R"({"attachments":[],"body":"","date":"","encrypted":false,"from":"","html":"","messageId":"",)"
         R"("recipients":"","references":"","subject":"Grüße \"zitiert\" \\ und\nZeile","to":"","uid":7})"},
        {"pop3 test", pop3_test_to_json(pop3), R"({"count":995,"ok":true})"},
        {"imap test", imap_test_to_json({true, {"Imap4rev1", "Auth(\"PLAIN\")"}}),
         R"js({"capabilities":["Imap4rev1","Auth(\"PLAIN\")"],"ok":true})js"},
        {"agenda with no errors", agenda_to_json({}), R"({"errors":[],"events":[]})"},
        {"attachment", attachment_info_to_json({"a.png", "image/png", 18446744073709551615ull, true}),
         R"({"content_type":"image/png","isImage":true,"name":"a.png","size":18446744073709551615})"},
        {"contact list", list_to_json(std::vector<core::Contact>{{"c1", "", "x@y"}, {"c2", "B", "b@y"}}),
         R"([{"email":"x@y","id":"c1","name":""},{"email":"b@y","id":"c2","name":"B"}])"},
        {"empty contact list", list_to_json(std::vector<core::Contact>{}), "[]"},
        {"calendar", calendar_to_json({"k", "Fam", "https://x/ical/a.ics", ""}),
         R"({"color":"","id":"k","name":"Fam","url":"https://x/ical/a.ics"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::dump_json(c.value), c.want) << c.what;
}

TEST(JsonForms, AccountWithEveryOptionalPart) {
    core::Account a = imap_account();
    a.pgp = core::Pgp{"PUB", "PRIV"};
    a.logo = "";
    a.protocol = "pop3";
    a.pop3 = core::HostPort{"pop.example.org", 995, true};
    Json j = account_to_json(a);
    // Twelve keys, as in the base account: setting the optional parts fills existing keys rather
    // than adding new ones.
    EXPECT_EQ(j.size(), 12u);
    // The pgp pair is renamed to privateKeyArmored and publicKeyArmored.
    EXPECT_EQ(j["pgp"], (Json{{"privateKeyArmored", "PRIV"}, {"publicKeyArmored", "PUB"}}));
    // An empty logo stays an empty text and does not become null.
    EXPECT_EQ(j["logo"], "");
    EXPECT_EQ(j["pop3"]["port"], 995);
    EXPECT_TRUE(j["pop3"]["port"].is_number_unsigned());
    // One account and two empty lists. "accounts" sorts first in the text, calendars is an empty
    // array, and the account entry equals account_to_json's output.
    Json id = native_identity_to_json({a}, {}, {});
    EXPECT_EQ(app::dump_json(id).substr(0, 13), R"({"accounts":[)");
    EXPECT_EQ(id["calendars"], Json::array());
    EXPECT_EQ(id["accounts"][0], j);
}

// Server texts that are not UTF-8 must not abort the answer: the page gets U+FFFD.
TEST(JsonForms, InvalidUtf8FromServerStillWrites) {
    core::imap::MessageSummary m;
    // The literal is split so that the hex escape does not absorb the following 'e', which is
    // itself a hex digit.
    m.subject = "Gr\xFC\xDF" "e";
    // The first invalid byte after "Gr" is written as U+FFFD, and the whole answer is still
    // produced.
    EXPECT_NE(app::dump_json(message_summary_to_json(m)).find("\"subject\":\"Gr\xEF\xBF\xBD"), std::string::npos);
}
