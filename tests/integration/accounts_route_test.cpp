// POST /api/accounts/test through the router against a real Dovecot: accounts saved the way the
// editor saves them, then tested with their stored settings.
#include <gtest/gtest.h>

#include "core/imap_session.h"
#include "core/pop3.h"
#include "src/lib/router/router.h"
#include "tests/support/dovecot_users.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

using app::router::Json;
using testing_support::add_dovecot_user;
using testing_support::DovecotUser;
using testing_support::TempDir;

namespace {

// Fixture for the account test route: each test gets its own temporary store file and a loopback
// network, and the store is unlocked before the test body runs, so `save` and `test` can be called
// straight away.
class AccountTestRoute : public ::testing::Test {
protected:
    TempDir dir;
    app::AppState app;
    void SetUp() override {
        app.store_path = dir / "accounts.json";
        app.net = testing_support::loopback_net(testing_support::scaled(std::chrono::seconds(20)));
        // ASSERT inside SetUp stops the test here if unlocking fails, so no test body runs against
        // a locked store.
        ASSERT_TRUE(call("POST", "/api/unlock", {{"passphrase", "pw"}}));
    }
    app::router::ApiResult call(const char* method, const std::string& path, Json body = nullptr) {
        return app::router::route_api(app, method, path, body);
    }
    // The editor's body for the user; `incoming` overrides the IMAP or POP3 server fields.
    std::string save(const DovecotUser& u, const std::string& protocol, Json incoming = Json::object(),
                     const std::string& pass = "") {
        // The IMAP block is always sent, even for POP3 accounts; a POP3 account adds its own block
        // beside it below.
        Json body = {{"address", u.user},
                     {"imap", {{"host", "localhost"}, {"port", std::to_string(u.imaps_port)}, {"secure", true}}},
                     {"smtp", {{"host", "localhost"}, {"port", "1"}}},
                     {"auth", {{"user", u.user}, {"pass", pass.empty() ? u.pass : pass}}},
                     {"protocol", protocol}};
        if (protocol == "pop3") body["pop3"] = {{"host", "localhost"}, {"port", u.pop3s_port}, {"secure", true}};
        // Overrides merge key by key into the chosen protocol's block; for example {{"secure",
        // false}} with "pop3" sets only body["pop3"]["secure"] and keeps its host and port.
        for (auto& [k, v] : incoming.items()) body[protocol == "pop3" ? "pop3" : "imap"][k] = v;
        auto saved = call("POST", "/api/accounts", body);
        EXPECT_TRUE(saved) << saved.error();
        // A failed save is already recorded by the EXPECT above; the empty id is returned so the
        // test still runs its remaining checks.
        return saved ? (*saved)["account"]["id"].get<std::string>() : "";
    }
    app::router::ApiResult test(const std::string& id) { return call("POST", "/api/accounts/test", {{"id", id}}); }
};

}  // namespace

TEST_F(AccountTestRoute, ImapAndPop3Succeed) {
    DovecotUser u = add_dovecot_user("acct-test-ok");
    testing_support::dovecot_save(u, "INBOX", "From: a@example.org\r\nSubject: eins\r\n\r\neins\r\n");
    testing_support::dovecot_save(u, "INBOX", "From: a@example.org\r\nSubject: zwei\r\n\r\nzwei\r\n");

    auto imap = test(save(u, "imap"));
    ASSERT_TRUE(imap) << imap.error();
    // The IMAP answer has exactly two members, "ok" and "capabilities".
    EXPECT_EQ(imap->size(), 2u);
    EXPECT_EQ((*imap)["ok"], true);
    ASSERT_TRUE((*imap)["capabilities"].is_array());
    EXPECT_FALSE((*imap)["capabilities"].empty());

    auto pop3 = test(save(u, "pop3"));
    ASSERT_TRUE(pop3) << pop3.error();
    // nlohmann's default object keeps its keys sorted, so the dump has a fixed order and can be
    // compared as text; a count of 2 matches the two saved messages.
    EXPECT_EQ(pop3->dump(), R"({"count":2,"ok":true})");
    EXPECT_EQ(testing_support::doveadm(u, "-f flow mailbox status", "messages INBOX"), "INBOX messages=2\n")
        << "the test leaves the mail on the server";
}

// Every failure is the mail layer's own text (here: Dovecot's and the resolver's), and nothing
// of the account changes.
TEST_F(AccountTestRoute, FailuresAnswerTheMailLayersText) {
    DovecotUser u = add_dovecot_user("acct-test-bad");
    struct Case { const char* what; std::string protocol; Json incoming; std::string pass; std::string want; };
    const Case cases[] = {
        {"IMAP without TLS", "imap", {{"secure", false}}, "", std::string(core::imap::kInsecure)},
        {"POP3 without TLS", "pop3", {{"secure", false}}, "", std::string(core::pop3::kNotSecure)},
        {"IMAP wrong password", "imap", Json::object(), "falsch", "Authentication failed"},
        {"POP3 wrong password", "pop3", Json::object(), "falsch", "Authentication failed"},
        {"IMAP unknown host", "imap", {{"host", "nirgends.invalid"}}, "", "Name or service not known"},
        {"POP3 unknown host", "pop3", {{"host", "nirgends.invalid"}}, "", "Name or service not known"},
    };
    // Each case saves a new account first, so "before" already includes it and the comparison
    // covers only what the test call changes.
    for (const auto& c : cases) {
        std::string id = save(u, c.protocol, c.incoming, c.pass);
        auto before = call("GET", "/api/accounts");
        auto r = test(id);
        // The streamed message is evaluated only when the assertion fails, that is when r holds a
        // value, so r->dump() never touches an error result.
        ASSERT_FALSE(r) << c.what << ": " << r->dump();
        EXPECT_NE(r.error().find(c.want), std::string::npos) << c.what << ": " << r.error();
        EXPECT_EQ(call("GET", "/api/accounts")->dump(), before->dump()) << c.what;
    }
}
