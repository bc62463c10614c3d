// Backup and restore of the account set through the router, against an HTTPS double that keeps
// identities as the service does: a connect on one data folder, a login on another.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/identity.h"
#include "core/pop3_store.h"
#include "src/lib/router/router.h"
#include "tests/support/fake_server.h"
#include "tests/support/http_double.h"
#include "tests/support/test_env.h"

namespace {

using app::router::Json;
using testing_support::HttpDouble;
using testing_support::json_answer;
using testing_support::loopback_net;
using testing_support::TempDir;

const Json kService = {{"identity_service", true}, {"repeat", true}};

// One data folder with its own router state.
struct Device {
    TempDir dir;
    app::AppState app;
    explicit Device(const std::string& base) {
        app.store_path = dir / "accounts.json";
        app.net = loopback_net();
        app.net.identity_base_url = base;
    }
    app::router::ApiResult call(const char* method, const std::string& path, Json body = nullptr) {
        return app::router::route_api(app, method, path, body);
    }
    // Adds records straight into the open vault and saves it, as the editor's routes would.
    void add(core::Account a, core::Calendar c, core::Contact k) {
        std::lock_guard lock(app.vault_mutex);
        auto& s = app.vault->store;
        s.accounts.push_back(std::move(a));
        s.calendars.push_back(std::move(c));
        s.contacts.push_back(std::move(k));
        ASSERT_TRUE(core::save_store_with_key(app.store_path, app.vault->key, s));
    }
    core::UnlockedStore store() {
        std::lock_guard lock(app.vault_mutex);
        return app.vault->store;
    }
    core::StoreKey key() {
        std::lock_guard lock(app.vault_mutex);
        return app.vault->key;
    }
};

core::Account sample_account() {
    core::Account a;
    a.id = "acc1";
    a.label = "Privat";
    a.address = "anna@example.ch";
    a.imap = {"imap.example.ch", 993, true};
    a.smtp = {"smtp.example.ch", 587, false};
    a.auth = {"anna", "geh\"eim ü"};
    a.pgp = core::Pgp{"-----BEGIN PGP PUBLIC KEY BLOCK-----", "-----BEGIN PGP PRIVATE KEY BLOCK-----"};
    a.protocol = "pop3";
    a.pop3 = core::HostPort{"pop.example.ch", 995, true};
    a.pop3LeaveOnServer = true;
    return a;
}

}  // namespace

TEST(IdentityRoutes, ConnectThenLoginElsewhereReproducesTheAccountSet) {
    HttpDouble service(std::vector<Json>{kService});
    Device first(service.url("/api/identity"));
    ASSERT_TRUE(first.call("POST", "/api/unlock", {{"passphrase", "Erste Passphrase"}}));
    first.add(sample_account(), {"cal1", "Familie", "https://cal.example.ch/ical/f.ics", "#2f9e57"},
              {"con1", "Bea", "bea@example.ch"});
    auto connected = first.call("POST", "/api/suite/connect", {{"email", "  Anna@Example.CH "}});
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(*connected, (Json{{"accountId", "anna@example.ch"}, {"ok", true}}));

    Device second(service.url("/api/identity"));
    auto login = second.call("POST", "/api/suite/login", {{"email", "anna@example.ch"}, {"passphrase", "Erste Passphrase"}});
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ((*login)["unlocked"], true);
    ASSERT_EQ((*login)["accounts"].size(), 1u);
    EXPECT_EQ((*login)["accounts"][0], core::account_summary_json(sample_account()));
    auto restored = second.store();
    auto original = first.store();
    EXPECT_EQ(restored.accounts, original.accounts);  // passwords and key pairs included
    EXPECT_EQ(restored.calendars, original.calendars);
    EXPECT_EQ(restored.contacts, original.contacts);
    EXPECT_NE(restored.salt, original.salt);

    // The new vault file opens with the login passphrase only.
    ASSERT_TRUE(second.call("POST", "/api/lock"));
    EXPECT_EQ(second.call("POST", "/api/unlock", {{"passphrase", "andere"}}).error(),
              "Entschlüsselung fehlgeschlagen (falsche Passphrase?)");
    EXPECT_TRUE(second.call("POST", "/api/unlock", {{"passphrase", "Erste Passphrase"}}));
}

TEST(IdentityRoutes, ChecksAndRefusals) {
    HttpDouble service(std::vector<Json>{kService});
    Device d(service.url("/api/identity"));
    struct Case { const char* path; Json body; std::string want; };
    const Case before_unlock[] = {
        {"/api/suite/connect", {{"email", "  "}}, "Kelvane-E-Mail fehlt"},
        {"/api/suite/connect", nullptr, "Kelvane-E-Mail fehlt"},
        {"/api/suite/connect", {{"email", "a@x.ch"}}, "locked"},
        {"/api/suite/login", {{"email", "a@x.ch"}, {"passphrase", ""}}, "E-Mail und Passphrase nötig"},
        {"/api/suite/login", {{"email", " \t"}, {"passphrase", "x"}}, "E-Mail und Passphrase nötig"},
        {"/api/suite/login", {{"email", "a@x.ch"}, {"passphrase", 5}}, "E-Mail und Passphrase nötig"},
        {"/api/suite/login", {{"email", "nobody@x.ch"}, {"passphrase", "x"}}, "Keine Kelvane-Identität für diese Adresse gefunden"},
    };
    for (const auto& c : before_unlock) EXPECT_EQ(d.call("POST", c.path, c.body).error(), c.want) << c.body.dump();
    EXPECT_EQ(service.requests().size(), 1u);  // only the unknown identity's salt was asked for

    ASSERT_TRUE(d.call("POST", "/api/unlock", {{"passphrase", "richtig"}}));
    ASSERT_TRUE(d.call("POST", "/api/suite/connect", {{"email", "a@x.ch"}}));
    EXPECT_EQ(d.call("POST", "/api/suite/login", {{"email", "a@x.ch"}, {"passphrase", "falsch"}}).error(),
              "Passphrase passt nicht zur Kelvane-Identität");
    ASSERT_TRUE(d.call("POST", "/api/lock"));
    ASSERT_TRUE(d.call("POST", "/api/unlock", {{"passphrase", "anders"}}));  // new empty vault in memory
    EXPECT_EQ(d.call("POST", "/api/suite/connect", {{"email", "a@x.ch"}}).error(),
              "Passphrase passt nicht zur Kelvane-Identität");

    // The service down, and a redirect away from https.
    Device down("https://localhost:1/api/identity");
    EXPECT_NE(down.call("POST", "/api/suite/login", {{"email", "a@x.ch"}, {"passphrase", "x"}}).error().find("connect"),
              std::string::npos);
    HttpDouble redirect(std::vector<Json>{Json{{"status", 302}, {"headers", Json::array({Json::array({"Location", "http://127.0.0.1:1/salt"})})}}});
    Device moved(redirect.url("/api/identity"));
    auto r = moved.call("POST", "/api/suite/login", {{"email", "a@x.ch"}, {"passphrase", "x"}});
    ASSERT_FALSE(r);
    EXPECT_FALSE(moved.call("GET", "/api/status")->at("unlocked").get<bool>());
}

// A keychain whose JSON our reader refuses (another application's entry, say a number beyond
// double range) is refused by the login as by the upload: the local vault, open or locked,
// stays as it was, and nothing is written.
TEST(IdentityRoutes, LoginRefusesAKeychainItCannotReadAndKeepsTheVault) {
    HttpDouble service(std::vector<Json>{kService});
    const std::string base = service.url("/api/identity");
    const core::Net net = loopback_net();
    const core::Bytes salt(16, 0x5a);
    const core::IdentityKeys keys = core::derive_identity_keys("pw", salt).value();
    const std::string foreign[] = {R"({"andere-app":{"n":1e400},"tavimoNative":{"accounts":[]}})",
                                   R"({"andere-app":"\ud800"})"};
    int n = 0;
    for (const auto& plaintext : foreign) {
        const std::string email = "fremd" + std::to_string(n++) + "@x.ch";
        core::KeychainUpload put{email, keys.authHash, core::seal(keys.key, plaintext).value(), core::base64_encode(salt)};
        ASSERT_EQ(core::post_json(net, base + "/put", core::to_json_value(put)).value().status, 200);

        for (bool locked : {false, true}) {
            Device d(base);
            ASSERT_TRUE(d.call("POST", "/api/unlock", {{"passphrase", "lokal"}}));
            d.add(sample_account(), {"cal1", "Team", "https://x/ical/t.ics", ""}, {"k1", "Bö", "bo@x.ch"});
            const std::string file_before = testing_support::read_file(d.app.store_path);
            if (locked) ASSERT_TRUE(d.call("POST", "/api/lock"));
            auto login = d.call("POST", "/api/suite/login", {{"email", email}, {"passphrase", "pw"}});
            ASSERT_FALSE(login) << plaintext;
            EXPECT_EQ(login.error().rfind("Schlüsselbund der Kelvane-Identität nicht lesbar, nichts hochgeladen: ", 0), 0u)
                << login.error();
            EXPECT_EQ(testing_support::read_file(d.app.store_path), file_before);
            if (locked) {
                EXPECT_FALSE(d.call("GET", "/api/status")->at("unlocked").get<bool>());
                ASSERT_TRUE(d.call("POST", "/api/unlock", {{"passphrase", "lokal"}}));
            }
            EXPECT_EQ(d.store().accounts.size(), 1u);
            EXPECT_EQ(d.store().contacts.size(), 1u);
        }
    }
}

// What the service holds decides each list on its own; one bad record empties only its list.
TEST(IdentityRoutes, RestoresWhatCanBeRead) {
    HttpDouble service(std::vector<Json>{kService});
    const std::string base = service.url("/api/identity");
    core::Net net = loopback_net();
    struct Case { const char* what; Json native; std::size_t accounts, calendars, contacts; };
    Json account_without_auth = core::to_json_value(sample_account());
    account_without_auth.erase("auth");
    const Json calendar = {{"id", "c"}, {"name", "N"}, {"url", "https://x/ical/a.ics"}, {"color", ""}};
    const Json contact = {{"id", "k"}, {"name", ""}, {"email", "k@x"}};
    const Case cases[] = {
        {"no entry", Json::object(), 0, 0, 0},
        {"entry is text", Json("x"), 0, 0, 0},
        {"account without auth", {{"accounts", Json::array({account_without_auth})},
                                  {"calendars", Json::array({calendar})}, {"contacts", Json::array({contact})}}, 0, 1, 1},
        {"calendars null", {{"accounts", Json::array({core::to_json_value(sample_account())})}, {"calendars", nullptr},
                            {"contacts", Json::array({Json::array({"k", "", "k@x"})})}}, 1, 0, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string email = "user" + std::to_string(n++) + "@x.ch";
        ASSERT_TRUE(core::identity_upload(net, base, email, "pw", c.native)) << c.what;
        Device d(base);
        auto login = d.call("POST", "/api/suite/login", {{"email", email}, {"passphrase", "pw"}});
        ASSERT_TRUE(login) << c.what << ": " << login.error();
        auto s = d.store();
        EXPECT_EQ(s.accounts.size(), c.accounts) << c.what;
        EXPECT_EQ(s.calendars.size(), c.calendars) << c.what;
        EXPECT_EQ(s.contacts.size(), c.contacts) << c.what;
        EXPECT_EQ((*login)["accounts"].size(), c.accounts) << c.what;
    }
}

// Downloaded POP3 mail must stay readable when a login replaces the vault and its key.
TEST(IdentityRoutes, LoginKeepsDownloadedPop3MailReadable) {
    HttpDouble service(std::vector<Json>{kService});
    const std::string base = service.url("/api/identity");
    {
        Device other(base);
        ASSERT_TRUE(other.call("POST", "/api/unlock", {{"passphrase", "pw"}}));
        other.add(sample_account(), {"c", "N", "https://x/a.ics", ""}, {"k", "", "k@x"});
        ASSERT_TRUE(other.call("POST", "/api/suite/connect", {{"email", "anna@x.ch"}}));
    }
    struct Case { const char* what; std::string local_pass; bool lock_first; bool readable; };
    const Case cases[] = {
        {"vault unlocked", "lokal", false, true},
        {"locked, same passphrase", "pw", true, true},
        {"locked, other passphrase", "lokal", true, false},
    };
    for (const auto& c : cases) {
        Device d(base);
        ASSERT_TRUE(d.call("POST", "/api/unlock", {{"passphrase", c.local_pass}}));
        d.add(sample_account(), {"c", "N", "https://x/a.ics", ""}, {"k", "", "k@x"});  // writes the vault file
        const auto dir = core::pop3::pop3_dir(d.dir.path(), "acc1");
        ASSERT_TRUE(core::pop3::store_downloaded_message(d.key(), dir, "uidl-1", "Subject: Hallo\r\n\r\nText\r\n",
                                                         "Bea", "Hallo", ""));
        const auto stored = core::pop3::load_heads_newest_first(d.key(), dir);
        ASSERT_EQ(stored.size(), 1u);
        const std::uint64_t num = stored[0].num;
        const auto file = dir / (std::to_string(num) + ".msg");
        const std::string before = testing_support::read_file(file);
        ASSERT_FALSE(before.empty());
        if (c.lock_first) ASSERT_TRUE(d.call("POST", "/api/lock"));
        auto login = d.call("POST", "/api/suite/login", {{"email", "anna@x.ch"}, {"passphrase", "pw"}});
        ASSERT_TRUE(login) << c.what << ": " << login.error();
        auto read = core::pop3::read_local_message(d.key(), dir, num);
        auto heads = core::pop3::load_heads_newest_first(d.key(), dir);
        EXPECT_EQ(read.has_value(), c.readable) << c.what;
        EXPECT_EQ(heads.size(), c.readable ? 1u : 0u) << c.what;
        if (c.readable) EXPECT_EQ(*read, "Subject: Hallo\r\n\r\nText\r\n") << c.what;
        else EXPECT_EQ(testing_support::read_file(file), before) << c.what;  // left untouched
    }
}
