// The account routes against the real vault file: the editor body's reading rules, the order of
// the checks, saving (and a failed save), removal, and key generation outside the vault lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <latch>

#include "core/pgp.h"
#include "src/lib/router/accounts.h"
#include "src/lib/router/router.h"
#include "tests/support/test_env.h"

using app::router::Json;
using testing_support::TempDir;

namespace {

// The smallest body that passes every required-field check (address, IMAP host, SMTP host, user);
// each test copies it and then changes or erases single fields.
Json minimal_body() {
    return Json{{"address", "anna@example.org"},
                {"imap", {{"host", "imap.example.org"}}},
                {"smtp", {{"host", "smtp.example.org"}}},
                {"auth", {{"user", "anna"}, {"pass", "geheim"}}}};
}

// Key generator for cases where none may be asked for: any call records a test failure, so a test
// that passes it also shows that account_from_json generated no keys.
core::Result<core::Pgp> no_keys(std::string_view, std::string_view) {
    ADD_FAILURE() << "no key pair expected";
    return core::fail("no keys");
}

core::Result<core::Pgp> fake_keys(std::string_view name, std::string_view email) {
    return core::Pgp{"PUB " + std::string(name) + " " + std::string(email), "PRIV"};
}

// Parses a body that must succeed, with key generation forbidden; on failure it records the error
// and answers a default Account, so the caller's later checks still run.
core::Account from(const Json& body, const std::optional<core::Account>& existing = std::nullopt) {
    auto a = app::router::account_from_json(body, existing, no_keys);
    EXPECT_TRUE(a) << a.error();
    return a.value_or(core::Account{});
}

}  // namespace

// parse_port accepts a JSON integer in 0..65535, or a string of ASCII digits with at most one
// leading plus and any number of leading zeros; floats (even 993.0), whitespace, other signs,
// values above 65535, empty text, booleans, null and arrays give nullopt.
TEST(ParsePort, NumbersAndTexts) {
    struct Case { Json value; std::optional<std::uint16_t> want; };
    const Case cases[] = {
        {993, 993}, {0, 0}, {65535, 65535}, {65536, std::nullopt}, {70000, std::nullopt}, {-1, std::nullopt},
        {Json::parse("993.0"), std::nullopt}, {Json::parse("9.93e2"), std::nullopt},
        {"993", 993}, {"0993", 993}, {"000000000000000993", 993}, {"+993", 993}, {"65535", 65535},
        {"65536", std::nullopt}, {"70000", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {" 993", std::nullopt},
        {"993 ", std::nullopt}, {"99a", std::nullopt}, {"++1", std::nullopt}, {"\xd9\xa3", std::nullopt},
        {true, std::nullopt}, {nullptr, std::nullopt}, {Json::array({993}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app::router::parse_port(c.value), c.want) << c.value.dump();
}

// The checks run in the order address, IMAP host, SMTP host, user, and only the first failure is
// reported; a field counts as missing when it is absent, empty or of the wrong type, and an imap
// given as a plain string has no host.
TEST(AccountFromJson, FirstMissingRequiredFieldInOrder) {
    struct Case { const char* drop; Json replace; const char* want; };
    const Case cases[] = {
        {"address", nullptr, "Adresse fehlt"},
        {"address", "", "Adresse fehlt"},
        {"address", 5, "Adresse fehlt"},
        {"imap", nullptr, "IMAP-Host fehlt"},
        {"imap", "imap.example.org", "IMAP-Host fehlt"},
        {"imap", Json{{"host", ""}}, "IMAP-Host fehlt"},
        {"smtp", Json{{"port", 587}}, "SMTP-Host fehlt"},
        {"auth", Json{{"user", ""}, {"pass", "x"}}, "Benutzer fehlt"},
        {"auth", nullptr, "Benutzer fehlt"},
    };
    for (const auto& c : cases) {
        Json body = minimal_body();
        // A null replace leaves the field absent; any other value puts back a field that is
        // present but unusable.
        body.erase(c.drop);
        if (!c.replace.is_null()) body[c.drop] = c.replace;
        body["protocol"] = "pop3";  // a POP3 account needs the IMAP host all the same
        body["generatePgp"] = true;  // never reached: the checks come first
        auto a = app::router::account_from_json(body, std::nullopt, no_keys);
        ASSERT_FALSE(a) << c.drop;
        EXPECT_EQ(a.error(), c.want) << c.drop;
    }
    // Everything missing: the address is named first.
    auto a = app::router::account_from_json(Json::array(), std::nullopt, no_keys);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Adresse fehlt");
}

// Defaults from a minimal body: the label is the address, IMAP is port 993 secure, SMTP is 587 not
// secure, the protocol is imap, and optional parts are empty; an id is generated.
TEST(AccountFromJson, DefaultsAndFieldsOfTheWrongType) {
    core::Account a = from(minimal_body());
    EXPECT_EQ(a.label, "anna@example.org");
    EXPECT_EQ(a.imap, (core::HostPort{"imap.example.org", 993, true}));
    EXPECT_EQ(a.smtp, (core::HostPort{"smtp.example.org", 587, false}));
    EXPECT_EQ(a.protocol, "imap");
    EXPECT_FALSE(a.pop3 || a.pgp || a.logo);
    EXPECT_EQ(a.signature, "");
    EXPECT_FALSE(a.pop3LeaveOnServer);
    EXPECT_FALSE(a.id.empty());

    // A port that parse_port rejects (70000, 993.0, leading space, empty text) leaves the default
    // 993, and only a JSON boolean replaces secure, so the string "false" still gives true.
    struct Case { Json imap; std::uint16_t port; bool secure; };
    const Case cases[] = {
        {{{"host", "h"}, {"port", "0993"}}, 993, true},
        {{{"host", "h"}, {"port", 70000}}, 993, true},
        {{{"host", "h"}, {"port", "70000"}}, 993, true},
        {{{"host", "h"}, {"port", Json::parse("993.0")}}, 993, true},
        {{{"host", "h"}, {"port", " 143"}}, 993, true},
        {{{"host", "h"}, {"port", "143"}, {"secure", "false"}}, 143, true},
        {{{"host", "h"}, {"port", 143}, {"secure", false}}, 143, false},
        {{{"host", "h"}, {"port", ""}}, 993, true},
    };
    for (const auto& c : cases) {
        Json body = minimal_body();
        body["imap"] = c.imap;
        core::Account got = from(body);
        EXPECT_EQ(got.imap.port, c.port) << c.imap.dump();
        EXPECT_EQ(got.imap.secure, c.secure) << c.imap.dump();
    }

    // Wrong types fall back instead of failing: an empty label takes the address, a number as
    // signature gives an empty one, and the string "true" leaves pop3LeaveOnServer false; "POP3"
    // counts as imap, so the pop3 block is ignored.
    Json body = minimal_body();
    body["label"] = "";
    body["smtp"] = {{"host", "s"}, {"port", "465"}, {"secure", true}};
    body["signature"] = 7;
    body["protocol"] = "POP3";
    body["pop3"] = {{"host", "pop.example.org"}};
    body["pop3LeaveOnServer"] = "true";
    a = from(body);
    EXPECT_EQ(a.label, "anna@example.org");
    EXPECT_EQ(a.smtp, (core::HostPort{"s", 465, true}));
    EXPECT_EQ(a.signature, "");
    EXPECT_EQ(a.protocol, "imap") << "case-sensitive";
    EXPECT_FALSE(a.pop3) << "the POP3 fields are read only for pop3";
    EXPECT_FALSE(a.pop3LeaveOnServer);

    // With protocol pop3 the pop3 block is read: a missing host comes from IMAP, "0995" parses to
    // 995 and secure false is taken; a pop3 given as a plain string has no fields, so the defaults
    // 995 and secure true apply.
    body["protocol"] = "pop3";
    body["pop3"] = {{"port", "0995"}, {"secure", false}};
    a = from(body);
    EXPECT_EQ(a.pop3, (core::HostPort{"imap.example.org", 995, false})) << "the IMAP host stands in";
    body["pop3"] = "pop.example.org";
    EXPECT_EQ(from(body).pop3, (core::HostPort{"imap.example.org", 995, true}));
}

// When editing, what the body leaves out or sends empty keeps the stored value (id, password, key
// pair, signature, logo, POP3 part, leave-on-server), while the protocol is not kept and falls
// back to imap.
TEST(AccountFromJson, EditingKeepsWhatTheBodyLeavesOut) {
    core::Account stored = from(minimal_body());
    stored.id = "acc1";
    stored.pgp = core::Pgp{"PUB", "PRIV"};
    stored.signature = "Gruss";
    stored.logo = "data:image/png;base64,AAAA";
    stored.protocol = "pop3";
    stored.pop3 = core::HostPort{"pop.example.org", 1995, true};
    stored.pop3LeaveOnServer = true;

    Json body = minimal_body();
    body["auth"]["pass"] = "";
    body["generatePgp"] = true;  // ignored: the stored pair stays
    core::Account a = from(body, stored);
    EXPECT_EQ(a.id, "acc1");
    EXPECT_EQ(a.auth.pass, "geheim") << "an empty password keeps the stored one";
    EXPECT_EQ(a.pgp, stored.pgp);
    EXPECT_EQ(a.signature, "Gruss");
    EXPECT_EQ(a.logo, stored.logo);
    EXPECT_EQ(a.protocol, "imap") << "no protocol: IMAP, also for a POP3 account";
    EXPECT_EQ(a.pop3, stored.pop3) << "its POP3 part stays";
    EXPECT_TRUE(a.pop3LeaveOnServer);

    // Present values do replace stored ones: a new password, an empty signature, false for
    // leave-on-server; the logo is dropped by null or by empty text.
    body["auth"]["pass"] = "neu";
    body["signature"] = "";
    body["pop3LeaveOnServer"] = false;
    for (Json logo : {Json(nullptr), Json("")}) {
        body["logo"] = logo;
        a = from(body, stored);
        EXPECT_FALSE(a.logo) << logo.dump();
        EXPECT_EQ(a.auth.pass, "neu");
        EXPECT_EQ(a.signature, "");
        EXPECT_FALSE(a.pop3LeaveOnServer);
    }
    body["logo"] = 5;
    EXPECT_EQ(from(body, stored).logo, stored.logo) << "any other type keeps it";

    // A new account saved without a password has the empty one.
    body = minimal_body();
    body["auth"].erase("pass");
    EXPECT_EQ(from(body).auth.pass, "");
}

// A key pair is made only when generatePgp is the JSON true, not the string "true"; the generator
// gets the label and the address, and its error text becomes the account's error.
TEST(AccountFromJson, KeyPairOnlyOnRequestWithLabelAndAddress) {
    Json body = minimal_body();
    body["label"] = "Anna";
    body["generatePgp"] = true;
    auto a = app::router::account_from_json(body, std::nullopt, fake_keys);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->pgp, (core::Pgp{"PUB Anna anna@example.org", "PRIV"}));
    body["generatePgp"] = "true";
    EXPECT_FALSE(from(body).pgp);

    body["generatePgp"] = true;
    auto broken = [](std::string_view, std::string_view) -> core::Result<core::Pgp> { return core::fail("kaputt"); };
    auto failed = app::router::account_from_json(body, std::nullopt, broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "kaputt");
}

// Each test gets its own temp folder with the vault path inside and an AppState unlocked with
// passphrase pw; the file itself is written only by the first change.
class AccountRoutes : public ::testing::Test {
protected:
    TempDir dir;
    app::AppState app;
    void SetUp() override {
        app.store_path = dir / "accounts.json";
        // Unlocking with no file yet gives an empty vault in memory.
        ASSERT_TRUE(call("POST", "/api/unlock", {{"passphrase", "pw"}}));
    }
    // Sends one API request straight to route_api; routes that take no body get null.
    app::router::ApiResult call(const char* method, const std::string& path, Json body = nullptr) {
        return app::router::route_api(app, method, path, body);
    }
    // The vault as a fresh start finds it on disk.
    std::vector<core::Account> on_disk() {
        // A separate unlock_store reads the file, so app's in-memory vault plays no part in what
        // is checked.
        auto s = core::unlock_store(app.store_path, "pw");
        EXPECT_TRUE(s) << s.error();
        return s ? s->accounts : std::vector<core::Account>{};
    }
};

// Full cycle on the real file: the first save creates it, an id matching no account makes a new
// one, an edit by id with an empty password keeps the stored password, and a delete needs a string
// id.
TEST_F(AccountRoutes, SaveEditListDeleteOnDisk) {
    EXPECT_FALSE(std::filesystem::exists(app.store_path));
    EXPECT_EQ(call("GET", "/api/accounts")->dump(), R"({"accounts":[]})");

    Json body = minimal_body();
    body["id"] = "niemand";  // names no account: a new one with a fresh id
    auto saved = call("POST", "/api/accounts", body);
    ASSERT_TRUE(saved) << saved.error();
    std::string id = (*saved)["account"]["id"];
    EXPECT_NE(id, "niemand");
    EXPECT_FALSE((*saved)["account"].contains("auth")) << "the summary holds no password";
    EXPECT_TRUE(std::filesystem::exists(app.store_path)) << "the first change creates the file";
    struct stat st{};
    ASSERT_EQ(::stat(app.store_path.c_str(), &st), 0);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    body = minimal_body();
    body["id"] = id;
    body["label"] = "Büro";
    body["auth"]["pass"] = "";
    ASSERT_TRUE(call("POST", "/api/accounts", body));
    auto disk = on_disk();
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk[0].label, "Büro");
    EXPECT_EQ(disk[0].auth.pass, "geheim");

    // Without an id the same body makes a second account; the list keeps the first one in front.
    body.erase("id");
    ASSERT_TRUE(call("POST", "/api/accounts", body));
    auto list = call("GET", "/api/accounts");
    ASSERT_EQ((*list)["accounts"].size(), 2u);
    EXPECT_EQ((*list)["accounts"][0]["id"], id);

    // A missing, numeric or array id is rejected with the same text.
    for (Json bad : {Json(nullptr), Json{{"id", 5}}, Json{{"id", Json::array({id})}}}) {
        auto r = call("DELETE", "/api/accounts", bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "id fehlt") << bad.dump();
    }
    // With the file gone, even deleting an unknown id succeeds and writes the whole in-memory
    // vault, so the file comes back with both accounts.
    std::filesystem::remove(app.store_path);
    EXPECT_EQ(call("DELETE", "/api/accounts", {{"id", "unbekannt"}})->dump(), R"({"ok":true})");
    EXPECT_EQ(on_disk().size(), 2u) << "an unknown id still saves";
    ASSERT_TRUE(call("DELETE", "/api/accounts", {{"id", id}}));
    disk = on_disk();
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_NE(disk[0].id, id);
}

// The test route checks the id's type before looking at the vault, and the account routes check
// the vault first: a save with a bad body reports the missing field only while unlocked.
TEST_F(AccountRoutes, LockedAndTheOrderOfTheTestRoutesChecks) {
    ASSERT_TRUE(call("POST", "/api/accounts", minimal_body()));
    struct Case { const char* method; const char* path; Json body; const char* want; };
    const Case unlocked[] = {
        {"POST", "/api/accounts/test", nullptr, "id fehlt"},
        {"POST", "/api/accounts/test", {{"id", 7}}, "id fehlt"},
        {"POST", "/api/accounts/test", {{"id", "x"}}, "Konto unbekannt"},
        {"POST", "/api/accounts", {{"address", "a@b"}}, "IMAP-Host fehlt"},
    };
    for (const auto& c : unlocked) {
        auto r = call(c.method, c.path, c.body);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.want) << c.path << " " << c.body.dump();
    }
    // Once locked, the account routes answer locked whatever their body, even an empty object.
    ASSERT_TRUE(call("POST", "/api/lock"));
    const Case locked[] = {
        {"GET", "/api/accounts", nullptr, "locked"},
        {"POST", "/api/accounts", minimal_body(), "locked"},
        {"POST", "/api/accounts", Json::object(), "locked"},
        {"DELETE", "/api/accounts", nullptr, "locked"},
        {"POST", "/api/accounts/test", {{"id", 7}}, "id fehlt"},  // the id before the vault
        {"POST", "/api/accounts/test", {{"id", "x"}}, "locked"},
    };
    for (const auto& c : locked) {
        auto r = call(c.method, c.path, c.body);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.want) << c.method << " " << c.path << " " << c.body.dump();
    }
}

// A save that cannot write answers the system's text; the change stays in memory and goes to
// disk with the next save that works.
TEST_F(AccountRoutes, FailedSaveKeepsTheChangeInMemory) {
    ASSERT_TRUE(call("POST", "/api/accounts", minimal_body()));
    // A directory at the vault path makes every write fail, and the route passes the OS error text
    // on unchanged.
    std::filesystem::remove(app.store_path);
    std::filesystem::create_directory(app.store_path);
    Json body = minimal_body();
    body["address"] = "zwei@example.org";
    auto r = call("POST", "/api/accounts", body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
    EXPECT_EQ((*call("GET", "/api/accounts"))["accounts"].size(), 2u);
    r = call("DELETE", "/api/accounts", {{"id", "nichts"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");

    // With the directory gone, any write that works, here a delete of an unknown id, puts both
    // accounts on disk.
    std::filesystem::remove(app.store_path);
    ASSERT_TRUE(call("DELETE", "/api/accounts", {{"id", "nichts"}}));
    EXPECT_EQ(on_disk().size(), 2u);
}

// Through the route a real key pair is made (its armored public key holds the block header), the
// summary gives only hasPgp and hasLogo, and account_logo answers the stored logo; a later edit
// with a null logo drops it.
TEST_F(AccountRoutes, KeyPairAndLogoThroughTheRoute) {
    Json body = minimal_body();
    body["label"] = "Anna";
    body["generatePgp"] = true;
    body["logo"] = "data:image/png;base64,AAAA";
    auto saved = call("POST", "/api/accounts", body);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["account"]["hasPgp"], true);
    EXPECT_EQ((*saved)["account"]["hasLogo"], true);
    std::string id = (*saved)["account"]["id"];
    auto disk = on_disk();
    ASSERT_EQ(disk.size(), 1u);
    ASSERT_TRUE(disk[0].pgp);
    EXPECT_NE(disk[0].pgp->publicKeyArmored.find("BEGIN PGP PUBLIC KEY BLOCK"), std::string::npos);
    EXPECT_EQ(*app::router::account_logo(app, id), std::optional<std::string>("data:image/png;base64,AAAA"));

    body["id"] = id;
    body["logo"] = nullptr;
    saved = call("POST", "/api/accounts", body);
    EXPECT_EQ((*saved)["account"]["hasLogo"], false);
    EXPECT_EQ(*app::router::account_logo(app, id), std::nullopt);
    EXPECT_EQ(on_disk()[0].pgp, disk[0].pgp) << "a second generatePgp keeps the pair";
}

// While a save generates its key pair, the vault lock is free: status and the list answer, and a
// lock in between makes the save answer "locked" without writing anything.
TEST_F(AccountRoutes, KeyGenerationRunsOutsideTheVaultLock) {
    // started tells the test that key generation has begun, release lets it finish, so requests
    // can be made while the save sits inside the generator.
    std::latch started(1), release(1);
    auto slow_keys = [&](std::string_view name, std::string_view email) {
        started.count_down();
        release.wait();
        return core::pgp::generate_keypair(name, email);
    };
    Json body = minimal_body();
    body["generatePgp"] = true;
    // save_account is called directly so the generator can be passed in; launch::async runs it on
    // its own thread.
    auto save = std::async(std::launch::async, [&] { return app::router::save_account(app, body, slow_keys); });
    started.wait();
    // Status runs on a further thread with a bounded wait, so a status blocked behind the save
    // fails the assertion instead of hanging the test.
    auto status = std::async(std::launch::async, [&] { return call("GET", "/api/status"); });
    ASSERT_EQ(status.wait_for(testing_support::scaled(std::chrono::seconds(20))), std::future_status::ready) << "status waited for the save";
    // Nothing is stored before the save finishes: no file yet and an empty list.
    EXPECT_EQ(status.get()->dump(), R"({"hasStore":false,"unlocked":true})");
    EXPECT_EQ(call("GET", "/api/accounts")->dump(), R"({"accounts":[]})");
    release.count_down();
    auto saved = save.get();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["account"]["hasPgp"], true);
    EXPECT_EQ(on_disk().size(), 1u);

    std::latch started2(1), release2(1);
    auto held = [&](std::string_view, std::string_view) -> core::Result<core::Pgp> {
        started2.count_down();
        release2.wait();
        return core::Pgp{"PUB", "PRIV"};
    };
    body["address"] = "zwei@example.org";
    save = std::async(std::launch::async, [&] { return app::router::save_account(app, body, held); });
    started2.wait();
    // The vault is locked while the generator is held; the save, coming back for the vault, finds
    // it locked and writes nothing, so the file keeps its one account.
    ASSERT_TRUE(call("POST", "/api/lock"));
    release2.count_down();
    saved = save.get();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "locked");
    EXPECT_EQ(on_disk().size(), 1u);
}

// An account edited while its key pair was being made keeps the edit's other fields as the body
// gives them, and a key pair that appeared meanwhile stays.
TEST_F(AccountRoutes, KeyGenerationMeetsAConcurrentEdit) {
    auto saved = call("POST", "/api/accounts", minimal_body());
    std::string id = (*saved)["account"]["id"];
    std::latch started(1), release(1);
    auto held = [&](std::string_view, std::string_view) -> core::Result<core::Pgp> {
        started.count_down();
        release.wait();
        return core::Pgp{"MINE", "MINE"};
    };
    Json body = minimal_body();
    body["id"] = id;
    body["generatePgp"] = true;
    body["auth"]["pass"] = "";
    auto save = std::async(std::launch::async, [&] { return app::router::save_account(app, body, held); });
    started.wait();
    Json other = body;
    other["auth"]["pass"] = "anders";
    ASSERT_TRUE(app::router::save_account(app, other, fake_keys));
    release.count_down();
    ASSERT_TRUE(save.get());
    auto disk = on_disk();
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk[0].auth.pass, "anders") << "the empty password keeps the one stored by then";
    EXPECT_EQ(disk[0].pgp->publicKeyArmored, "PUB anna@example.org anna@example.org");
}
