// Every IMAP operation against a real Dovecot over implicit TLS. The server's state is checked
// with doveadm, not with the client under test.

#include <cstdlib>
#include <gtest/gtest.h>

#include "core/imap.h"
#include "core/imap_folders.h"
#include "core/pop3.h"
#include "core/pop3_store.h"
#include "core/render.h"
#include "core/net/trust_roots.h"
#include "tests/support/dovecot_users.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace core::imap;
using testing_support::add_dovecot_user;
using testing_support::doveadm;
using testing_support::dovecot_save;
using testing_support::DovecotUser;
using testing_support::loopback_net;

// Builds a complete message with CRLF line ends, a fixed Date and a Message-ID made from the
// subject, so each distinct subject gives a distinct id (subject "eins" gives "<eins@x>"). The
// body gets a trailing CRLF. The raw-fetch test compares the server's bytes against exactly this
// string, so any change here has to stay byte-stable.
std::string message(const std::string& from, const std::string& subject, const std::string& body) {
    return "From: " + from + "\r\nTo: me@example.org\r\nSubject: " + subject +
           "\r\nDate: Tue, 2 Jan 2024 10:00:00 +0100\r\nMessage-ID: <" + subject + "@x>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           body + "\r\n";
}

// "uid flags" of every message of a folder, as doveadm reports them: {uid -> flags text}.
std::map<std::uint32_t, std::string> server_flags(const DovecotUser& u, const std::string& mailbox) {
    // doveadm prints each message as a "uid: N" line followed by a "flags: ..." line. The loop
    // pairs them by remembering the last uid it saw.
    std::string out = doveadm(u, "fetch", "'uid flags' mailbox '" + mailbox + "'");
    std::map<std::uint32_t, std::string> m;
    // Carried across lines. A flags line that came before any uid line would be filed under uid 0.
    std::uint32_t uid = 0;
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t nl = out.find('\n', pos);
        // The last line is still read when the output does not end in a newline, because npos
        // makes substr take the rest.
        std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? out.size() : nl + 1;
        // The text after the five-character "uid: " prefix is the number.
        if (line.starts_with("uid: ")) uid = static_cast<std::uint32_t>(std::stoul(line.substr(5)));
        if (!line.starts_with("flags:")) continue;
        // \Recent is the server's own, not something a client stored.
        std::string flags = line.size() > 7 ? line.substr(7) : "";
        // Removes the first "\Recent", which is 7 characters long; the trims below then clear the
        // spaces it leaves. Example: "flags: \Recent \Seen" becomes "\Recent \Seen" after
        // substr(7), then " \Seen" after the erase, then "\Seen".
        if (auto at = flags.find("\\Recent"); at != std::string::npos) flags.erase(at, 7);
        while (!flags.empty() && flags.back() == ' ') flags.pop_back();
        while (!flags.empty() && flags.front() == ' ') flags.erase(0, 1);
        // A message with no flags is stored as an empty string, so count(uid) still tells whether
        // the message exists. The move and delete tests rely on that.
        m[uid] = flags;
    }
    // Keyed by uid in ascending order, so begin() is the lowest uid.
    return m;
}

// The POP3 rows of the same mailbox: synced from Dovecot's POP3 into a store of their own,
// oldest first.
std::vector<core::pop3::StoredHead> pop3_rows(const DovecotUser& u, const core::Net& net) {
    // Reads the same user's mailbox over POP3 on its TLS port. Leave-on-server keeps the mail in
    // place, so the IMAP side of a test is unaffected.
    core::Account a;
    a.id = "pop3-rows";
    a.protocol = "pop3";
    a.pop3 = core::HostPort{"localhost", u.pop3s_port, true};
    a.auth = {u.user, u.pass};
    a.pop3LeaveOnServer = true;
    core::StoreKey key;
    // A constant-filled key. The same key is passed to the sync and the load below, which is all
    // these rows need.
    key.fill(3);
    // The store lives only for this call; the heads are returned by value before it goes away.
    testing_support::TempDir store;
    auto synced = core::pop3::pop3_sync(net, a, key, store.path());
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. A
    // failed sync still returns whatever loads, and the callers' size assertions catch it.
    EXPECT_TRUE(synced) << synced.error();
    auto heads = core::pop3::load_heads_newest_first(key, core::pop3::pop3_dir(store.path(), a.id));
    // The loader gives newest first. Reversing puts heads[k] on the k-th saved message, which is
    // how callers match heads[k] against cases[k].
    std::reverse(heads.begin(), heads.end());
    return heads;
}

// Each test gets a new Dovecot user named after the test, so mailboxes start empty. The tests
// assume uids 1, 2, 3… follow the order of dovecot_save calls.
class Dovecot : public ::testing::Test {
protected:
    // Runs before each test body, so user and account are ready to use there.
    void SetUp() override {
        user = add_dovecot_user(::testing::UnitTest::GetInstance()->current_test_info()->name());
        account = user.imap_account();
    }
    DovecotUser user;
    core::Account account;
    // A loopback network with a 20-second limit, stretched by the environment's scaling factor.
    core::Net net = loopback_net(testing_support::scaled(std::chrono::seconds(20)));
};

TEST_F(Dovecot, ListsNewestFirstAndSearchesTextIncludingNonAscii) {
    dovecot_save(user, "INBOX", message("Anna Muster <anna@example.org>", "erste", "Hallo"));
    dovecot_save(user, "INBOX", message("<bob@example.org>", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", "Käsefondue am Freitag"));
    dovecot_save(user, "INBOX", message("carl@example.org", "dritte", "noch etwas"));

    // The limit of 40 is above the three saved messages, so all of them come back, newest (highest
    // uid) first.
    auto all = imap_list_messages(net, account, "INBOX", 40);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].uid, 3u);
    // A sender with no display name shows its bare address in from.
    EXPECT_EQ((*all)[0].from, "carl@example.org");
    EXPECT_EQ((*all)[1].subject, "Grüße");
    EXPECT_EQ((*all)[1].from, "bob@example.org");
    // With a display name, from holds only the name and from_email holds the address.
    EXPECT_EQ((*all)[2].from, "Anna Muster");
    EXPECT_EQ((*all)[2].from_email, "anna@example.org");
    EXPECT_EQ((*all)[2].date, "Tue, 2 Jan 2024 10:00:00 +0100");
    // Listing must not set \Seen.
    EXPECT_FALSE((*all)[2].seen);

    // A limit of 2 keeps the two newest, uids 3 and 2, so the second row is uid 2.
    auto two = imap_list_messages(net, account, "INBOX", 2);
    ASSERT_TRUE(two) << two.error();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].uid, 2u);

    struct Case {
        std::string text;
        std::vector<std::uint32_t> uids;
    };
    // Covers a non-ASCII body word, a plain word, a word with no hit, and a term with a quote and
    // a backslash. The last one must be escaped in the SEARCH command so that it returns an empty
    // result instead of an error.
    const Case cases[] = {{"Käsefondue", {2}}, {"etwas", {3}}, {"nirgends", {}}, {"a\"b\\", {}}};
    for (const Case& c : cases) {
        // Searches the message text. The limit of 50 is well above the number of saved messages.
        auto hits = imap_search(net, account, "INBOX", c.text, 50);
        ASSERT_TRUE(hits) << c.text << ": " << hits.error();
        std::vector<std::uint32_t> got;
        for (const auto& r : *hits) got.push_back(r.uid);
        // Compares uids in order. No case expects more than one hit.
        EXPECT_EQ(got, c.uids) << c.text;
    }
}

// Senders and subjects as mail programs write them, through the server's envelope into the list
// rows and search hits, and as the opened message shows them: decoded alike, except where a word
// cannot be read, which stays as it stands.
TEST_F(Dovecot, EnvelopeTextsAreDecodedInListsAndSearch) {
    // One encoded string serves as both subject and display name, so both paths must decode it the
    // same way.
    struct Case {
        std::string header;  // used as the subject and as the sender's display name
        std::string want;
    };
    const Case cases[] = {
        {"=?utf-8?q?Zo=C3=AB_Br=C3=A4ndli?=", "Zoë Brändli"},
        {"=?UTF-8?B?R3LDvMOfZQ==?=", "Grüße"},
        {"=?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=", "Grüße aus Köln"},
        {"=?iso-8859-1?b?R3L832U=?=", "Grüße"},
        {"=?utf-8?q?Zo=C3=AB?= =?utf-8?q?_Br=C3=A4ndli?=", "Zoë Brändli"},     // adjacent: the blank goes
        {"=?utf-8?q?Zo=C3=AB?=\r\n =?utf-8?q?_Br=C3=A4ndli?=", "Zoë Brändli"},  // folded between words
        {"=?utf-8?q?Gr=C3?= =?utf-8?q?=BC=C3=9Fe?=", "Grüße"},                 // split inside a character
        {"Rechnung =?utf-8?q?f=C3=BCr?= Mai", "Rechnung für Mai"},
        {"=?x-unbekannt?q?=E4rger?=", "=?x-unbekannt?q?=E4rger?="},            // unknown charset
        {"=?x-unbekannt?q?a?= =?utf-8?q?=C3=BC?=", "=?x-unbekannt?q?a?= ü"},
        {"=?utf-8?b?!!!?=", "=?utf-8?b?!!!?="},                                // Base64 that is none
        {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},                                // no such encoding
        {"=?utf-8?q?offen", "=?utf-8?q?offen"},                                // never closed
        {"Re: \"=?utf-8?q?Gr=C3=BC=C3=9Fe?=\"", "Re: \"Grüße\""},              // inside quotes
        {"Käse aus der Schweiz", "Käse aus der Schweiz"},                      // raw UTF-8
        // Base64 folded as common mail programs fold a long subject: padded words, a character
        // split across two words.
        {"=?UTF-8?B?R3LDvMOfZSBhdXM=?=\r\n =?UTF-8?B?IEvDtmxu?=", "Grüße aus Köln"},
        {"=?UTF-8?B?SsO8cmdlbg==?=\r\n =?UTF-8?B?IEdyb8Of?=", "Jürgen Groß"},
        {"=?UTF-8?B?4oI=?= =?UTF-8?B?rCBQcmVpcw==?=", "€ Preis"},
        {"=?UTF-8?B?w6Q?=", "ä"},
        // Charset labels of mail programs that iconv knows by other names.
        {"=?x-sjis?B?k/qWew==?=", "日本"},
        {"=?windows-31j?B?k/qWe4dA?=", "日本①"},
        {"=?x-mac-roman?Q?Gr=9F=A7e?=", "Grüße"},
        {"=?utf8mb4?Q?Gr=C3=BC=C3=9Fe_=F0=9F=98=80?=", "Grüße 😀"},
        {"Hans\r\n Müller", "Hans Müller"},                 // folded: the break goes, the blank stays
        {"Gr\xFC\xDF" "e aus K\xF6ln", "Grüße aus Köln"},  // raw 8-bit bytes
    };
    // 25 cases, indices 0 to 24. The bodies "Hallo 0" to "Hallo 24" let the searches below pick a
    // single message.
    const std::size_t n = std::size(cases);
    for (std::size_t k = 0; k < n; ++k) {
        const Case& c = cases[k];
        // Escapes each quote and backslash with a backslash, so the header becomes a valid
        // quoted-string display name; the "Re: \"...\"" case depends on this.
        std::string quoted;  // the display name as a quoted string
        for (char ch : c.header) {
            if (ch == '"' || ch == '\\') quoted.push_back('\\');
            quoted.push_back(ch);
        }
        // Each message gets its own address z<k>, Message-ID e<k> and body "Hallo k". That is how
        // rows, search hits and POP3 heads are tied back to case k.
        dovecot_save(user, "INBOX",
                     "From: \"" + quoted + "\" <z" + std::to_string(k) + "@example.org>\r\nTo: me@example.org\r\n"
                     "Subject: " + c.header + "\r\nDate: Tue, 2 Jan 2024 10:00:00 +0100\r\nMessage-ID: <e" +
                     std::to_string(k) + "@x>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     "Content-Transfer-Encoding: 8bit\r\n\r\nHallo " + std::to_string(k) + "\r\n");
    }
    // 100 is above n, so every saved message is listed.
    auto rows = imap_list_messages(net, account, "INBOX", 100);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        const Case& c = cases[k];
        // Rows are newest first, so case k sits at n-1-k. Case 0 is row 24, and case 24 is row 0.
        const MessageSummary& row = (*rows)[n - 1 - k];
        EXPECT_EQ(row.subject, c.want) << c.header;
        EXPECT_EQ(row.from, c.want) << c.header;
        EXPECT_EQ(row.from_email, "z" + std::to_string(k) + "@example.org");
        // The opened message must decode the same way. Its from also carries the address, as "name
        // <addr>".
        auto opened = imap_get_message(net, account, "INBOX", row.uid);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->subject, c.want) << c.header;
        EXPECT_EQ(opened->from, c.want + " <" + row.from_email + ">") << c.header;
    }
    struct Search {
        std::string text;
        std::string want;
        std::size_t hits;
    };
    // "Brändli" matches the subjects of cases 0, 4 and 5, which all decode to "Zoë Brändli". The
    // other queries pick one body each: "Hallo 15" is case 15 (folded Base64), "Hallo 20" is
    // windows-31j, "Hallo 23" is the folded plain name, and "Hallo 24" is the raw 8-bit bytes. No
    // body number goes past 24, so these queries each match exactly one body.
    const Search searches[] = {{"Brändli", "Zoë Brändli", 3}, {"Hallo 15", "Grüße aus Köln", 1},
                               {"Hallo 16", "Jürgen Groß", 1},   {"Hallo 20", "日本①", 1},
                               {"Hallo 23", "Hans Müller", 1},   {"Hallo 24", "Grüße aus Köln", 1}};
    for (const Search& q : searches) {
        // Each hit carries decoded texts, just as a list row does.
        auto hits = imap_search(net, account, "INBOX", q.text, 50);
        ASSERT_TRUE(hits) << hits.error();
        ASSERT_EQ(hits->size(), q.hits) << q.text;
        for (const auto& h : *hits) {
            EXPECT_EQ(h.subject, q.want) << q.text;
            EXPECT_EQ(h.from, q.want) << q.text;
        }
    }
    // POP3 heads are oldest first, so heads[k] matches cases[k] directly.
    const auto heads = pop3_rows(user, net);
    ASSERT_EQ(heads.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(heads[k].subject, cases[k].want) << cases[k].header;
        EXPECT_EQ(heads[k].from, cases[k].want) << cases[k].header;
    }
}

// What a display name is made of, as Dovecot's envelope, the opened message and the POP3 row
// read it: comments are no part of it, and a bounce's "Name <>" keeps its name.
TEST_F(Dovecot, NamesReadAlikeInListsSearchOpenedMessagesAndPop3Rows) {
    // from is the raw header. want is the name shown in lists, search hits and POP3 rows. shown is
    // how the opened message presents it.
    struct Case { std::string from, want, shown; };
    // The cases, in order: comments between words are dropped; parentheses inside quotes are kept
    // as text; a fold is unfolded; nested and trailing comments are dropped around an encoded
    // word; a comment after a bare address becomes the name; and the empty address of a bounce
    // keeps its name.
    const Case cases[] = {
        {"\"Hans\" (x) \"Müller\" <h0@example.org>", "Hans Müller", "Hans Müller <h0@example.org>"},
        {"Hans (Chef) Müller <h1@example.org>", "Hans Müller", "Hans Müller <h1@example.org>"},
        {"\"Hans (x) Müller\" <h2@example.org>", "Hans (x) Müller", "Hans (x) Müller <h2@example.org>"},
        {"Hans\r\n Müller <h3@example.org>", "Hans Müller", "Hans Müller <h3@example.org>"},
        {"(Büro) =?utf-8?q?Zo=C3=AB?= (a (b) c) <h4@example.org> (hinten)", "Zoë", "Zoë <h4@example.org>"},
        {"h5@example.org (Hans Müller)", "Hans Müller", "Hans Müller <h5@example.org>"},
        {"Mail Delivery System <>", "Mail Delivery System", "Mail Delivery System <>"},
    };
    const std::size_t n = std::size(cases);
    // No Date or MIME headers here. The subject "Name k" with a single digit k (0 to 6) lets each
    // search below find exactly one message.
    for (std::size_t k = 0; k < n; ++k)
        dovecot_save(user, "INBOX", "From: " + cases[k].from + "\r\nTo: me@example.org\r\nSubject: Name " +
                                        std::to_string(k) + "\r\nMessage-ID: <n" + std::to_string(k) +
                                        "@x>\r\n\r\nHallo " + std::to_string(k) + "\r\n");
    auto rows = imap_list_messages(net, account, "INBOX", 100);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), n);
    const auto heads = pop3_rows(user, net);
    ASSERT_EQ(heads.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        const Case& c = cases[k];
        // Rows are newest first, so case k is at n-1-k, the same as in the test above.
        const MessageSummary& row = (*rows)[n - 1 - k];
        EXPECT_EQ(row.from, c.want) << c.from;
        // The search text is the subject. The size check of 1 proves that "Name k" does not match
        // any other message.
        auto hits = imap_search(net, account, "INBOX", "Name " + std::to_string(k), 50);
        ASSERT_TRUE(hits) << hits.error();
        ASSERT_EQ(hits->size(), 1u) << c.from;
        EXPECT_EQ((*hits)[0].from, c.want) << c.from;
        auto opened = imap_get_message(net, account, "INBOX", row.uid);
        ASSERT_TRUE(opened) << opened.error();
        // The opened form keeps the angle brackets even when they are empty, as "Mail Delivery
        // System <>".
        EXPECT_EQ(opened->from, c.shown) << c.from;
        EXPECT_EQ(heads[k].from, c.want) << c.from;
    }
}

TEST_F(Dovecot, OpeningMarksSeenWhileRawFetchDoesNot) {
    const std::string first = message("a@example.org", "eins", "Text eins");
    dovecot_save(user, "INBOX", first);
    dovecot_save(user, "INBOX", message("b@example.org", "zwei", "Text zwei"));
    // value_or(99) turns a failed count into a number that cannot match, so a failure shows up as
    // a mismatch.
    EXPECT_EQ(imap_unseen_count(net, account, "INBOX").value_or(99), 2u);

    // A raw fetch by uid 1 must return the saved bytes unchanged and leave the message unseen; the
    // count of 2 below checks the second part.
    auto raw = imap_raw_message(net, account, "INBOX", 1);
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(*raw, first);
    EXPECT_EQ(imap_unseen_count(net, account, "INBOX").value_or(99), 2u);

    // Opening does set \Seen. This is checked on the server through doveadm and also through the
    // unseen count.
    auto opened = imap_get_message(net, account, "INBOX", 1);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->uid, 1u);
    // server_flags(...)[1] inserts an empty entry if uid 1 is missing, so a missing message fails
    // the find instead of crashing.
    EXPECT_NE(server_flags(user, "INBOX")[1].find("\\Seen"), std::string::npos);
    EXPECT_EQ(imap_unseen_count(net, account, "INBOX").value_or(99), 1u);

    // Uid 77 was never saved. Opening and raw fetch report the same text.
    EXPECT_EQ(imap_get_message(net, account, "INBOX", 77).error(), "Nachricht nicht gefunden");
    EXPECT_EQ(imap_raw_message(net, account, "INBOX", 77).error(), "Nachricht nicht gefunden");
    // For a missing mailbox, the server's NO text is passed on after a "No Response: " prefix.
    auto missing = imap_list_messages(net, account, "Nirgendwo", 10);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("No Response: Mailbox doesn't exist: Nirgendwo")) << missing.error();
}

TEST_F(Dovecot, FlagsAndKeywordsReachTheServer) {
    dovecot_save(user, "INBOX", message("a@example.org", "eins", "x"));
    ASSERT_TRUE(imap_set_seen(net, account, "INBOX", 1, true));
    ASSERT_TRUE(imap_set_flagged(net, account, "INBOX", 1, true));
    // The expected keywords below show what is stored: characters not allowed in an atom are
    // dropped, so "Wichtig!" becomes "Wichtig" and "zu tun" becomes "zutun".
    ASSERT_TRUE(imap_set_keyword(net, account, "INBOX", 1, "Wichtig!", true));
    ASSERT_TRUE(imap_set_keyword(net, account, "INBOX", 1, "zu tun", true));
    auto rows = imap_list_messages(net, account, "INBOX", 10);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_TRUE((*rows)[0].seen);
    EXPECT_TRUE((*rows)[0].flagged);
    EXPECT_FALSE((*rows)[0].answered);
    // answered stays false because only seen and flagged were set.
    EXPECT_EQ((*rows)[0].keywords, (std::vector<std::string>{"Wichtig", "zutun"}));

    ASSERT_TRUE(imap_set_seen(net, account, "INBOX", 1, false));
    ASSERT_TRUE(imap_set_flagged(net, account, "INBOX", 1, false));
    // The removal names the stored form, "Wichtig".
    ASSERT_TRUE(imap_set_keyword(net, account, "INBOX", 1, "Wichtig", false));
    // After seen, flagged and one keyword are cleared, only "zutun" is left on the server.
    EXPECT_EQ(server_flags(user, "INBOX")[1], "zutun");
    // "?!" reduces to nothing, and the client answers with its own text instead of a server
    // response.
    EXPECT_EQ(imap_set_keyword(net, account, "INBOX", 1, "?!", true).error(), "Ungültiges Schlagwort");
    // Dovecot refuses 8-bit atoms; its answer is passed on.
    auto umlaut = imap_set_keyword(net, account, "INBOX", 1, "Grün", true);
    ASSERT_FALSE(umlaut);
    // Unlike "?!", "Grün" reaches the server, and its BAD answer comes back with a prefix.
    EXPECT_TRUE(umlaut.error().starts_with("Bad Response: ")) << umlaut.error();
}

TEST_F(Dovecot, MoveAndDeleteLeaveOtherDeletedMessagesAlone) {
    for (const char* s : {"eins", "zwei", "drei"}) dovecot_save(user, "INBOX", message("a@example.org", s, "x"));
    // After the move, uid 1 is gone from INBOX and Archive holds one message.
    ASSERT_TRUE(imap_move(net, account, "INBOX", 1, "Archive"));
    EXPECT_EQ(server_flags(user, "INBOX").count(1), 0u);
    EXPECT_EQ(server_flags(user, "Archive").size(), 1u);
    // Moving to a folder that does not exist fails with the server's NO.
    auto to_missing = imap_move(net, account, "INBOX", 2, "Nirgendwo");
    ASSERT_FALSE(to_missing);
    EXPECT_TRUE(to_missing.error().starts_with("No Response: ")) << to_missing.error();

    // Another client flagged message 3 for deletion; deleting 2 must not take it along.
    doveadm(user, "flags add", "'\\Deleted' mailbox INBOX uid 3");
    // Deleting uid 2 must remove only uid 2. Uid 3, which doveadm marked \Deleted just before,
    // must still be there and keep that flag.
    ASSERT_TRUE(imap_delete(net, account, "INBOX", 2));
    auto left = server_flags(user, "INBOX");
    EXPECT_EQ(left.count(2), 0u);
    ASSERT_EQ(left.count(3), 1u);
    EXPECT_NE(left[3].find("\\Deleted"), std::string::npos);
}

TEST_F(Dovecot, FoldersCarryTheirRolesAndRoleMovesUseThem) {
    // A German name meaning "sent", without any special-use attribute. It gets no role, because
    // Sent already carries the attribute.
    doveadm(user, "mailbox create", "'Gesendete Objekte'");
    auto folders = imap_list_folders(net, account);
    ASSERT_TRUE(folders) << folders.error();
    std::map<std::string, std::string> role_of;
    for (const auto& f : *folders) {
        role_of[f.name] = f.role;
        // This server separates hierarchy levels with "/".
        EXPECT_EQ(f.delimiter, "/");
    }
    const std::map<std::string, std::string> want = {{"INBOX", "inbox"},   {"Drafts", "drafts"}, {"Sent", "sent"},
                                                     {"Trash", "trash"},   {"Junk", "junk"},     {"Archive", "archive"},
                                                     {"Gesendete Objekte", ""}};  // Sent has the attribute
    EXPECT_EQ(role_of, want);

    dovecot_save(user, "INBOX", message("a@example.org", "eins", "x"));
    dovecot_save(user, "INBOX", message("a@example.org", "zwei", "x"));
    // Each role move returns the name of the folder it used.
    EXPECT_EQ(imap_move_to_role(net, account, "INBOX", 1, "junk").value_or("?"), "Junk");
    EXPECT_EQ(imap_move_to_role(net, account, "INBOX", 2, "trash").value_or("?"), "Trash");
    EXPECT_EQ(server_flags(user, "Junk").size(), 1u);
    EXPECT_EQ(server_flags(user, "Trash").size(), 1u);
    // "sent" is not accepted as a move target here; the error names the role.
    EXPECT_EQ(imap_move_to_role(net, account, "Junk", 1, "sent").error(), "Unbekannte Rolle: sent");

    const std::string draft = message("me@example.org", "Entwurf", "noch nicht fertig");
    // Appending to the drafts role stores the message in Drafts and returns that name.
    EXPECT_EQ(imap_append_to_role(net, account, "drafts", draft).value_or("?"), "Drafts");
    auto stored = server_flags(user, "Drafts");
    ASSERT_EQ(stored.size(), 1u);
    // The draft is stored with \Seen and \Draft and no other flag.
    EXPECT_EQ(stored.begin()->second, "\\Seen \\Draft");  // a draft is marked as one, and read
    // The lowest uid in Drafts is the appended draft, and a raw fetch gives back its exact bytes.
    EXPECT_EQ(imap_raw_message(net, account, "Drafts", stored.begin()->first).value_or("?"), draft);
}

// Folders that only look like role folders by a word in their names, next to the server's
// special-use folders, and the same on a server without special-use attributes: the attribute
// wins, a name counts only as a whole last segment, and the top-level one of two names wins.
TEST_F(Dovecot, RolesFollowAttributesAndWholeNames) {
    // user_suffix keeps the two users apart. An empty variant means the "dovecot" configuration.
    // roles lists only the created folders.
    struct Setup {
        std::string user_suffix, variant;
        std::vector<std::string> created;
        std::map<std::string, std::string> roles;  // of the created folders
        std::string drafts_to, sent_to;            // where a draft and a Sent copy go
    };
    // With attributes, no look-alike gets a role and appends go to Drafts and Sent. Without
    // attributes, a role comes only from a whole last segment: "Presentations" gets none. A
    // top-level folder beats a nested one of the same name, so "Entwürfe" and "Gesendet" win over
    // "Projekte/Drafts" and "Kunden/Gesendet". drafts_to is the path on the wire, which the UTF-7
    // test below shows as "Entwürfe".
    const Setup setups[] = {
        {"attrs", "", {"Presentations", "Projekte", "Projekte/Drafts", "Entwurfsideen"},
         {{"Presentations", ""}, {"Projekte", ""}, {"Projekte/Drafts", ""}, {"Entwurfsideen", ""}},
         "Drafts", "Sent"},
        {"names", "dovecot-bare", {"Presentations", "Projekte", "Projekte/Drafts", "Entwürfe", "Gesendet", "Kunden",
                                   "Kunden/Gesendet"},
         {{"Presentations", ""}, {"Projekte", ""}, {"Projekte/Drafts", ""}, {"Entwürfe", "drafts"},
          {"Gesendet", "sent"}, {"Kunden", ""}, {"Kunden/Gesendet", ""}},
         "Entw&APw-rfe", "Gesendet"},
    };
    for (const Setup& s : setups) {
        // Each setup gets its own user, so folders from the first setup never reach the second.
        DovecotUser u = add_dovecot_user("roles-" + s.user_suffix, "pw", s.variant.empty() ? "dovecot" : s.variant);
        const core::Account acc = u.imap_account();
        for (const auto& name : s.created) doveadm(u, "mailbox create", "'" + name + "'");
        auto folders = imap_list_folders(net, acc);
        ASSERT_TRUE(folders) << folders.error();
        std::map<std::string, std::string> got;
        for (const auto& f : *folders)
            if (s.roles.contains(f.display_name)) got[f.display_name] = f.role;
        EXPECT_EQ(got, s.roles) << s.user_suffix;
        EXPECT_EQ(imap_append_to_role(net, acc, "drafts", message("me@x.org", "d", "x")).value_or("?"), s.drafts_to);
        EXPECT_EQ(imap_append_to_role(net, acc, "sent", message("me@x.org", "s", "x")).value_or("?"), s.sent_to);
        // Neither look-alike folder received the draft or the sent copy.
        EXPECT_TRUE(server_flags(u, "Presentations").empty());
        EXPECT_TRUE(server_flags(u, "Projekte/Drafts").empty());
    }
}

// Look-alike folders next to the role folders: the list gives each role to one folder only, the
// one the role operations use, with and without the server's special-use attributes.
TEST_F(Dovecot, EachRoleIsListedOnceOnTheFolderTheRoleOperationsUse) {
    struct Setup {
        std::string variant;
        std::map<std::string, std::string> roles;  // of every folder
    };
    // On the bare server, Papierkorb takes trash away from the nested Projekte/Trash. Drafts and
    // sent have no top-level candidate, so they go to the nested Projekte/Drafts and
    // Kunden/Gesendet.
    const Setup setups[] = {
        {"dovecot",
         {{"INBOX", "inbox"}, {"Drafts", "drafts"}, {"Sent", "sent"}, {"Trash", "trash"}, {"Junk", "junk"},
          {"Archive", "archive"}, {"Papierkorb", ""}, {"Projekte", ""}, {"Projekte/Trash", ""},
          {"Projekte/Drafts", ""}, {"Kunden", ""}, {"Kunden/Gesendet", ""}}},
        {"dovecot-bare",
         {{"INBOX", "inbox"}, {"Papierkorb", "trash"}, {"Projekte", ""}, {"Projekte/Trash", ""},
          {"Projekte/Drafts", "drafts"}, {"Kunden", ""}, {"Kunden/Gesendet", "sent"}}},
    };
    for (const Setup& s : setups) {
        DovecotUser u = add_dovecot_user("lookalike-" + s.variant, "pw", s.variant);
        const core::Account acc = u.imap_account();
        for (const char* name :
             {"Papierkorb", "Projekte", "Projekte/Trash", "Projekte/Drafts", "Kunden", "Kunden/Gesendet"})
            doveadm(u, "mailbox create", std::string("'") + name + "'");
        auto folders = imap_list_folders(net, acc);
        ASSERT_TRUE(folders) << folders.error();
        // carrier maps each role to its folder. The emplace fails, and the EXPECT reports it, when
        // a second folder lists the same role.
        std::map<std::string, std::string> got, carrier;  // folder -> role, role -> folder
        for (const auto& f : *folders) {
            got[f.name] = f.role;
            if (!f.role.empty()) EXPECT_TRUE(carrier.emplace(f.role, f.name).second) << s.variant << " " << f.role;
        }
        EXPECT_EQ(got, s.roles) << s.variant;

        // One message in the look-alike folder. Moving it to trash must land it in the folder the
        // list marked as trash, and leave the source folder empty.
        dovecot_save(u, "Projekte/Trash", message("a@example.org", "alt", "x"));
        EXPECT_EQ(imap_move_to_role(net, acc, "Projekte/Trash", 1, "trash").value_or("?"), carrier["trash"])
            << s.variant;
        EXPECT_EQ(server_flags(u, carrier["trash"]).size(), 1u) << s.variant;
        EXPECT_TRUE(server_flags(u, "Projekte/Trash").empty()) << s.variant;
        // Appends by role must also go to the folders the list assigned.
        EXPECT_EQ(imap_append_to_role(net, acc, "drafts", message("me@x.org", "d", "x")).value_or("?"),
                  carrier["drafts"]) << s.variant;
        EXPECT_EQ(imap_append_to_role(net, acc, "sent", message("me@x.org", "s", "x")).value_or("?"), carrier["sent"])
            << s.variant;
    }
}

TEST_F(Dovecot, RoleFoldersAreCreatedWhenMissing) {
    DovecotUser bare = add_dovecot_user("bare", "pw", "dovecot-bare");
    core::Account acc = bare.imap_account();
    // A bare server starts with INBOX only.
    auto folders = imap_list_folders(net, acc);
    ASSERT_TRUE(folders) << folders.error();
    ASSERT_EQ(folders->size(), 1u);

    dovecot_save(bare, "INBOX", message("a@example.org", "eins", "x"));
    // The missing archive folder is created as "Archiv" and the message is moved into it.
    EXPECT_EQ(imap_move_to_role(net, acc, "INBOX", 1, "archive").value_or("?"), "Archiv");
    EXPECT_EQ(server_flags(bare, "Archiv").size(), 1u);
    EXPECT_EQ(imap_append_to_role(net, acc, "drafts", message("me@x.org", "d", "x")).value_or("?"), "Drafts");
    EXPECT_EQ(imap_append_to_role(net, acc, "sent", message("me@x.org", "s", "x")).value_or("?"), "Sent");
    // Existing now: CREATE is refused, the append still happens.
    EXPECT_EQ(imap_append_to_role(net, acc, "sent", message("me@x.org", "s2", "x")).value_or("?"), "Sent");
    EXPECT_EQ(server_flags(bare, "Sent").size(), 2u);
}

// Folders created over the protocol under their modified UTF-7 names: shown decoded, opened and
// moved into by the listed name; "Gelöscht" is the trash of a server without special-use folders.
TEST_F(Dovecot, NonAsciiFoldersShowDecodedNamesAndKeepTheirPaths) {
    DovecotUser bare = add_dovecot_user("utf7", "pw", "dovecot-bare");
    core::Account acc = bare.imap_account();
    {
        // Creates the folders over a direct session, so the names are sent in modified UTF-7
        // exactly as written; "&-" stands for a literal "&".
        auto s = imap_connect(net, acc);
        ASSERT_TRUE(s) << s.error();
        for (std::string_view name : {"Gel&APY-scht", "&AMQ-rger &- Co", "Entw&APw-rfe"})
            ASSERT_TRUE(s->command("CREATE " + quote(name).value())) << name;
        // Ends the session before the list below opens its own connection.
        s->logout();
    }
    auto folders = imap_list_folders(net, acc);
    ASSERT_TRUE(folders) << folders.error();
    // path → (display name, role). On this bare server, "Gelöscht" takes trash and "Entwürfe"
    // takes drafts by name.
    std::map<std::string, std::pair<std::string, std::string>> by_path;  // path -> (shown, role)
    for (const auto& f : *folders) by_path[f.name] = {f.display_name, f.role};
    const std::map<std::string, std::pair<std::string, std::string>> want = {
        {"INBOX", {"INBOX", "inbox"}},
        {"Gel&APY-scht", {"Gelöscht", "trash"}},
        {"&AMQ-rger &- Co", {"Ärger & Co", ""}},
        {"Entw&APw-rfe", {"Entwürfe", "drafts"}},
    };
    EXPECT_EQ(by_path, want);

    for (const char* s : {"eins", "zwei"}) dovecot_save(bare, "INBOX", message("a@example.org", s, "x"));
    // A role move returns the encoded path, not the display name.
    EXPECT_EQ(imap_move_to_role(net, acc, "INBOX", 1, "trash").value_or("?"), "Gel&APY-scht");
    // Moving and listing use the encoded path as the folder name.
    ASSERT_TRUE(imap_move(net, acc, "INBOX", 2, "&AMQ-rger &- Co"));
    auto opened = imap_list_messages(net, acc, "&AMQ-rger &- Co", 10);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(opened->size(), 1u);
    EXPECT_EQ((*opened)[0].subject, "zwei");
    // doveadm names folders in UTF-8.
    EXPECT_EQ(server_flags(bare, "Gelöscht").size(), 1u);
    EXPECT_EQ(server_flags(bare, "Ärger & Co").size(), 1u);
    EXPECT_TRUE(server_flags(bare, "INBOX").empty());
}

// Personal folders below INBOX, no special-use folders: a top-level CREATE is refused there, so
// every role folder must be made under the prefix NAMESPACE announces.
TEST_F(Dovecot, RoleFoldersAreCreatedBelowTheNamespacePrefix) {
    DovecotUser ns = add_dovecot_user("nsprefix", "pw", "dovecot-nsprefix");
    core::Account acc = ns.imap_account();
    {
        auto s = imap_connect(net, acc);
        ASSERT_TRUE(s) << s.error();
        // This server refuses a top-level folder; the NO here is what the prefix avoids.
        auto top = s->command("CREATE \"Archiv\"");
        ASSERT_FALSE(top);  // the fault the prefix mends
        EXPECT_TRUE(top.error().starts_with("No Response: ")) << top.error();
        s->logout();
    }
    for (const char* s : {"eins", "zwei", "drei"}) dovecot_save(ns, "INBOX", message("a@example.org", s, "x"));
    // Each missing role folder is created under the "INBOX." prefix, with "." as the separator on
    // this server.
    EXPECT_EQ(imap_move_to_role(net, acc, "INBOX", 1, "archive").value_or("?"), "INBOX.Archiv");
    EXPECT_EQ(imap_move_to_role(net, acc, "INBOX", 2, "junk").value_or("?"), "INBOX.Junk");
    EXPECT_EQ(imap_move_to_role(net, acc, "INBOX", 3, "trash").value_or("?"), "INBOX.Papierkorb");
    EXPECT_EQ(imap_append_to_role(net, acc, "drafts", message("me@x.org", "d", "x")).value_or("?"), "INBOX.Drafts");
    EXPECT_EQ(imap_append_to_role(net, acc, "sent", message("me@x.org", "s", "x")).value_or("?"), "INBOX.Sent");
    // Listed now: found by name under the prefix and used again, not made twice.
    EXPECT_EQ(imap_append_to_role(net, acc, "sent", message("me@x.org", "s2", "x")).value_or("?"), "INBOX.Sent");
    for (const char* box : {"INBOX.Archiv", "INBOX.Junk", "INBOX.Papierkorb", "INBOX.Drafts"})
        EXPECT_EQ(server_flags(ns, box).size(), 1u) << box;
    EXPECT_EQ(server_flags(ns, "INBOX.Sent").size(), 2u);
    // INBOX itself ends up empty after all three moves.
    EXPECT_TRUE(server_flags(ns, "INBOX").empty());

    // Once created, the folders carry their roles by name under the prefix.
    auto folders = imap_list_folders(net, acc);
    ASSERT_TRUE(folders) << folders.error();
    std::map<std::string, std::string> role_of;
    for (const auto& f : *folders) role_of[f.name] = f.role;
    const std::map<std::string, std::string> want = {{"INBOX", "inbox"},         {"INBOX.Archiv", "archive"},
                                                     {"INBOX.Junk", "junk"},     {"INBOX.Papierkorb", "trash"},
                                                     {"INBOX.Drafts", "drafts"}, {"INBOX.Sent", "sent"}};
    EXPECT_EQ(role_of, want);
}

TEST_F(Dovecot, AccountTestListsCapabilities) {
    // Logs in and reports the server's capabilities, each in the text form the client produces,
    // such as Atom("MOVE").
    auto r = imap_test(net, account);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->ok);
    auto has = [&](const std::string& c) {
        return std::find(r->capabilities.begin(), r->capabilities.end(), c) != r->capabilities.end();
    };
    EXPECT_TRUE(has("Imap4rev1"));
    EXPECT_TRUE(has("Atom(\"MOVE\")"));
    EXPECT_TRUE(has("Atom(\"UIDPLUS\")"));
}

TEST_F(Dovecot, LoginAndTrustFailures) {
    core::Account wrong_pass = account;
    wrong_pass.auth.pass = "falsch";
    core::Account by_address = account;
    // Reaching the same server by IP address still passes the test.
    by_address.imap.host = "127.0.0.1";
    core::Account insecure = account;
    insecure.imap.secure = false;
    core::Account bad_pass = account;
    // A CR LF in the password is rejected with a parser error before it can end the command line.
    bad_pass.auth.pass = "a\r\nb";
    core::Account fixture_user = account;
    // A user name and a password with a quote and a backslash must be quoted correctly for the
    // login to succeed.
    fixture_user.auth = {"test@example.org", "geheim\"\\pw"};

    // The builtin roots refuse the server even when the system store trusts the test CA.
    setenv("SSL_CERT_FILE", (testing_support::testenv() / "ca" / "ca.crt").c_str(), 1);
    core::Net builtin = net;
    builtin.anchors = core::net::TrustAnchors::builtin();

    EXPECT_TRUE(imap_test(net, by_address));
    EXPECT_TRUE(imap_test(net, fixture_user));
    EXPECT_EQ(imap_test(net, wrong_pass).error(), "No Response: Authentication failed.");
    EXPECT_EQ(imap_test(net, insecure).error(), "Bitte SSL/TLS (Port 993) verwenden — STARTTLS folgt.");
    EXPECT_EQ(imap_test(net, bad_pass).error(), "Invalid character in input: '\\r'");
    EXPECT_EQ(imap_test(builtin, account).error(),
              "IO error: certificate verify failed (unable to get local issuer certificate)");
    // Only EXPECT checks come before this line, so it always runs and the variable is gone for the
    // tests after this one.
    unsetenv("SSL_CERT_FILE");
}

}  // namespace
