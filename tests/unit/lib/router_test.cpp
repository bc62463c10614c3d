// The router frame: request decoding, dispatch, the vault lock and the vault routes.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "src/lib/router/helpers.h"
#include "src/lib/router/request.h"
#include "src/lib/router/router.h"
#include "tests/support/test_env.h"

using app::router::Json;
using testing_support::TempDir;

// Each case decodes one query and reads one key, pinning the decoding rules: a repeated key keeps
// its last value, a key without "=" maps to an empty value, and only the first "=" splits, so
// "a=b=c" gives "b=c". Malformed escapes ("%zz", "%4", "%+") stay literal. "+" becomes a space but
// "%2B" a plus. A bad escape keeps its "%" while the following escape still decodes, so "%%41"
// gives "%A".
TEST(RequestDecoding, QueryPairs) {
    struct Case { std::string query; std::string key; std::string want; };
    const Case cases[] = {
        {"a=1&a=2", "a", "2"},
        {"a", "a", ""},
        {"a=b=c", "a", "b=c"},
        {"x=%zz", "x", "%zz"},
        {"x=%4", "x", "%4"},
        {"x=+%2B", "x", " +"},
        {"x=%%41", "x", "%A"},
        {"x=%C3%A9", "x", "é"},
        {"x=%E9", "x", "\xEF\xBF\xBD"},
        {"x=%FF", "x", "\xEF\xBF\xBD"},
        {"x=%a\xC3\xA9", "x", "%a\xC3\xA9"},
        {"x=%+", "x", "% "},
        {"%41=1", "A", "1"},
        {"=v", "", "v"},
        {"&&q=?x&", "q", "?x"},
    };
    // Decoded bytes that are not valid UTF-8, such as a lone %E9 or %FF, are expected as the three
    // bytes shown rather than the raw byte, while undecoded non-ASCII input passes through. Keys
    // are decoded too ("%41" is found as "A"), an empty key is allowed, and empty segments between
    // "&" are skipped.
    for (const auto& c : cases) {
        // The path must come back without the query whatever the query holds; the nullptr body
        // stands for a request without one.
        auto req = app::router::decode_request("GET", "/api/x?" + c.query, nullptr);
        EXPECT_EQ(req.path, "/api/x");
        EXPECT_EQ(app::router::query_param(req.query, c.key), c.want) << c.query;
    }
    // A query of separators only and a path with no "?" both give an empty map, so empty segments
    // never become entries.
    EXPECT_TRUE(app::router::decode_request("GET", "/p?&&", nullptr).query.empty());
    EXPECT_TRUE(app::router::decode_request("GET", "/p", nullptr).query.empty());
}

// body_string returns a value only when the body is an object and the key holds a JSON string;
// numbers, booleans, null and missing keys give "" with no conversion, and so do array and scalar
// bodies.
TEST(RequestDecoding, BodyStringTakesOnlyStrings) {
    Json body = {{"s", "text"}, {"n", 5}, {"b", true}, {"nul", nullptr}};
    EXPECT_EQ(app::router::body_string(body, "s"), "text");
    for (const char* k : {"n", "b", "nul", "absent"}) EXPECT_EQ(app::router::body_string(body, k), "") << k;
    EXPECT_EQ(app::router::body_string(Json::array({"s"}), "s"), "");
    EXPECT_EQ(app::router::body_string(Json("s"), "s"), "");
}

// Each test gets a fresh temporary folder and AppState, so no vault file exists at the start; call
// forwards to route_api on that one state, so consecutive calls within a test see each other's
// effects.
class Router : public ::testing::Test {
protected:
    TempDir dir;
    app::AppState app;
    void SetUp() override { app.store_path = dir / "accounts.json"; }
    app::router::ApiResult call(const char* method, const std::string& path, Json body = nullptr) {
        return app::router::route_api(app, method, path, body);
    }
};

// Unknown-route errors repeat the method and path as given, minus the query. Matching is exact and
// case-sensitive on both, a trailing slash or percent escape is not normalised, and an empty path
// still yields the message.
TEST_F(Router, UnknownRoutesNameMethodAndPathWithoutQuery) {
    struct Case { const char* method; std::string path; std::string want; };
    const Case cases[] = {
        {"GET", "/api/status/", "Unbekannte Route: GET /api/status/"},
        {"get", "/api/status", "Unbekannte Route: get /api/status"},
        {"PUT", "/api/status?x=1", "Unbekannte Route: PUT /api/status"},
        {"POST", "/api/Status", "Unbekannte Route: POST /api/Status"},
        {"GET", "/api/st%61tus", "Unbekannte Route: GET /api/st%61tus"},
        {"GET", "", "Unbekannte Route: GET "},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.method, c.path).error(), c.want) << c.path;
    // The query is dropped before matching as well, so "/api/status?x=1" still reaches the status
    // route.
    EXPECT_EQ(*call("GET", "/api/status?x=1"), (Json{{"hasStore", false}, {"unlocked", false}}));
}

TEST_F(Router, UnlockLockResetJourney) {
    // Unusable passphrases.
    for (Json body : {Json(nullptr), Json::object(), Json{{"passphrase", ""}}, Json{{"passphrase", 123}}})
        EXPECT_EQ(call("POST", "/api/unlock", body).error(), "Passphrase fehlt") << body.dump();

    // First run: unlocked with nothing, no file yet.
    auto first = call("POST", "/api/unlock", {{"passphrase", " "}});
    // A single space is a usable passphrase; only a missing, empty or non-string one is refused.
    // With no file present, unlock opens an empty vault and writes nothing yet.
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->dump(), R"({"accounts":[],"unlocked":true})");
    EXPECT_EQ(*call("GET", "/api/status"), (Json{{"hasStore", false}, {"unlocked", true}}));

    // A change saved with the kept key opens again with the passphrase.
    {
        // The vault is touched under vault_mutex, as the routes guard it, and saved with the key
        // kept from the unlock rather than one derived again.
        std::lock_guard lock(app.vault_mutex);
        core::Account a;
        a.id = "acc1";
        a.label = "Work";
        a.logo = "data:image/png;base64,AA==";
        app.vault->store.accounts.push_back(a);
        ASSERT_TRUE(core::save_store_with_key(app.store_path, app.vault->key, app.vault->store));
    }
    EXPECT_EQ(*call("GET", "/api/status"), (Json{{"hasStore", true}, {"unlocked", true}}));
    // The outer result is success while unlocked; ids match case-sensitively, so "ACC1" gives
    // success with an empty optional, not an error.
    EXPECT_EQ(*app::router::account_logo(app, "acc1"), "data:image/png;base64,AA==");
    EXPECT_EQ(*app::router::account_logo(app, "ACC1"), std::nullopt);

    // A wrong passphrase leaves the unlocked vault as it was.
    EXPECT_EQ(call("POST", "/api/unlock", {{"passphrase", "falsch"}}).error(),
              "Entschlüsselung fehlgeschlagen (falsche Passphrase?)");
    // The account still being found shows the failed unlock kept the open vault in place.
    EXPECT_TRUE(app::router::account_by_id(app, "acc1"));

    // Locking is idempotent: a second lock answers the same.
    EXPECT_EQ(*call("POST", "/api/lock"), (Json{{"unlocked", false}}));
    EXPECT_EQ(*call("POST", "/api/lock"), (Json{{"unlocked", false}}));
    // Once locked, every helper answers "locked" instead of reading the dropped vault.
    EXPECT_EQ(app::router::account_logo(app, "acc1").error(), "locked");
    EXPECT_EQ(app::router::account_by_id(app, "acc1").error(), "locked");
    EXPECT_EQ(app::router::store_key(app).error(), "locked");

    auto again = call("POST", "/api/unlock", {{"passphrase", " "}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["accounts"][0]["id"], "acc1");
    // The unlock listing carries only a hasLogo flag; the logo itself is fetched through
    // account_logo.
    EXPECT_EQ((*again)["accounts"][0]["hasLogo"], true);
    // An unknown id while unlocked gives a different error than any lookup while locked.
    EXPECT_EQ(app::router::account_by_id(app, "nope").error(), "Konto unbekannt");
    // The kept key is the one the file's passphrase and salt give.
    auto key = app::router::store_key(app);
    ASSERT_TRUE(key);
    // The salt is read back from the file, so re-unlocking re-derives from the stored salt and
    // yields the same key.
    EXPECT_EQ(*key, *core::derive_store_key(" ", core::unlock_store(app.store_path, " ")->salt));

    // Reset deletes the file and locks the vault; a second reset with no file still answers ok.
    EXPECT_EQ(*call("POST", "/api/reset"), (Json{{"ok", true}}));
    EXPECT_FALSE(std::filesystem::exists(app.store_path));
    EXPECT_EQ(*call("GET", "/api/status"), (Json{{"hasStore", false}, {"unlocked", false}}));
    EXPECT_EQ(*call("POST", "/api/reset"), (Json{{"ok", true}}));
}

// Killed saves leave temp files that are older vaults under the same passphrase: reset takes them
// along with the vault file, and nothing else.
TEST_F(Router, ResetRemovesTheVaultsLeftoverTempFiles) {
    // Only names of the form ".accounts.json.tmp-" followed by six letters or digits are expected
    // to go: "Zz" is too short, "abc+ef" has a "+", and the backup and another file's temp stay.
    const auto dir = app.store_path.parent_path();
    for (const char* name : {"accounts.json", ".accounts.json.tmp-aB3dE9", ".accounts.json.tmp-000000", ".accounts.json.tmp-Zz",
                             ".accounts.json.tmp-abc+ef", "accounts.json.bak", ".index.json.tmp-aB3dE9"})
        testing_support::write_file(dir / name, "x");
    EXPECT_EQ(*call("POST", "/api/reset"), (Json{{"ok", true}}));
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.insert(e.path().filename().string());
    // The lock file may sit in the same folder; it is left out so only reset's effect is compared.
    left.erase("tavimo.lock");
    EXPECT_EQ(left, (std::set<std::string>{".accounts.json.tmp-Zz", ".accounts.json.tmp-abc+ef", "accounts.json.bak",
                                           ".index.json.tmp-aB3dE9"}));
}

TEST_F(Router, ResetReportsAFileItCannotDelete) {
    // A non-empty directory at the store path makes the deletion fail.
    std::filesystem::create_directory(app.store_path);
    testing_support::write_file(app.store_path / "x", "");
    // The OS error text is passed through unchanged; afterwards the store still counts as present
    // and the vault stays locked.
    EXPECT_EQ(call("POST", "/api/reset").error(), "Is a directory (os error 21)");
    EXPECT_EQ(*call("GET", "/api/status"), (Json{{"hasStore", true}, {"unlocked", false}}));
}

TEST_F(Router, StatusAnswersWhileAnUnlockDerives) {
    std::thread unlock([&] { (void)call("POST", "/api/unlock", {{"passphrase", "pw"}}); });
    // The derivation takes about half a second; a status lookup meanwhile answers "still locked"
    // instead of waiting for the unlock to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Twenty milliseconds in, the derivation is still running, so status must report locked
    // without blocking on the unlock.
    EXPECT_EQ((*call("GET", "/api/status"))["unlocked"], false);
    unlock.join();
    // After the join the unlocked vault is in place.
    EXPECT_EQ((*call("GET", "/api/status"))["unlocked"], true);
}

TEST(RouterHelpers, StoreDir) {
    app::AppState a;
    struct Case { std::string path; std::string want; };
    // A bare file name yields an empty folder, while "/" and "" both yield ".".
    const Case cases[] = {{"/data/tavimo/accounts.json", "/data/tavimo"}, {"accounts.json", ""}, {"/", "."}, {"", "."}};
    for (const auto& c : cases) {
        a.store_path = c.path;
        EXPECT_EQ(app::router::store_dir(a).string(), c.want) << c.path;
    }
}
