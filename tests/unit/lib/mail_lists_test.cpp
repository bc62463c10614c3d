// The pure pieces of the list routes, and the answers they give before any server is asked.
#include <gtest/gtest.h>

#include "src/lib/router/mail_lists.h"
#include "src/lib/router/router.h"
#include "tests/support/test_env.h"

using app::router::Json;

TEST(InboxLimit, DecimalTextHeldToTenToFiveHundredElseForty) {
    struct Case { std::string_view text; std::size_t want; };
    // Only ASCII digits, with an optional single leading '+', are read, and the result is clamped
    // to 10–500: "0" gives 10, "501" gives 500. Any other character, or a value past
    // 18446744073709551615, gives 40. Leading zeros are accepted, so "000…42" gives 42.
    const Case cases[] = {
        {"", 40}, {"abc", 40}, {"0", 10}, {"9", 10}, {"10", 10}, {"11", 11}, {"500", 500}, {"501", 500},
        {"100000", 500}, {"-5", 40}, {"+60", 60}, {" 60", 40}, {"60 ", 40}, {"+", 40}, {"++6", 40},
        {"6e1", 40}, {"0x20", 40}, {"18446744073709551615", 500}, {"18446744073709551616", 40},
        {"123456789012345678901", 40}, {"0000000000000000000000042", 42}, {"٤٢", 40},
    };
    for (const auto& c : cases) EXPECT_EQ(app::router::inbox_limit(c.text), c.want) << c.text;
}

TEST(UnifiedRow, CarriesTheAccountAndNeitherAnsweredNorKeywords) {
    core::Account a;
    a.id = "acc";
    a.label = "<Büro>";
    // The uid lies above the 32-bit signed range, and answered and keywords are set so that their
    // absence from the row can be seen.
    core::imap::MessageSummary m{4000000000u, "Anna", "anna@example.org", "Hallo", "Mon, 1 Jan 2024 10:00:00 +0100",
                                 true, true, true, {"Wichtig"}};
    // mailbox is always "INBOX", and the label is passed through unescaped.
    EXPECT_EQ(app::router::unified_row(a, m).dump(),
              R"({"acct":"acc","acctLabel":"<Büro>","date":"Mon, 1 Jan 2024 10:00:00 +0100","flagged":true,)"
              R"("from":"Anna","fromEmail":"anna@example.org","mailbox":"INBOX","seen":true,"subject":"Hallo",)"
              R"("uid":4000000000})");
    // For a POP3 head, uid is the numeric second field; the UIDL text and the answered flag do not
    // appear in the row.
    core::pop3::StoredHead h{"UIDL-1", 12345678901ull, "Bob", "Re: x", "", false, true};
    EXPECT_EQ(app::router::unified_row(a, h).dump(),
              R"({"acct":"acc","acctLabel":"<Büro>","date":"","flagged":true,"from":"Bob","fromEmail":"",)"
              R"("mailbox":"INBOX","seen":false,"subject":"Re: x","uid":12345678901})");
}

class ListRoutes : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    app::AppState app;
    // The accounts file lives in a temporary directory, so routes that touch it stay out of real
    // data.
    void SetUp() override { app.store_path = dir / "accounts.json"; }
    // Replacing the vault is what unlocks the state for the routes.
    void unlock_with(std::vector<core::Account> accounts) {
        app::Vault v;
        v.key.fill(3);
        v.store.accounts = std::move(accounts);
        app.vault = std::move(v);
    }
    // Every GET is routed with a null body.
    app::router::ApiResult get(const std::string& path) { return app::router::route_api(app, "GET", path, nullptr); }
};

TEST_F(ListRoutes, LockedAndUnknownAccountsAreAnsweredFirst) {
    // "locked" is checked before the id, and it applies to the routes that span all accounts as
    // well.
    for (const char* path : {"/api/mailboxes?id=a", "/api/inbox?id=a", "/api/search?id=a&q=", "/api/unified", "/api/newmail"})
        EXPECT_EQ(get(path).error(), "locked") << path;
    unlock_with({});
    // Once unlocked with no accounts, an unknown id is refused whether or not the search has a
    // query.
    for (const char* path : {"/api/mailboxes?id=a", "/api/inbox?id=a", "/api/search?id=a", "/api/search?id=a&q=x"})
        EXPECT_EQ(get(path).error(), "Konto unbekannt") << path;
    // The routes spanning all accounts answer with empty results rather than an error.
    EXPECT_EQ(*get("/api/unified"), (Json{{"messages", Json::array()}}));
    EXPECT_EQ(get("/api/newmail")->dump(), R"({"perAccount":{},"unseen":0})");
}

TEST_F(ListRoutes, Pop3AccountsNeverAskTheServer) {
    core::Account pop;
    pop.id = "p";
    pop.protocol = "pop3";
    // Both servers point at port 1 on loopback, so any attempt to contact one fails.
    pop.pop3 = core::HostPort{"127.0.0.1", 1, true};
    pop.imap = {"127.0.0.1", 1, true};
    core::Account imap = pop;
    imap.id = "i";
    imap.protocol = "POP3";  // case matters: this one is IMAP, and its server is down
    unlock_with({pop, imap});

    // A POP3 account always has one fixed mailbox, INBOX.
    EXPECT_EQ(get("/api/mailboxes?id=p")->dump(),
              R"({"mailboxes":[{"name":"Posteingang","path":"INBOX","specialUse":"\\Inbox"}]})");
    // Mailbox and limit are ignored for POP3, and the answer comes from local data without
    // contacting the server.
    EXPECT_EQ(*get("/api/inbox?id=p&mailbox=Sent&limit=10"), (Json{{"messages", Json::array()}}));
    EXPECT_EQ(*get("/api/search?id=p&q=x"), (Json{{"messages", Json::array()}}));
    // The IMAP account tries its unreachable server and fails.
    EXPECT_FALSE(get("/api/mailboxes?id=i"));
    EXPECT_FALSE(get("/api/inbox?id=i"));
    // newmail still answers 0 for both accounts, keyed by id in sorted order.
    EXPECT_EQ(get("/api/newmail")->dump(), R"({"perAccount":{"i":0,"p":0},"unseen":0})");
}
