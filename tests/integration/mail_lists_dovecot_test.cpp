// The folder, list, unified, search and new-mail routes through route_api against a real Dovecot
// over implicit TLS; POP3 lists from a local store that a real sync filled. The server's state is
// seeded and changed with doveadm, independent of the client under test.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/pop3.h"
#include "core/pop3_store.h"
#include "src/lib/router/helpers.h"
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

// Builds a plain-text UTF-8 message with CR LF line ends. The date is passed through as given, so
// a test can hand in one that cannot be parsed, such as "kein Datum" or "nie".
std::string message(const std::string& from, const std::string& subject, const std::string& date) {
    return "From: " + from + "\r\nTo: me@example.org\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
           "Text von " + subject + "\r\n";
}

std::string numbered(int i) {
    return message("Absender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.org>",
                   "Nummer " + std::to_string(i), "Tue, 2 Jan 2024 10:00:00 +0100");
}

// An account on a loopback port nothing listens on: every connection is refused at once.
core::Account unreachable_account(const std::string& id) {
    core::Account a;
    a.id = id;
    a.label = "Weg";
    a.address = "weg@example.org";
    // Port 1 on loopback with TLS on; no Dovecot user stands behind these credentials either.
    a.imap = {"127.0.0.1", 1, true};
    a.auth = {"weg", "x"};
    return a;
}

// Each test gets its own temp directory, an AppState whose store path lies in it, a loopback net
// and an unlocked vault. Accounts enter the vault only under its mutex.
class MailLists : public ::testing::Test {
protected:
    void SetUp() override {
        app.store_path = dir / "accounts.json";
        app.net = testing_support::loopback_net(testing_support::scaled(std::chrono::seconds(20)));
        app::Vault v;
        // A fixed key of sevens; a POP3 test later switches it to eights to show that a store
        // sealed under another key reads as empty.
        v.key.fill(7);
        app.vault = std::move(v);
    }
    // Takes vault_mutex because the routes read the accounts from the vault under that same lock.
    void add_account(core::Account a) {
        std::lock_guard lock(app.vault_mutex);
        app.vault->store.accounts.push_back(std::move(a));
    }
    // Calls route_api directly with a null body, so no HTTP layer is involved. The error string of
    // the result is what tests compare, such as "Konto unbekannt" or "locked".
    app::router::ApiResult get(const std::string& path) { return app::router::route_api(app, "GET", path, nullptr); }
    // On failure this records a non-fatal expectation naming the path and returns a null Json, so
    // the test goes on.
    Json ok(const std::string& path) {
        auto r = get(path);
        EXPECT_TRUE(r) << path << ": " << r.error();
        return r ? *r : Json();
    }
    // Strings come out as they are and any other value as its JSON text. For example, the seen
    // flags of three rows give {"false","true","false"}.
    static std::vector<std::string> field(const Json& rows, const char* key) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r[key].is_string() ? r[key].get<std::string>() : r[key].dump());
        return out;
    }

    // Declared before app, so the temp directory is destroyed after the AppState that points into
    // it.
    testing_support::TempDir dir;
    app::AppState app;
};

TEST_F(MailLists, FoldersKeepTheServersOrderWithRolesAndPlainFolders) {
    const DovecotUser u = add_dovecot_user("folders");
    core::Account a = u.imap_account();
    add_account(a);
    doveadm(u, "mailbox create", "Projekte");
    // Three folders are created with doveadm behind the client's back: a plain one, one with a
    // non-ASCII name and one whose name looks like HTML markup.
    doveadm(u, "mailbox create", "'Ärger'");
    doveadm(u, "mailbox create", "'<b onclick=\"x\">'");

    // Rows are keyed by the server's path. A null specialUse marks a plain folder.
    Json rows = ok("/api/mailboxes?id=" + a.id)["mailboxes"];
    std::map<std::string, Json> by_path;
    std::map<std::string, std::string> shown;
    for (const auto& r : rows) {
        by_path[r["path"]] = r["specialUse"];
        shown[r["path"]] = r["name"];
    }
    EXPECT_EQ(by_path.at("INBOX"), "\\Inbox");
    EXPECT_EQ(by_path.at("Sent"), "\\Sent");
    EXPECT_EQ(by_path.at("Trash"), "\\Trash");
    EXPECT_EQ(by_path.at("Junk"), "\\Junk");
    EXPECT_EQ(by_path.at("Projekte"), nullptr);
    EXPECT_EQ(by_path.at("<b onclick=\"x\">"), nullptr);
    // Shown decoded; the path the page sends back is the server's own (modified UTF-7) name.
    EXPECT_EQ(by_path.at("&AMQ-rger"), nullptr);
    EXPECT_EQ(shown.at("&AMQ-rger"), "Ärger");
    EXPECT_EQ(shown.at("Projekte"), "Projekte");
    EXPECT_EQ(shown.at("<b onclick=\"x\">"), "<b onclick=\"x\">");
    // Exactly nine rows, so no folder is listed twice.
    EXPECT_EQ(rows.size(), 9u);

    // An account whose server refuses the connection makes the route fail with a non-empty message
    // rather than an empty list.
    add_account(unreachable_account("weg"));
    auto down = get("/api/mailboxes?id=weg");
    ASSERT_FALSE(down);
    EXPECT_FALSE(down.error().empty());
}

// The query as the page sends it, decoded and read by the list routes: one table.
TEST_F(MailLists, QueryDecodingOfTheListRoutes) {
    const DovecotUser u = add_dovecot_user("query");
    core::Account a = u.imap_account();
    // The id holds "&" and "=", so only its percent-encoded form in the query can name it.
    a.id = "a&b=c";  // an id that must be percent-encoded
    add_account(a);
    // Sixty messages, so a limit between 10 and 60 shows in the row count.
    for (int i = 1; i <= 60; ++i) dovecot_save(u, "INBOX", numbered(i));
    doveadm(u, "mailbox create", "'Ärger'");
    dovecot_save(u, "Ärger", numbered(99));
    doveadm(u, "mailbox create", "'Projekte/2024'");
    dovecot_save(u, "Projekte/2024", numbered(98));

    const std::string id = "id=a%26b%3Dc";
    struct Case {
        std::string query;
        std::size_t rows;
        std::string newest_subject;
    };
    // Worked cases for the limit. A missing, empty, non-numeric, negative or overflowing limit
    // falls back to 40 rows. A limit below 10 is raised to 10, and one above 500 is held to 500;
    // with 100000 the folder's 60 rows set the count. An empty mailbox means INBOX.
    const Case cases[] = {
        {"", 40, "Nummer 60"},
        {"&limit=", 40, "Nummer 60"},
        {"&limit=abc", 40, "Nummer 60"},
        {"&limit=0", 10, "Nummer 60"},
        {"&limit=9", 10, "Nummer 60"},
        {"&limit=11", 11, "Nummer 60"},
        {"&limit=-5", 40, "Nummer 60"},
        {"&limit=%2B20", 20, "Nummer 60"},   // an encoded "+" is a sign
        {"&limit=+20", 40, "Nummer 60"},     // a bare "+" is a blank
        {"&limit=100000", 60, "Nummer 60"},  // held to 500, the folder has 60
        {"&limit=123456789012345678901", 40, "Nummer 60"},
        {"&limit=5&limit=12", 12, "Nummer 60"},  // the later key wins
        {"&mailbox=", 40, "Nummer 60"},
        {"&mailbox=%26AMQ-rger", 1, "Nummer 99"},
        {"&mailbox=Projekte%2F2024", 1, "Nummer 98"},
        {"&mailbox=Projekte/2024", 1, "Nummer 98"},
    };
    // The newest message comes first, so row 0 of the inbox is "Nummer 60".
    for (const auto& c : cases) {
        Json got = ok("/api/inbox?" + id + c.query)["messages"];
        ASSERT_EQ(got.size(), c.rows) << c.query;
        EXPECT_EQ(got[0]["subject"], c.newest_subject) << c.query;
    }
    // A blank is a folder name of its own, not the inbox.
    EXPECT_FALSE(get("/api/inbox?" + id + "&mailbox=%20"));
    EXPECT_EQ(get("/api/inbox?id=a%26b%3Dd").error(), "Konto unbekannt");
    // Unencoded, the "&" splits the query into id=a and b=c, and no account "a" exists.
    EXPECT_EQ(get("/api/inbox?id=a&b=c").error(), "Konto unbekannt");

    // The row form of an IMAP list, keys sorted.
    Json first = ok("/api/inbox?" + id + "&limit=10")["messages"][0];
    // The IMAP row form: "from" holds the display name only, the address goes to from_email, and
    // the keys come out sorted.
    EXPECT_EQ(first.dump(),
              R"({"answered":false,"date":"Tue, 2 Jan 2024 10:00:00 +0100","flagged":false,"from":"Absender 60",)"
              R"("from_email":"s60@example.org","keywords":[],"seen":false,"subject":"Nummer 60","uid":60})");
}

TEST_F(MailLists, SearchFindsNonAsciiTextAndBlankQueriesAskNobody) {
    const DovecotUser u = add_dovecot_user("search");
    core::Account a = u.imap_account();
    add_account(a);
    add_account(unreachable_account("weg"));
    dovecot_save(u, "INBOX", message("Anna <anna@example.org>", "Käsefondue am Freitag", "Mon, 1 Jan 2024 09:00:00 +0100"));
    dovecot_save(u, "INBOX", message("Bob <bob@example.org>", "Rechnung", "Mon, 1 Jan 2024 10:00:00 +0100"));
    doveadm(u, "mailbox create", "Projekte");
    dovecot_save(u, "Projekte", message("Carl <carl@example.org>", "Käse im Projekt", "Mon, 1 Jan 2024 11:00:00 +0100"));

    // The percent-encoded UTF-8 of the query must reach the server as the word "Käsefondue".
    EXPECT_EQ(field(ok("/api/search?id=" + a.id + "&q=K%C3%A4sefondue")["messages"], "subject"),
              std::vector<std::string>{"Käsefondue am Freitag"});
    // With a mailbox given, only Projekte is searched, so the INBOX message whose subject also
    // holds "Käse" stays out.
    EXPECT_EQ(field(ok("/api/search?id=" + a.id + "&q=K%C3%A4se&mailbox=Projekte")["messages"], "subject"),
              std::vector<std::string>{"Käse im Projekt"});
    EXPECT_EQ(ok("/api/search?id=" + a.id + "&q=nirgends")["messages"], Json::array());
    // A quote in the text reaches the server as text, not as syntax.
    EXPECT_EQ(ok("/api/search?id=" + a.id + "&q=%22%29%20OR%20ALL")["messages"], Json::array());

    // Blank queries answer at once, even for an account whose server is down.
    for (const char* q : {"", "&q=", "&q=+++", "&q=%E2%80%83"})
        EXPECT_EQ(ok(std::string("/api/search?id=weg") + q), (Json{{"messages", Json::array()}})) << q;
    // An unknown id fails even with a blank query: the account is looked up before the blank check
    // answers.
    EXPECT_EQ(get("/api/search?id=nope&q=").error(), "Konto unbekannt");
    // A query that is not blank does reach the server that is down, and the route fails.
    EXPECT_FALSE(get("/api/search?id=weg&q=x"));
}

TEST_F(MailLists, UnreadCountsFollowTheServerAndAFailingAccountCountsNothing) {
    const DovecotUser u = add_dovecot_user("unread");
    core::Account a = u.imap_account();
    // The failing account is added first; it counts 0 instead of failing the whole route.
    add_account(unreachable_account("weg"));
    add_account(a);
    for (int i = 1; i <= 3; ++i) dovecot_save(u, "INBOX", numbered(i));

    // perAccount is keyed by account id, and unseen is the sum over all accounts.
    EXPECT_EQ(ok("/api/newmail"), (Json{{"perAccount", {{"weg", 0}, {a.id, 3}}}, {"unseen", 3}}));
    // Read in another client: the counts and the list show it, and listing changed no flag.
    doveadm(u, "flags add", "'\\Seen' mailbox INBOX uid 2");
    // Seen set on uid 2 by doveadm lowers the count from 3 to 2 without the client doing anything.
    EXPECT_EQ(ok("/api/newmail"), (Json{{"perAccount", {{"weg", 0}, {a.id, 2}}}, {"unseen", 2}}));
    Json rows = ok("/api/inbox?id=" + a.id)["messages"];
    // Only the message doveadm flagged reads as seen.
    EXPECT_EQ(field(rows, "seen"), (std::vector<std::string>{"false", "true", "false"}));
    // Listing the folder marked nothing seen: the count is still 2.
    EXPECT_EQ(ok("/api/newmail")["unseen"], 2);
}

TEST_F(MailLists, UnifiedTakesFifteenPerAccountInStoredOrderAndDropsAFailingServer) {
    const DovecotUser u1 = add_dovecot_user("unified1");
    const DovecotUser u2 = add_dovecot_user("unified2");
    core::Account a1 = u1.imap_account();
    a1.label = "Erstes";
    core::Account a2 = u2.imap_account();
    a2.label = "Zweites";
    add_account(a1);
    add_account(unreachable_account("weg"));
    add_account(a2);
    for (int i = 1; i <= 17; ++i) dovecot_save(u1, "INBOX", numbered(i));
    // A sender without a display name and a date that cannot be parsed, to show the fallbacks in
    // the unified row.
    dovecot_save(u2, "INBOX", message("<z@example.org>", "nur eine", "kein Datum"));

    Json rows = ok("/api/unified")["messages"];
    // The first account's 17 messages give its newest 15, Nummer 17 down to Nummer 3 (17 − 14 =
    // 3). The failing account adds nothing and the second account adds one, which makes 16.
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0]["subject"], "Nummer 17");
    EXPECT_EQ(rows[14]["subject"], "Nummer 3");
    // The unified row form uses camelCase fromEmail, names its account, label and mailbox, and
    // carries no answered or keywords key. The from field falls back to the address.
    EXPECT_EQ(rows[15].dump(),
              R"({"acct":")" + a2.id + R"(","acctLabel":"Zweites","date":"kein Datum","flagged":false,)"
              R"("from":"z@example.org","fromEmail":"z@example.org","mailbox":"INBOX","seen":false,)"
              R"("subject":"nur eine","uid":1})");
    EXPECT_EQ(rows[0]["acctLabel"], "Erstes");
}

// Several seconds of silence from one server: the vault stays free for other requests meanwhile.
TEST_F(MailLists, NoNetworkExchangeRunsUnderTheVaultLock) {
    testing_support::FakeServer slow({}, {{"P:1500", "X"}, {"P:1500", "X"}, {"P:1500", "X"}});
    core::Account a = unreachable_account("slow");
    a.imap.port = slow.port();
    add_account(a);
    // Counts the connections the fake server has taken; each route here must open exactly one
    // more.
    std::size_t connections = 0;
    for (const char* path : {"/api/unified", "/api/newmail", "/api/inbox?id=slow"}) {
        auto running = std::async(std::launch::async, [&] { return get(path); });
        // Once its connection is in, the request waits for the server.
        testing_support::wait_until([&] { return slow.arrived() > connections; }, std::chrono::seconds(5));
        ASSERT_EQ(slow.arrived(), ++connections) << path;
        // The account lookup still succeeds while the route waits on the silent server.
        EXPECT_TRUE(app::router::account_by_id(app, "slow")) << path;
        // try_to_lock fails if the waiting route holds vault_mutex during its exchange.
        std::unique_lock lock(app.vault_mutex, std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock()) << path;
        // Released before waiting for the route to end, so a route that takes the lock after its
        // exchange is not blocked by this test.
        lock = {};
        (void)running.get();
    }
}

class Pop3Lists : public MailLists {
protected:
    void SetUp() override {
        MailLists::SetUp();
        user = add_dovecot_user("pop3-lists");
        // An id holding "/" and "..": the sync and the routes must map it to the same store
        // folder, and the query sends it encoded (see id()).
        account.id = "pop3/../acc";
        account.label = "Lokal";
        account.protocol = "pop3";
        account.pop3 = core::HostPort{"localhost", user.pop3s_port, true};
        // IMAP points at a refused port, so lists can only come from the local store.
        account.imap = {"127.0.0.1", 1, true};
        account.auth = {user.user, user.pass};
        account.pop3LeaveOnServer = true;
        add_account(account);
    }
    void sync() {
        // Syncs with the vault's key into the routes' own store directory, the place the list
        // routes read from.
        auto n = core::pop3::pop3_sync(app.net, account, app.vault->key, app::router::store_dir(app));
        ASSERT_TRUE(n) << n.error();
    }
    std::string id() const { return "id=pop3%2F..%2Facc"; }
    DovecotUser user;
    core::Account account;
};

TEST_F(Pop3Lists, ListAndSearchTheSyncedStore) {
    dovecot_save(user, "INBOX", message("Rita <r@example.org>", "Rechnung 5", "Tue, 2 Jan 2024 09:05:07 +0000"));
    dovecot_save(user, "INBOX", message("Rechnungsstelle <rs@example.org>", "Ihre Rechnung", "Wed, 3 Jan 2024 09:05:07 +0000"));
    dovecot_save(user, "INBOX", message("=?UTF-8?Q?J=C3=BCrg?= <j@example.org>", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", "nie"));
    sync();

    // The folder and limit of the query are not read: the store has one list.
    Json rows = ok("/api/inbox?" + id() + "&mailbox=Sent&limit=10")["messages"];
    // "Rechnung 5", with the oldest date, comes last. The encoded subject shows decoded as
    // "Grüße".
    EXPECT_EQ(field(rows, "subject"), (std::vector<std::string>{"Grüße", "Ihre Rechnung", "Rechnung 5"}));
    // Unlike the IMAP row, this one gives the date as ISO 8601 UTC, has an empty fromEmail and no
    // keywords key.
    EXPECT_EQ(rows[2].dump(), R"({"answered":false,"date":"2024-01-02T09:05:07Z","flagged":false,"from":"Rita",)"
                              R"("fromEmail":"","seen":false,"subject":"Rechnung 5","uid":0})");
    // A POP3 store always lists one inbox row, named "Posteingang".
    EXPECT_EQ(ok("/api/mailboxes?" + id()).dump(),
              R"({"mailboxes":[{"name":"Posteingang","path":"INBOX","specialUse":"\\Inbox"}]})");

    struct Case {
        std::string q;
        std::vector<std::string> subjects;
    };
    // Matching ignores case, including for non-ASCII text: "JÜRG" finds the decoded sender "Jürg".
    // "%20rechnung" needs the blank before the word, so only "Ihre Rechnung" matches; "Rechnung 5"
    // starts with the word, and so does the sender "Rechnungsstelle".
    const Case cases[] = {
        {"RECHNUNG", {"Ihre Rechnung", "Rechnung 5"}},  // the sender matches too: still one row
        {"%20rechnung", {"Ihre Rechnung"}},              // the needle keeps its blank
        {"J%C3%9CRG", {"Grüße"}},
        {"gr%C3%BC%C3%9Fe", {"Grüße"}},
        {"nichts", {}},
    };
    for (const auto& c : cases) {
        Json hits = ok("/api/search?" + id() + "&q=" + c.q + "&mailbox=Sent")["messages"];
        EXPECT_EQ(field(hits, "subject"), c.subjects) << c.q;
        // Search hits from the store carry no answered key.
        for (const auto& h : hits) EXPECT_FALSE(h.contains("answered"));
    }

    // A store sealed under another key reads as empty, the folder row still shows.
    app.vault->key.fill(8);
    EXPECT_EQ(ok("/api/inbox?" + id())["messages"], Json::array());
    EXPECT_EQ(ok("/api/mailboxes?" + id())["mailboxes"].size(), 1u);
}

TEST_F(Pop3Lists, UnifiedTakesTheNewestFifteenAndNewmailCountsUnreadHeads) {
    for (int i = 1; i <= 20; ++i) dovecot_save(user, "INBOX", numbered(i));
    sync();
    const auto dir = core::pop3::pop3_dir(app::router::store_dir(app), account.id);
    // Three heads marked seen locally, so 20 − 3 = 17 stay unread.
    for (std::uint64_t num : {19u, 18u, 2u}) ASSERT_TRUE(core::pop3::set_local_seen(app.vault->key, dir, num, true));

    // An IMAP account whose server is down comes first and adds nothing.
    {
        std::lock_guard lock(app.vault_mutex);
        // Inserted at the front to show that a failing account first in stored order still leaves
        // the POP3 rows in place.
        app.vault->store.accounts.insert(app.vault->store.accounts.begin(), unreachable_account("weg"));
    }
    Json rows = ok("/api/unified")["messages"];
    ASSERT_EQ(rows.size(), 15u);
    // Fifteen rows run from uid 19 down to uid 5, all from the POP3 account's inbox.
    EXPECT_EQ(rows[0]["uid"], 19);
    EXPECT_EQ(rows[14]["uid"], 5);
    EXPECT_EQ(rows[0]["acct"], account.id);
    EXPECT_EQ(rows[0]["fromEmail"], "");
    EXPECT_EQ(rows[0]["mailbox"], "INBOX");
    // The failing IMAP account counts 0, and the POP3 account counts its 17 unread heads.
    EXPECT_EQ(ok("/api/newmail"), (Json{{"perAccount", {{"weg", 0}, {account.id, 17}}}, {"unseen", 17}}));

    // Without a vault every route answers "locked", even for an unknown id, so the lock check
    // comes before any account lookup.
    app.vault.reset();
    for (const char* path : {"/api/unified", "/api/newmail", "/api/mailboxes?id=x", "/api/inbox?id=x", "/api/search?id=x"})
        EXPECT_EQ(get(path).error(), "locked") << path;
}

}  // namespace
