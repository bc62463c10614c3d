// Recipient and attachment lists of a request body, the POP3 local search, rows of list answers,
// removal by id, saved file names and the test answer's fallback.
#include <gtest/gtest.h>

#include "src/lib/commands.h"
#include "src/lib/router/list_helpers.h"

using namespace app::router;
using Strings = std::vector<std::string>;

// A text is one address list, handed on whole: the mail engine reads it, so a comma inside
// quotes stays with its entry.
TEST(ListHelpers, RecipientsFromText) {
    // The text is trimmed only at its ends and returned as a single entry, separators included. A
    // blank or empty text gives no entry.
    struct Case { std::string text; Strings want; };
    const Case cases[] = {
        {" , ,\t, ", {", ,\t,"}},
        {"a@x, b@y,", {"a@x, b@y,"}},
        {"  a@x  ", {"a@x"}},
        {"   ", {}},
        {"", {}},
        {"a@x; b@y", {"a@x; b@y"}},
        {"\xC2\xA0" "a@x\xE3\x80\x80, b@y", {"a@x\xE3\x80\x80, b@y"}},  // no-break space trimmed
        {"\"Doe, J\" <j@x>", {"\"Doe, J\" <j@x>"}},
    };
    for (const auto& c : cases) EXPECT_EQ(address_list_from_text(c.text), c.want) << c.text;
}

// A member or entry that is no text would vanish while the send says ok: refused, naming the
// member (and the entry's place).
TEST(ListHelpers, RecipientsFromBodyMember) {
    // Array entries are trimmed and blank ones dropped, and entry places count from 1. A null
    // member, a missing member, or a body that is not an object all give an empty list.
    struct Case { Json body; std::string want_error; Strings want = {}; };
    const Case cases[] = {
        {Json{{"bcc", Json::array({"", " a@x, b@y ", "  "})}}, "", {"a@x, b@y"}},
        {Json{{"bcc", Json::array({"carl@example.org", 7})}}, "Empfänger nicht lesbar: bcc, Eintrag 2 ist kein Text"},
        {Json{{"bcc", Json::array({nullptr})}}, "Empfänger nicht lesbar: bcc, Eintrag 1 ist kein Text"},
        {Json{{"bcc", Json::array({Json::array({"a@x"})})}}, "Empfänger nicht lesbar: bcc, Eintrag 1 ist kein Text"},
        {Json{{"bcc", " a@x,b@y "}}, "", {"a@x,b@y"}},
        {Json{{"bcc", 5}}, "Empfänger nicht lesbar: bcc ist kein Text"},
        {Json{{"bcc", true}}, "Empfänger nicht lesbar: bcc ist kein Text"},
        {Json{{"bcc", Json::object({{"x", "bea@example.org"}})}}, "Empfänger nicht lesbar: bcc ist kein Text"},
        {Json{{"bcc", nullptr}}, "", {}},
        {Json::object(), "", {}},
        {Json("bcc"), "", {}},
    };
    for (const auto& c : cases) {
        auto got = parse_address_list(c.body, "bcc");
        if (!c.want_error.empty()) {
            // An unexpected success is turned into the text "ok", so it shows as a mismatch
            // instead of calling error() on a value.
            EXPECT_EQ(got ? std::string("ok") : got.error(), c.want_error) << c.body.dump();
            continue;
        }
        ASSERT_TRUE(got) << c.body.dump() << got.error();
        EXPECT_EQ(*got, c.want) << c.body.dump();
    }
}

// An element that is no object is no attachment; an object without a text name, or whose content
// does not decode, refuses the whole list, naming it (or its place), so that nothing goes out
// without it.
TEST(ListHelpers, Attachments) {
    // want is "ok", "skipped" or the expected error text; name, type and data are checked only for
    // "ok".
    struct Case { const char* what; Json item; std::string want; std::string name = {}, type = {}, data = {}; };
    const std::string skipped = "skipped";
    // An error names the attachment when it has a non-blank text name, and otherwise its place,
    // here 3. A missing or null contentType becomes application/octet-stream, but "" stays.
    // Content is read after the last comma and decoded strictly: missing padding, line breaks,
    // non-zero spare bits or another alphabet all refuse.
    const Case cases[] = {
        {"no name", Json{{"base64", "QUJDREVG"}, {"contentType", "application/pdf"}}, "Anhang nicht lesbar: Anhang 3"},
        {"number as name", Json{{"name", 1}, {"base64", "QQ=="}}, "Anhang nicht lesbar: Anhang 3"},
        {"null name", Json{{"name", nullptr}, {"base64", "QQ=="}}, "Anhang nicht lesbar: Anhang 3"},
        {"empty object", Json::object(), "Anhang nicht lesbar: Anhang 3"},
        {"empty name, no content", Json{{"name", ""}, {"base64", "Q"}}, "Anhang nicht lesbar: Anhang 3"},
        {"not an object", Json("QQ=="), skipped},
        {"array", Json::array({"a", "QQ=="}), skipped},
        {"empty name", Json{{"name", ""}, {"base64", "QQ=="}}, "Anhang nicht lesbar: Anhang 3"},
        {"blank name", Json{{"name", " \t\xC2\xA0"}, {"base64", "QQ=="}}, "Anhang nicht lesbar: Anhang 3"},
        {"blank name, no content", Json{{"name", "  "}, {"base64", "Q"}}, "Anhang nicht lesbar: Anhang 3"},
        {"name with blanks kept", Json{{"name", " a b "}, {"base64", "QQ=="}}, "ok", " a b ", "application/octet-stream",
         "A"},
        {"type null", Json{{"name", "a"}, {"contentType", nullptr}, {"base64", "QQ=="}}, "ok", "a",
         "application/octet-stream", "A"},
        {"type empty stays", Json{{"name", "a"}, {"contentType", ""}, {"base64", "QQ=="}}, "ok", "a", "", "A"},
        {"data uri payload", Json{{"name", "a"}, {"contentType", "text/plain"}, {"base64", "data:image/png;base64,QUI="}},
         "ok", "a", "text/plain", "AB"},
        {"after last comma", Json{{"name", "a"}, {"base64", "x,y,QUJD"}}, "ok", "a", "application/octet-stream", "ABC"},
        {"ends in comma", Json{{"name", "a"}, {"base64", "data:,"}}, "ok", "a", "application/octet-stream", ""},
        {"no padding", Json{{"name", "a.txt"}, {"base64", "QQ"}}, "Anhang nicht lesbar: a.txt"},
        {"line break", Json{{"name", "Bericht März.pdf"}, {"base64", "QU\nJD"}}, "Anhang nicht lesbar: Bericht März.pdf"},
        {"spare bits", Json{{"name", "a"}, {"base64", "QR=="}}, "Anhang nicht lesbar: a"},
        {"not the alphabet", Json{{"name", "a"}, {"base64", "data:text/plain;base64,QU-_"}}, "Anhang nicht lesbar: a"},
        {"base64 not text", Json{{"name", "a"}, {"base64", 5}}, "Anhang nicht lesbar: a"},
        {"no base64", Json{{"name", "leer.txt"}}, "Anhang nicht lesbar: leer.txt"},
    };
    for (const auto& c : cases) {
        // Three outcomes: an error, an empty optional for an element that is skipped, or the
        // decoded attachment.
        auto a = attachment_from_json(c.item, 3);
        if (!a) {
            EXPECT_EQ(a.error(), c.want) << c.what;
            continue;
        }
        ASSERT_EQ(a->has_value() ? "ok" : skipped, c.want) << c.what;
        // A skipped element has no fields to compare.
        if (!*a) continue;
        EXPECT_EQ((*a)->name, c.name) << c.what;
        EXPECT_EQ((*a)->contentType, c.type) << c.what;
        EXPECT_EQ(std::string((*a)->data.begin(), (*a)->data.end()), c.data) << c.what;
    }
    // The leading text element is skipped, so only "b" is kept.
    Json body{{"attachments", Json::array({"QQ==", Json{{"name", "b"}, {"base64", "Qg=="}}})}};
    auto kept = parse_attachments(body);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0].name, "b");
    // One undecodable entry refuses the whole list, naming that entry.
    body["attachments"].push_back(Json{{"name", "kaputt.bin"}, {"base64", "Q"}});
    EXPECT_EQ(parse_attachments(body).error(), "Anhang nicht lesbar: kaputt.bin");
    body["attachments"][2] = Json{{"base64", "QQ=="}};  // its place counts the skipped one too
    EXPECT_EQ(parse_attachments(body).error(), "Anhang nicht lesbar: Anhang 3");
    // An attachments member that is not an array, or a body that is not an object, gives an empty
    // list rather than an error.
    EXPECT_TRUE(parse_attachments(Json{{"attachments", "x"}}).value().empty());
    EXPECT_TRUE(parse_attachments(Json::array()).value().empty());
}

TEST(ListHelpers, LocalSearch) {
    std::vector<core::pop3::StoredHead> heads = {
        {"u3", 3, "Anna", "Käsefondue am Freitag", "2026-12-01T10:00:00+01:00", false, true},
        {"u2", 2, "fondue@club", "Fondue-Abend", "", true, false},
        {"u1", 1, "ΟΔΥΣΣΕΥΣ", "Reise", "", false, false},
    };
    // The query is lowered with unicode_lower before the search, and the resulting uids come back
    // in the order of heads.
    auto uids = [&](std::string q) {
        Strings out;
        for (const auto& r : local_search_json(heads, unicode_lower(q))) out.push_back(std::to_string(r["uid"].get<int>()));
        return out;
    };
    EXPECT_EQ(uids("FONDUE"), (Strings{"3", "2"}));  // capitals find small letters; u2 matches twice, listed once
    EXPECT_EQ(uids(" fondue"), Strings{});            // a leading space needs a space before the word
    EXPECT_EQ(uids("δυσσευς"), Strings{"1"});         // a word-final capital sigma lowers to ς
    EXPECT_EQ(uids("οδυσσευς"), Strings{"1"});
    EXPECT_EQ(uids("u1"), Strings{});                 // the unique id is not searched
    // Search rows carry fromEmail but no "answered" key. Rows from local_list_json, just below, do
    // add "answered".
    Json row = local_search_json(heads, "anna")[0];
    EXPECT_EQ(app::dump_json(row),
              R"({"date":"2026-12-01T10:00:00+01:00","flagged":true,"from":"Anna","fromEmail":"","seen":false,"subject":"Käsefondue am Freitag","uid":3})");
    EXPECT_EQ(app::dump_json(local_list_json({heads[1]})),
              R"([{"answered":false,"date":"","flagged":false,"from":"fondue@club","fromEmail":"","seen":true,"subject":"Fondue-Abend","uid":2}])");
}

// unicode_lower may turn one capital into more than one code point. Σ lowers to ς only at the end
// of a word, so a lone Σ gives σ.
TEST(ListHelpers, UnicodeLowerAndTrim) {
    EXPECT_EQ(unicode_lower("İ"), "i\xCC\x87");
    EXPECT_EQ(unicode_lower("STRAẞE"), "straße");
    EXPECT_EQ(unicode_lower("ΣΑΣ Σ"), "σας σ");
    // Non-ASCII white space is trimmed at both ends, and the x between them is kept.
    EXPECT_EQ(trim_unicode("\xE2\x80\xAF x \xE3\x80\x80"), "x");
    EXPECT_TRUE(is_blank("\t\xC2\x85 "));
    EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // a zero-width space is no White_Space
}

TEST(ListHelpers, MailboxRows) {
    // Each entry gives the listed path, a special-use word, the delimiter and the shown name.
    std::vector<core::imap::MailboxInfo> folders = {{"INBOX", "inbox", "/", "INBOX"},
                                                    {"Privat/Steuer", "", "/", "Privat/Steuer"},
                                                    {"Archiv", "archive", "/", "Archiv"},
                                                    {"X", "other", "/", ""},  // no shown name: the listed one
                                                    {"Gel&APY-scht", "trash", "/", "Gel\xC3\xB6scht"}};
    // "inbox", "archive" and "trash" map to flagged names, while "" and "other" give null. The
    // encoded path is kept under path, and the shown name goes under name.
    EXPECT_EQ(app::dump_json(mailbox_list_json(folders)),
              R"([{"name":"INBOX","path":"INBOX","specialUse":"\\Inbox"},)"
              R"({"name":"Privat/Steuer","path":"Privat/Steuer","specialUse":null},)"
              R"({"name":"Archiv","path":"Archiv","specialUse":"\\Archive"},)"
              R"({"name":"X","path":"X","specialUse":null},)"
              R"({"name":"Gelöscht","path":"Gel&APY-scht","specialUse":"\\Trash"}])");
    EXPECT_EQ(mailbox_list_json({}), Json::array());
}

TEST(ListHelpers, RemoveById) {
    // Two contacts share "x" and one has an empty id.
    std::vector<core::Contact> contacts = {{"x", "", "a@x"}, {"y", "", "b@x"}, {"x", "", "c@x"}, {"", "", "d@x"}};
    // Matching is case-sensitive, so "X" removes nothing.
    remove_contact_by_id(contacts, "X");
    EXPECT_EQ(contacts.size(), 4u);
    // Every entry with the id is removed, not only the first.
    remove_contact_by_id(contacts, "x");
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0].id, "y");
    // An empty id matches the contact whose id is empty.
    remove_contact_by_id(contacts, "");
    ASSERT_EQ(contacts.size(), 1u);
    std::vector<core::Calendar> cals = {{"k", "A", "u", ""}, {"k ", "B", "u", ""}};
    // The id "k " with a trailing space does not match "k".
    remove_calendar_by_id(cals, "k");
    ASSERT_EQ(cals.size(), 1u);
    EXPECT_EQ(cals[0].name, "B");
}

TEST(ListHelpers, FileNames) {
    struct Case { std::string name, want; };
    // Each slash, backslash, colon, asterisk, question mark or control character becomes one
    // underscore, while dots are kept, so ".." survives. Letters and symbols of other scripts
    // stay. The direction override, the emoji and the invalid byte are each replaced.
    const Case cases[] = {
        {"Rechnung 2026.pdf", "Rechnung 2026.pdf"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b/c:d*e?", "a_b_c_d_e_"},
        {"Ärger_über-ß.txt", "Ärger_über-ß.txt"},
        {"日本語½Ⅻ.doc", "日本語½Ⅻ.doc"},
        {"a\x01\tb", "a__b"},
        {"\xE2\x80\xAEgnp.exe", "_gnp.exe"},  // right-to-left override
        {"😀.png", "_.png"},
        {"bad\xFFname", "bad_name"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.name), c.want) << c.name;
}

TEST(ListHelpers, TestAnswerFallback) {
    Json fallback{{"ok", true}};
    // A successful value is returned as it stands.
    EXPECT_EQ(value_or_fallback(Json{{"count", 3}, {"ok", true}}, fallback), (Json{{"count", 3}, {"ok", true}}));
    // Any failure yields the fallback, and the error text is dropped.
    EXPECT_EQ(value_or_fallback(core::fail("write error"), fallback), fallback);
}
