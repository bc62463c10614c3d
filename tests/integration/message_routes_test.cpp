// The message and attachment routes, called through route_api as the page calls them, against a
// real Dovecot. The server's state is read back with doveadm, the local store with its own reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/pop3.h"
#include "core/pop3_store.h"
#include "src/lib/router/router.h"
#include "tests/support/dovecot_users.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using app::router::Json;
using testing_support::add_dovecot_user;
using testing_support::doveadm;
using testing_support::dovecot_save;
using testing_support::DovecotUser;
using testing_support::TempDir;

std::string mail(const std::string& subject, const std::string& extra_part = "") {
    std::string m = "From: Anna Muster <anna@example.org>\r\nTo: me@example.org\r\nSubject: " + subject +
                    "\r\nDate: Tue, 2 Jan 2024 10:00:00 +0100\r\nMessage-ID: <" + subject +
                    "@x>\r\nMIME-Version: 1.0\r\n";
    if (extra_part.empty())
        return m + "Content-Type: text/plain; charset=utf-8\r\n\r\nText " + subject + "\r\n";
    return m + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nText " +
           subject + "\r\n--b\r\n" + extra_part + "\r\n--b--\r\n";
}

const std::string kPng =
    "Content-Type: image/png; name=\"bild.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=";
const std::string kEmptyType =
    "Content-Type: \r\nContent-Disposition: attachment; filename=\"roh.bin\"\r\n\r\nabc";

// "uid -> flags" of a folder, read by the server itself.
std::map<std::uint32_t, std::string> flags_of(const DovecotUser& u, const std::string& mailbox) {
    std::istringstream out(doveadm(u, "-f flow fetch", "'uid flags' mailbox '" + mailbox + "'"));
    std::map<std::uint32_t, std::string> m;
    for (std::string line; std::getline(out, line);) {
        const auto f = line.find(" flags=");
        if (!line.starts_with("uid=") || f == std::string::npos) continue;
        std::string flags = line.substr(f + 7);
        if (auto r = flags.find("\\Recent"); r != std::string::npos) flags.erase(r, 7);
        while (!flags.empty() && flags.back() == ' ') flags.pop_back();
        while (!flags.empty() && flags.front() == ' ') flags.erase(0, 1);
        m[static_cast<std::uint32_t>(std::stoul(line.substr(4, f - 4)))] = flags;
    }
    return m;
}

std::string subjects_in(const DovecotUser& u, const std::string& mailbox) {
    std::string out = doveadm(u, "-f flow fetch", "'hdr.subject' mailbox '" + mailbox + "'");
    std::string subjects;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("hdr.subject=")) subjects += (subjects.empty() ? "" : ",") + line.substr(12);
    return subjects;
}

class Routes : public ::testing::Test {
protected:
    void SetUp() override {
        app.store_path = data / "accounts.json";
        app.net = testing_support::loopback_net(testing_support::scaled(std::chrono::seconds(20)));
        user = add_dovecot_user(::testing::UnitTest::GetInstance()->current_test_info()->name());
        imap = user.imap_account();
        imap.id = "imap1";
        pop3 = imap;
        pop3.id = "pop1";
        pop3.protocol = "pop3";
        pop3.pop3 = core::HostPort{"localhost", user.pop3s_port, true};
        pop3.pop3LeaveOnServer = true;
        unlock({imap, pop3});
    }
    void unlock(std::vector<core::Account> accounts) {
        app::Vault v;
        v.store.accounts = std::move(accounts);
        v.key.fill(7);  // any key seals; the derivation is not the subject here
        std::lock_guard lock(app.vault_mutex);
        app.vault = std::move(v);
    }
    app::router::ApiResult call(const char* method, const std::string& path, Json body = nullptr) {
        return app::router::route_api(app, method, path, body);
    }
    Json ok(const char* method, const std::string& path, Json body = nullptr) {
        auto r = call(method, path, body);
        EXPECT_TRUE(r) << path << " " << body.dump() << ": " << (r ? "" : r.error());
        return r ? *r : Json();
    }
    std::string err(const char* method, const std::string& path, Json body = nullptr) {
        auto r = call(method, path, body);
        EXPECT_FALSE(r) << path << " " << body.dump() << " answered " << (r ? r->dump() : "");
        return r ? "" : r.error();
    }
    Json at(const std::string& id, std::uint32_t uid, Json more = Json::object(), const char* mailbox = "INBOX") {
        more["id"] = id;
        more["uid"] = uid;
        more["mailbox"] = mailbox;
        return more;
    }
    core::pop3::Index pop3_index() { return core::pop3::load_index(app.vault->key, pop3_dir()); }
    std::filesystem::path pop3_dir() { return core::pop3::pop3_dir(data.path(), "pop1"); }

    TempDir data;
    app::AppState app;
    DovecotUser user;
    core::Account imap, pop3;
};

TEST_F(Routes, InputsAreCheckedInEachRoutesOrder) {
    // Each entry is appended after the account id, so an absent uid, an empty one, letters, a
    // sign, a value past 32 bits, surrounding spaces (as %20) and a hex prefix must all be refused
    // by the uid parser before any lookup.
    for (const char* uid : {"", "&uid=", "&uid=abc", "&uid=-1", "&uid=4294967296", "&uid=%207", "&uid=7%20", "&uid=0x1"})
        EXPECT_EQ(err("GET", std::string("/api/message?id=imap1") + uid), "uid ungültig") << uid;
    // "%2B7" arrives as "+7": the parser lets it through and the lookup fails, unlike the forms
    // above.
    EXPECT_EQ(err("GET", "/api/message?id=imap1&uid=%2B7"), "Nachricht nicht gefunden");
    // 4294967295 is the largest 32-bit value, so it is still a valid uid that simply matches no
    // message.
    EXPECT_EQ(err("GET", "/api/message?id=imap1&uid=4294967295"), "Nachricht nicht gefunden");
    // Without a known account the account error wins, even though no uid was given.
    EXPECT_EQ(err("GET", "/api/message?id=nope"), "Konto unbekannt");

    const char* posts[] = {"/api/message/flag", "/api/message/star", "/api/message/label", "/api/message/move",
                           "/api/message/archive", "/api/message/junk", "/api/message/delete",
                           "/api/attachment/data", "/api/attachment/save"};
    // Each bad value must be refused: absent, a text, a float even if whole (5.0, 1e3), a
    // negative, one past 32 bits and a boolean.
    const Json bad_uids[] = {Json(), Json("5"), Json(5.0), Json(-1), Json(4294967296ull), Json(1e3), Json(true)};
    for (const char* path : posts) {
        // The account is checked before the uid, both for an unknown id and for a null body with
        // no id at all.
        EXPECT_EQ(err("POST", path, Json{{"id", "nope"}}), "Konto unbekannt") << path;
        EXPECT_EQ(err("POST", path, nullptr), "Konto unbekannt") << path;
        for (const Json& uid : bad_uids) {
            // The other fields are filled so that only the uid can be what is missing.
            Json body{{"id", "imap1"}, {"mailbox", "INBOX"}, {"label", "x"}, {"target", "INBOX"}};
            if (!uid.is_null()) body["uid"] = uid;
            EXPECT_EQ(err("POST", path, body), "uid fehlt") << path << " " << body.dump();
        }
    }
    // POP3: label, move, archive and junk refuse before the uid is looked at; the others check it.
    const std::pair<const char*, const char*> refusals[] = {
        {"/api/message/label", "Schlagwörter gibt es aktuell nur bei IMAP-Konten"},
        {"/api/message/move", "Verschieben ist bei POP3-Konten nicht verfügbar"},
        {"/api/message/archive", "Archivieren ist bei POP3-Konten nicht verfügbar"},
        {"/api/message/junk", "Junk-Ordner gibt es nur bei IMAP-Konten"},
        {"/api/message/flag", "uid fehlt"}, {"/api/message/star", "uid fehlt"}, {"/api/message/delete", "uid fehlt"},
    };
    // Each POP3 body carries no uid, so the first four answers prove the protocol check runs
    // before the uid check.
    for (const auto& [path, want] : refusals) EXPECT_EQ(err("POST", path, Json{{"id", "pop1"}}), want) << path;
    // A label route with a valid uid but no label is refused by the label check.
    EXPECT_EQ(err("POST", "/api/message/label", at("imap1", 1)), "Ungültiges Schlagwort");
    // A label made only of punctuation and spaces counts as invalid too.
    EXPECT_EQ(err("POST", "/api/message/label", at("imap1", 1, {{"label", "!?  "}})), "Ungültiges Schlagwort");

    // After a lock the vault is closed, and every route answers "locked" before it looks at its
    // inputs.
    ok("POST", "/api/lock");
    EXPECT_EQ(err("GET", "/api/message?id=imap1&uid=1"), "locked");
    EXPECT_EQ(err("POST", "/api/message/flag", at("imap1", 1)), "locked");
}

TEST_F(Routes, ImapOpenMarksSeenAndAttachmentsDoNot) {
    dovecot_save(user, "INBOX", mail("eins", kPng));
    dovecot_save(user, "Sent", mail("zwei", kEmptyType));

    // The mailbox is empty here and the index is a text, yet the INBOX attachment comes back; the
    // flags staying empty show that fetching attachment data does not mark the message read.
    auto data = ok("POST", "/api/attachment/data", at("imap1", 1, {{"index", "1"}}, ""));
    EXPECT_EQ(data, (Json{{"dataUri", "data:image/png;base64,iVBORw0KGgo="}}));
    EXPECT_EQ(flags_of(user, "INBOX")[1], "");
    // A numeric index of 1 names the second attachment, which this message lacks.
    EXPECT_EQ(err("POST", "/api/attachment/data", at("imap1", 1, {{"index", 1}})), "Anhang nicht gefunden");
    // An index of -1 still yields the first attachment.
    EXPECT_EQ(ok("POST", "/api/attachment/data", at("imap1", 1, {{"index", -1}}))["dataUri"],
              "data:image/png;base64,iVBORw0KGgo=");
    // The part with an empty Content-Type is served as application/octet-stream.
    EXPECT_EQ(ok("POST", "/api/attachment/data", at("imap1", 1, {{"index", 0}}, "Sent"))["dataUri"],
              "data:application/octet-stream;base64,YWJj");

    auto opened = ok("GET", "/api/message?id=imap1&uid=1");
    EXPECT_EQ(opened["message"]["subject"], "eins");
    EXPECT_EQ(opened["message"]["from"], "Anna Muster <anna@example.org>");
    EXPECT_EQ(opened["message"]["uid"], 1);
    // The size is of the decoded part: 12 base64 characters with one padding sign give 8 bytes.
    EXPECT_EQ(opened["message"]["attachments"],
              Json::parse(R"([{"content_type":"image/png","isImage":true,"name":"bild.png","size":8}])"));
    // Opening the message, unlike fetching its attachment, sets \Seen on the server.
    EXPECT_EQ(flags_of(user, "INBOX")[1], "\\Seen");
    EXPECT_EQ(ok("GET", "/api/message?id=imap1&uid=1&mailbox=Sent")["message"]["subject"], "zwei");
    // An unknown folder surfaces the server's own refusal, so only its prefix is checked.
    EXPECT_EQ(err("GET", "/api/message?id=imap1&uid=1&mailbox=Nirgends").rfind("No Response: ", 0), 0u);
}

// A text mail as large as log reports get opens whole: every line in the text and in its HTML.
TEST_F(Routes, ImapOpensALargeTextMailWhole) {
    std::string text;
    // 20u << 20 is 20,971,520 bytes; lines are added until the text reaches at least that size.
    for (std::size_t lines = 0; text.size() < (20u << 20);) {
        text += "Zeile " + std::to_string(lines) + ": <b>fett</b> & \"Gr\u00fc\u00dfe\" > 0\r\n";
        if (++lines % 100 == 0) text += "\r\n";  // a blank line now and then
    }
    // The final line has no CRLF, so the body must keep a trailing partial line.
    text += "letzte Zeile ohne Umbruch";
    dovecot_save(user, "INBOX",
                 "From: Log <log@example.org>\r\nTo: me@example.org\r\nSubject: Bericht\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text);

    const Json opened = ok("GET", "/api/message?id=imap1&uid=1");
    const std::string& body = opened["message"]["body"].get_ref<const std::string&>();
    const std::string& html = opened["message"]["html"].get_ref<const std::string&>();
    // Comparing sizes first keeps a failure from printing two 20 MiB strings; EXPECT_TRUE on ==
    // below does the same.
    ASSERT_EQ(body.size(), text.size());
    EXPECT_TRUE(body == text) << "the body differs from the sent text";
    std::string want_html;
    // Expected HTML: CR is dropped, LF becomes <br>, and <, > and & are escaped, while quotes and
    // the umlauts stay as they are.
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') want_html += "<br>";
        else if (c == '<') want_html += "&lt;";
        else if (c == '>') want_html += "&gt;";
        else if (c == '&') want_html += "&amp;";
        else want_html.push_back(c);
    }
    ASSERT_EQ(html.size(), want_html.size());
    EXPECT_TRUE(html == want_html) << "the HTML differs from the text's own form";
}

TEST_F(Routes, ImapFlagsStarsAndKeywords) {
    dovecot_save(user, "INBOX", mail("eins"));
    dovecot_save(user, "INBOX", mail("zwei"));
    // With no `seen` field the flag route marks the message read.
    ok("POST", "/api/message/flag", at("imap1", 1));  // no `seen`: marks read
    // A text "false" is not a JSON boolean, so it counts as absent and also marks read.
    ok("POST", "/api/message/flag", at("imap1", 2, {{"seen", "false"}}));  // a text counts as absent
    EXPECT_EQ(flags_of(user, "INBOX"), (std::map<std::uint32_t, std::string>{{1, "\\Seen"}, {2, "\\Seen"}}));
    // Only the JSON value false clears \Seen.
    ok("POST", "/api/message/flag", at("imap1", 2, {{"seen", false}}));
    ok("POST", "/api/message/star", at("imap1", 2));
    ok("POST", "/api/message/label", at("imap1", 1, {{"label", "Wichtig"}}));
    // The number 1 in `on` adds the keyword, just as a missing `on` does on the line above.
    ok("POST", "/api/message/label", at("imap1", 1, {{"label", "Spaeter"}, {"on", 1}}));
    EXPECT_EQ(flags_of(user, "INBOX"), (std::map<std::uint32_t, std::string>{{1, "\\Seen Wichtig Spaeter"},
                                                                              {2, "\\Flagged"}}));
    // `on` false removes just this keyword and leaves Spaeter and \Seen.
    ok("POST", "/api/message/label", at("imap1", 1, {{"label", "Wichtig"}, {"on", false}}));
    ok("POST", "/api/message/star", at("imap1", 2, {{"flagged", false}}));
    EXPECT_EQ(flags_of(user, "INBOX"), (std::map<std::uint32_t, std::string>{{1, "\\Seen Spaeter"}, {2, ""}}));
    // An empty folder name goes to the server as it is, which refuses it.
    EXPECT_FALSE(call("POST", "/api/message/flag", Json{{"id", "imap1"}, {"uid", 1}}));
}

TEST_F(Routes, ImapMovesIntoRoleFoldersAndDeletes) {
    for (const char* s : {"eins", "zwei", "drei", "vier", "fuenf"}) dovecot_save(user, "INBOX", mail(s));
    // move takes its target folder from the body as given.
    ok("POST", "/api/message/move", at("imap1", 1, {{"target", "Drafts"}}));
    // archive and junk pick the role folder themselves and report its name in `target`.
    EXPECT_EQ(ok("POST", "/api/message/archive", at("imap1", 2)), (Json{{"ok", true}, {"target", "Archive"}}));
    EXPECT_EQ(ok("POST", "/api/message/junk", at("imap1", 3)), (Json{{"ok", true}, {"target", "Junk"}}));
    // Only the JSON value true deletes for good; a text or a number moves to the trash.
    EXPECT_EQ(ok("POST", "/api/message/delete", at("imap1", 4, {{"permanent", "true"}})), (Json{{"ok", true}}));
    // Without a target the server refuses the move, so uid 5 stays in INBOX and is the only one
    // left there.
    EXPECT_EQ(err("POST", "/api/message/move", at("imap1", 5)).rfind("No Response: ", 0), 0u);  // no target
    EXPECT_EQ(subjects_in(user, "INBOX"), "fuenf");
    EXPECT_EQ(subjects_in(user, "Drafts"), "eins");
    EXPECT_EQ(subjects_in(user, "Archive"), "zwei");
    EXPECT_EQ(subjects_in(user, "Junk"), "drei");
    EXPECT_EQ(subjects_in(user, "Trash"), "vier");

    // In the trash: another \Deleted message stays while this one goes for good.
    ok("POST", "/api/message/delete", at("imap1", 5, {{"permanent", 1}}));
    // Marks vier \Deleted behind the routes' back, to show that the permanent delete below
    // expunges only its own uid.
    doveadm(user, "flags add", "'\\Deleted' mailbox Trash uid 1");
    ok("POST", "/api/message/delete", at("imap1", 2, {{"permanent", true}}, "Trash"));
    EXPECT_EQ(subjects_in(user, "Trash"), "vier");
    EXPECT_EQ(flags_of(user, "Trash")[1], "\\Deleted");
}

TEST_F(Routes, RoleFoldersGetTheirFallbackNamesWhereMissing) {
    // A separate user on the configuration named "dovecot-bare", for which the test expects the
    // fallback folder names below to be used.
    user = add_dovecot_user("bare", "pw", "dovecot-bare");
    imap = user.imap_account();
    imap.id = "imap1";
    // The fixture's vault is replaced so that it holds only this user's IMAP account.
    unlock({imap});
    for (const char* s : {"eins", "zwei", "drei"}) dovecot_save(user, "INBOX", mail(s));
    // The archive fallback is "Archiv", while the trash fallback checked below is "Papierkorb".
    EXPECT_EQ(ok("POST", "/api/message/archive", at("imap1", 1)), (Json{{"ok", true}, {"target", "Archiv"}}));
    EXPECT_EQ(ok("POST", "/api/message/junk", at("imap1", 2)), (Json{{"ok", true}, {"target", "Junk"}}));
    ok("POST", "/api/message/delete", at("imap1", 3));
    EXPECT_EQ(subjects_in(user, "Archiv"), "eins");
    EXPECT_EQ(subjects_in(user, "Junk"), "zwei");
    EXPECT_EQ(subjects_in(user, "Papierkorb"), "drei");
    // The junk folder's new UID is listed there.
    EXPECT_EQ(ok("GET", "/api/message?id=imap1&uid=1&mailbox=Junk")["message"]["subject"], "zwei");
}

TEST_F(Routes, Pop3WorksOnTheSyncedStoreAndNeverOnTheServer) {
    dovecot_save(user, "INBOX", mail("eins", kPng));
    dovecot_save(user, "INBOX", mail("zwei"));
    dovecot_save(user, "INBOX", mail("drei"));
    // The sync writes the encrypted store under the temp dir with the vault key and returns how
    // many messages it fetched.
    auto synced = core::pop3::pop3_sync(app.net, pop3, app.vault->key, data.path());
    ASSERT_TRUE(synced) << synced.error();
    ASSERT_EQ(*synced, 3u);
    // The snapshot taken after the sync is the baseline that the routes below must leave
    // unchanged.
    const auto server_flags = flags_of(user, "INBOX");  // as the sync's RETRs left them
    auto index = pop3_index();
    ASSERT_EQ(index.heads.size(), 3u);
    // The store's own numbers serve as uids for POP3; they are read from the index, not assumed to
    // be 1..3.
    const std::uint64_t first = index.heads[0].num, second = index.heads[1].num, third = index.heads[2].num;
    // Narrows a store number to the 32-bit uid that the POST routes accept.
    const auto n = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };

    // The mailbox parameter is ignored for POP3 accounts, so any name works.
    auto opened = ok("GET", "/api/message?id=pop1&mailbox=Egal&uid=" + std::to_string(first));
    EXPECT_EQ(opened["message"]["subject"], "eins");
    EXPECT_EQ(opened["message"]["uid"], first);
    // With no index the first attachment is returned.
    EXPECT_EQ(ok("POST", "/api/attachment/data", Json{{"id", "pop1"}, {"uid", n(first)}, {"mailbox", "Egal"}}),
              (Json{{"dataUri", "data:image/png;base64,iVBORw0KGgo="}}));
    ok("POST", "/api/message/star", Json{{"id", "pop1"}, {"uid", n(second)}});
    ok("POST", "/api/message/flag", Json{{"id", "pop1"}, {"uid", n(third)}, {"seen", true}});
    ok("POST", "/api/message/flag", Json{{"id", "pop1"}, {"uid", n(third)}, {"seen", false}});
    ok("POST", "/api/message/flag", Json{{"id", "pop1"}, {"uid", 999}});  // no such number: still ok
    index = pop3_index();
    ASSERT_EQ(index.heads.size(), 3u);
    // The first message reads as seen only because it was opened above.
    EXPECT_TRUE(index.heads[0].seen);
    EXPECT_FALSE(index.heads[0].flagged);
    EXPECT_TRUE(index.heads[1].flagged);
    EXPECT_FALSE(index.heads[1].seen);
    // The third was set seen and then unseen, so the second flag call overrides the first.
    EXPECT_FALSE(index.heads[2].seen);

    // Even with permanent false a POP3 delete removes the message from the local index and removes
    // its .msg file.
    ok("POST", "/api/message/delete", Json{{"id", "pop1"}, {"uid", n(second)}, {"permanent", false}});
    index = pop3_index();
    ASSERT_EQ(index.heads.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(pop3_dir() / (std::to_string(second) + ".msg")));
    EXPECT_EQ(err("GET", "/api/message?id=pop1&uid=" + std::to_string(second)), "Lokale Nachricht nicht gefunden");
    EXPECT_EQ(err("POST", "/api/attachment/save", Json{{"id", "pop1"}, {"uid", n(second)}}),
              "Lokale Nachricht nicht gefunden");
    // The server keeps all three, its flags untouched by the routes.
    EXPECT_EQ(subjects_in(user, "INBOX"), "eins,zwei,drei");
    // The server still holds all three messages and its flags match the snapshot, so the routes
    // wrote only to the local store.
    EXPECT_EQ(flags_of(user, "INBOX"), server_flags);
}

// Senders, attachment names and charset labels as received, through the list and message routes of
// an IMAP and a POP3 account: format and bidi characters are shown by their code point and never
// applied, and the saved file holds none of them; odd senders read alike in the IMAP row, the POP3
// row and the opened message, also where Dovecot's envelope reads them otherwise; labels read as
// browsers read them.
TEST_F(Routes, ReceivedNamesAndLabelsAsTheyAreInListsMessagesAndSavedFiles) {
    // from and subject are the raw headers; row and opened are the expected sender in the list and
    // in the opened message; subject_shown is the decoded subject, which also finds the case;
    // attachment and saved are the expected attachment name and saved file name.
    struct Case {
        std::string from, subject, row, opened, subject_shown, attachment = {}, saved = {};
    };
    // The filename is given in RFC 2231 form, with a right-to-left override percent-encoded inside
    // it.
    const std::string rlo_file = "Content-Type: application/octet-stream\r\n"
                                 "Content-Disposition: attachment; filename*=utf-8''invoice%E2%80%AEfdp.exe\r\n\r\nMZ";
    const Case cases[] = {
        {"Ann\xE2\x80\x8B" "a <a\xE2\x80\x8B" "b@example.org>", "unsichtbar", "Ann[U+200B]a",
         "Ann[U+200B]a <a[U+200B]b@example.org>", "unsichtbar", "invoice[U+202E]fdp.exe", "invoice_U_202E_fdp.exe"},
        {"Name <>, Other <o@example.org>", "leer", "Name", "Name <>", "leer"},
        // Dovecot's envelope takes the "(" for a comment ("=?utf-8?q?x z?="), gives the sender of
        // an open comment as MISSING_MAILBOX@MISSING_DOMAIN, a group by its name, a bare word
        // without its domain.
        {"=?utf-8?q?x(y)z?= <real@example.org>", "klammer", "x(y)z", "x(y)z <real@example.org>", "klammer"},
        {"Anna (B\xC3\xBCro <a@example.org>", "offen", "Anna Büro", "Anna Büro <a@example.org>", "offen"},
        {"Team: Berta <b@example.org>, c@example.org;", "gruppe", "Berta", "Berta <b@example.org>", "gruppe"},
        {"=?utf-8?q?J=C3=B6rg?= <joerg>", "lokal", "Jörg", "Jörg <joerg>", "lokal"},
        {"=?gb_2312-80?b?1tDOxA==?= <g@example.org>", "=?ks_c_5601-1987?q?=8C=63=B9=E6?=", "中文",
         "中文 <g@example.org>", "똠방"},
        {"=?x-cp1251?q?=CF=F0=E8=E2=E5=F2?= <c@example.org>", "=?win-1251?q?=CF=F0=E8=E2=E5=F2?= =?big5_tw?b?pKSk5Q==?=",
         "Привет", "Привет <c@example.org>", "Привет中文"},
    };
    for (const Case& c : cases) {
        std::string m = "From: " + c.from + "\r\nTo: me@example.org\r\nSubject: " + c.subject +
                        "\r\nDate: Tue, 2 Jan 2024 10:00:00 +0100\r\nMIME-Version: 1.0\r\n";
        // Only a case that expects an attachment gets the multipart body with the override file.
        m += c.attachment.empty()
                 ? "Content-Type: text/plain; charset=utf-8\r\n\r\nText\r\n"
                 : "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nText\r\n--b\r\n" +
                       rlo_file + "\r\n--b--\r\n";
        dovecot_save(user, "INBOX", m);
    }
    // One POP3 sync after all messages are saved, so both accounts list the same eight messages.
    auto synced = core::pop3::pop3_sync(app.net, pop3, app.vault->key, data.path());
    ASSERT_TRUE(synced) << synced.error();
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    const Json imap_rows = ok("GET", "/api/inbox?id=imap1&mailbox=INBOX")["messages"];
    const Json pop3_rows = ok("GET", "/api/inbox?id=pop1")["messages"];
    ASSERT_EQ(imap_rows.size(), std::size(cases));
    ASSERT_EQ(pop3_rows.size(), std::size(cases));
    for (const Json* rows : {&imap_rows, &pop3_rows}) {
        const bool is_pop3 = rows == &pop3_rows;
        const std::string id = is_pop3 ? "pop1" : "imap1";
        for (const Json& row : *rows) {
            const Case* c = nullptr;
            // The shown subjects are unique, so each row matches exactly one case.
            for (const Case& k : cases)
                if (row["subject"] == k.subject_shown) c = &k;
            ASSERT_NE(c, nullptr) << row.dump();
            EXPECT_EQ(row["from"], c->row) << id << " " << c->from;
            const Json opened =
                ok("GET", "/api/message?id=" + id + "&mailbox=INBOX&uid=" + std::to_string(row["uid"].get<std::uint64_t>()))["message"];
            EXPECT_EQ(opened["from"], c->opened) << id << " " << c->from;
            if (!is_pop3) {
                // For IMAP the opened sender must equal the row's name and address joined, so both
                // are built the same way.
                EXPECT_EQ(opened["from"], row["from"].get<std::string>() + " <" + row["from_email"].get<std::string>() + ">")
                    << c->from;
            }
            EXPECT_EQ(opened["subject"], c->subject_shown) << id;
            if (c->attachment.empty()) continue;
            ASSERT_EQ(opened["attachments"].size(), 1u);
            EXPECT_EQ(opened["attachments"][0]["name"], c->attachment) << id;
            const Json saved = ok("POST", "/api/attachment/save",
                                  Json{{"id", id}, {"mailbox", "INBOX"}, {"uid", row["uid"]}, {"index", 0}});
            EXPECT_EQ(saved["name"], c->saved) << id;
            // The file must exist under the cleaned name, with the override replaced in its name.
            EXPECT_TRUE(std::filesystem::exists(home / "Downloads" / c->saved)) << saved.dump();
        }
    }
}

}  // namespace
