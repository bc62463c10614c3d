// The identity keychain client against an HTTPS double of the service on loopback: what it sends,
// how it seals and opens the keychain, and every answer the service may give.

#include <gtest/gtest.h>
#include <string>

#include "core/base64.h"
#include "core/identity.h"
#include "core/net/trust_roots.h"
#include "tests/support/fake_server.h"
#include "tests/support/http_double.h"

namespace {

using core::Bytes;
using core::IdentityKeys;
using nlohmann::json;
using testing_support::HttpDouble;
using testing_support::json_answer;
using testing_support::loopback_net;
using testing_support::RecordedRequest;
using Answers = std::vector<json>;

const std::string kPass = "Korrekt Pferd Batterie 🐎";
const Bytes kSalt = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// One derivation per test process: every scripted keychain is sealed under it.
const IdentityKeys& keys() {
    static const IdentityKeys k = *core::derive_identity_keys(kPass, kSalt);
    return k;
}

json salt_answer(const Bytes& salt = kSalt) { return json_answer(200, {{"saltB64", core::base64_encode(salt)}}); }

json sealed_json(const core::Sealed& box) { return {{"iv", box.iv}, {"ct", box.ct}}; }

// A /get answer whose keychain opens to `plaintext` under `key`.
json keychain_answer(std::string_view plaintext, const core::StoreKey& key = keys().key) {
    return json_answer(200, {{"keychain", sealed_json(*core::seal(key, plaintext))}});
}

json body_of(const RecordedRequest& r) { return json::parse(r.body); }

// The keychain a /put carries, opened with `key`.
json put_keychain(const RecordedRequest& put, const core::StoreKey& key) {
    json body = body_of(put);
    auto box = core::deserialize_sealed(body["keychain"]);
    auto plain = core::open_sealed(key, *box);
    EXPECT_TRUE(plain) << plain.error();
    return json::parse(std::string(plain->begin(), plain->end()));
}

const json kNative = {
    {"accounts", json::array({{{"id", "a1"}, {"auth", {{"user", "anna"}, {"pass", "geh\"eim"}}}}})},
    {"calendars", json::array()},
    {"contacts", json::array({{{"email", "bö@example.ch"}, {"id", "c1"}, {"name", "Bö"}}})},
};

std::vector<std::string> paths(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.method + " " + r.path);
    return out;
}

TEST(IdentityAccountId, TrimsUnicodeWhiteSpaceAndLowerCases) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"  Anna.Muster@Example.CH ", "anna.muster@example.ch"},
        {"\t\u00A0ÄRGER@Zürich.CH\u3000\n", "ärger@zürich.ch"},
        {"a b@x", "a b@x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::identity_account_id(c.in), c.want) << c.in;
}

TEST(DeriveIdentityKeys, SplitsOneArgon2idOutputIntoKeyAndProof) {
    // Reference from the argon2 command: -id -t 3 -m 16 -p 1 -l 64 over "correct horse".
    const std::string salt = "saltsalt12345678";
    auto k = core::derive_identity_keys("correct horse", Bytes(salt.begin(), salt.end()));
    ASSERT_TRUE(k) << k.error();
    const std::uint8_t key[32] = {0xb6, 0xab, 0xfd, 0xb8, 0x07, 0xe6, 0xf3, 0x0e, 0xbe, 0xcc, 0x07,
                                  0x0c, 0xba, 0xc9, 0x79, 0x86, 0x91, 0x41, 0x78, 0x9e, 0x42, 0x9f,
                                  0x95, 0xe8, 0x26, 0x66, 0x7c, 0x71, 0xd7, 0xc4, 0x03, 0xcc};
    const std::uint8_t proof[32] = {0xf0, 0xc8, 0xc6, 0x0b, 0x2b, 0x83, 0xda, 0x39, 0xa7, 0xed, 0x13,
                                    0x8b, 0xea, 0x26, 0xb1, 0x87, 0x76, 0xa6, 0x49, 0xb3, 0x28, 0x59,
                                    0xe5, 0x2c, 0xd3, 0x28, 0xd0, 0x92, 0x8e, 0x96, 0x22, 0xe1};
    EXPECT_TRUE(std::equal(k->key.begin(), k->key.end(), key));
    EXPECT_EQ(k->authHash, core::base64_encode(std::span<const std::uint8_t>(proof, 32)));
    EXPECT_EQ(k->authHash.size(), 44u);
    EXPECT_EQ(core::derive_identity_keys(kPass, Bytes{1, 2, 3, 4}).error(), "salt is too short");
}

TEST(IdentityUpload, CreatesAnUnknownIdentityWithAFreshSaltAndOnlyOurEntry) {
    HttpDouble server(Answers{json_answer(404, {{"error", "unknown"}}), json_answer(200, {{"ok", true}})});
    auto id = core::identity_upload(loopback_net(), server.url("/api/identity"), "  Anna.Muster@Example.CH ", kPass,
                                    kNative);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, "anna.muster@example.ch");

    auto seen = server.requests();
    ASSERT_EQ(paths(seen), (std::vector<std::string>{"POST /api/identity/salt", "POST /api/identity/put"}));
    EXPECT_EQ(seen[0].body, R"({"accountId":"anna.muster@example.ch"})");
    for (const auto& r : seen) EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Compact, keys sorted: the same text as the parsed value written back.
    const json put = body_of(seen[1]);
    EXPECT_EQ(put.dump(), seen[1].body);
    EXPECT_EQ(put["accountId"], "anna.muster@example.ch");
    auto salt = core::base64_decode(put["saltB64"].get<std::string>());
    ASSERT_TRUE(salt);
    EXPECT_EQ(salt->size(), 16u);
    auto mine = core::derive_identity_keys(kPass, *salt);
    ASSERT_TRUE(mine);
    EXPECT_EQ(put["authHash"], mine->authHash);
    EXPECT_EQ(put_keychain(seen[1], mine->key), json({{"tavimoNative", kNative}}));
}

TEST(IdentityUpload, ReplacesOurEntryAndKeepsTheOthersAndTheSalt) {
    const std::string old = R"({"other":{"x":[1,2.5,"ü"]},"tavimoNative":{"accounts":[]}})";
    const json stored = keychain_answer(old);
    HttpDouble server(Answers{salt_answer(), stored, json_answer(200, {{"ok", true}})});
    auto id = core::identity_upload(loopback_net(), server.url("/api/identity"), "anna@example.ch", kPass, kNative);
    ASSERT_TRUE(id) << id.error();

    auto seen = server.requests();
    ASSERT_EQ(paths(seen), (std::vector<std::string>{"POST /api/identity/salt", "POST /api/identity/get",
                                                     "POST /api/identity/put"}));
    EXPECT_EQ(seen[1].body, R"({"accountId":"anna@example.ch","authHash":")" + keys().authHash + R"("})");
    const json put = body_of(seen[2]);
    EXPECT_EQ(put["saltB64"], core::base64_encode(kSalt));
    EXPECT_EQ(put["authHash"], keys().authHash);
    EXPECT_NE(put["keychain"]["iv"], json::parse(stored["body"].get<std::string>())["keychain"]["iv"]);  // fresh nonce
    EXPECT_EQ(put_keychain(seen[2], keys().key),
              json({{"other", {{"x", json::array({1, 2.5, "ü"})}}}, {"tavimoNative", kNative}}));
}

// The keychain is shared with other applications: their entries go back exactly as they came, even
// where our reader would change them (a 70-bit integer becomes a float); JSON that our reader
// refuses is not overwritten.
TEST(IdentityUpload, OtherEntriesStayByteForByteOrTheUploadIsRefused) {
    const std::string kept = R"({"other":{"n":1180591620717411303424, "s":"\u00fc"},"tavimoNative" : {"accounts":[]},)"
                             R"( "zeta" :[1, 2e3]})";
    HttpDouble server(Answers{salt_answer(), keychain_answer(kept), json_answer(200, {{"ok", true}})});
    ASSERT_TRUE(core::identity_upload(loopback_net(), server.url("/api/identity"), "anna@example.ch", kPass, kNative));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    auto box = core::deserialize_sealed(body_of(seen[2])["keychain"]);
    auto plain = core::open_sealed(keys().key, *box);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()),
              R"({"other":{"n":1180591620717411303424, "s":"\u00fc"},"tavimoNative":)" + kNative.dump() +
                  R"(,"zeta":[1, 2e3]})");

    const std::string refused[] = {R"({"other":1e400})", std::string(200, '[') + std::string(200, ']'),
                                   R"({"other":"\ud800"})", R"({"a":1,"a":2})"};
    for (const auto& text : refused) {
        HttpDouble one(Answers{salt_answer(), keychain_answer(text), json_answer(200, {{"ok", true}})});
        auto id = core::identity_upload(loopback_net(), one.url("/api/identity"), "anna@example.ch", kPass, kNative);
        if (text == R"({"a":1,"a":2})") {
            // Our reader takes a repeated key (the last wins), so this one is merged, not refused.
            EXPECT_TRUE(id) << id.error();
            continue;
        }
        ASSERT_FALSE(id) << text;
        EXPECT_EQ(id.error().rfind("Schlüsselbund der Kelvane-Identität nicht lesbar, nichts hochgeladen: ", 0), 0u)
            << id.error();
        EXPECT_EQ(one.requests().size(), 2u) << text;  // no put
    }
}

TEST(IdentityUpload, AKeychainThatIsNoObjectBecomesOneWithOnlyOurEntry) {
    const std::string plaintexts[] = {"not json", "[1,2]", "\"text\"", "{\"a\":\"\xff\"}"};
    Answers answers;
    for (const auto& p : plaintexts)
        answers.insert(answers.end(), {salt_answer(), keychain_answer(p), json_answer(200, {{"ok", true}})});
    HttpDouble server(answers);
    for (std::size_t i = 0; i < std::size(plaintexts); ++i) {
        auto id = core::identity_upload(loopback_net(), server.url("/api/identity"), "anna@example.ch", kPass, kNative);
        ASSERT_TRUE(id) << plaintexts[i] << ": " << id.error();
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 3 * (i + 1)) << plaintexts[i];
        EXPECT_EQ(put_keychain(seen.back(), keys().key), json({{"tavimoNative", kNative}})) << plaintexts[i];
    }
}

TEST(IdentityUpload, StopsBeforeUploadingWhenTheServiceRefuses) {
    struct Case {
        const char* what;
        Answers answers;
        std::string want;
        std::size_t requests;
    };
    const std::string a300(300, 'a');
    std::string umlauts;
    for (int i = 0; i < 300; ++i) umlauts += "ä";
    const Case cases[] = {
        {"passphrase does not fit", {salt_answer(), json_answer(401, {{"error", "auth"}})},
         "Passphrase passt nicht zur Kelvane-Identität", 2},
        {"salt of four bytes", {salt_answer(Bytes{1, 2, 3, 4})}, "salt is too short", 1},
        {"put refused, long body", {json_answer(404, {}), {{"status", 500}, {"body", a300}}},
         "Hochladen fehlgeschlagen (500): " + std::string(120, 'a'), 2},
        {"put refused, multi-byte body", {json_answer(404, {}), {{"status", 500}, {"body", umlauts}}},
         "Hochladen fehlgeschlagen (500): " + umlauts.substr(0, 240), 2},
        {"put refused, body not UTF-8", {json_answer(404, {}), {{"status", 502}, {"body_b64", "/w=="}}},
         "Hochladen fehlgeschlagen (502): ", 2},
        {"put answers 201", {json_answer(404, {}), {{"status", 201}, {"body", "created"}}},
         "Hochladen fehlgeschlagen (201): created", 2},
    };
    Answers answers;
    for (const auto& c : cases) answers.insert(answers.end(), c.answers.begin(), c.answers.end());
    HttpDouble server(answers);
    std::size_t before = 0;
    for (const auto& c : cases) {
        auto id = core::identity_upload(loopback_net(), server.url("/api/identity"), "anna@example.ch", kPass, kNative);
        ASSERT_FALSE(id) << c.what;
        EXPECT_EQ(id.error(), c.want) << c.what;
        const std::size_t now = server.requests().size();
        ASSERT_EQ(now - before, c.requests) << c.what;
        before = now;
    }
}

TEST(IdentityLookup, ReturnsOurEntryOrAnEmptyObject) {
    struct Case {
        std::string plaintext;
        json want;
    };
    const Case cases[] = {
        {R"({"other":1,"tavimoNative":{"accounts":[{"id":"a1"}]}})", {{"accounts", json::array({{{"id", "a1"}}})}}},
        {R"({"tavimoNative":"just text"})", "just text"},
        {R"({"other":1})", json::object()},
        {"[1,2]", json::object()},
        {"no json at all", json::object()},
    };
    Answers answers;
    for (const auto& c : cases) {
        answers.push_back(salt_answer());
        answers.push_back(keychain_answer(c.plaintext));
    }
    HttpDouble server(answers);
    for (const auto& c : cases) {
        auto got = core::identity_lookup(loopback_net(), server.url("/api/identity"), " Anna@Example.CH", kPass);
        ASSERT_TRUE(got) << c.plaintext << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.plaintext;
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2 * std::size(cases));
    EXPECT_EQ(seen[0].body, R"({"accountId":"anna@example.ch"})");
    EXPECT_EQ(seen[1].path, "/api/identity/get");
    EXPECT_EQ(seen[1].body, R"({"accountId":"anna@example.ch","authHash":")" + keys().authHash + R"("})");
}

TEST(IdentityLookup, AnUnknownIdentityOrAShortSaltEndsAfterTheSalt) {
    struct Case {
        json answer;
        std::string want;
    };
    const Case cases[] = {
        {json_answer(404, {}), "Keine Kelvane-Identität für diese Adresse gefunden"},
        {salt_answer(Bytes{1, 2, 3, 4}), "salt is too short"},
    };
    for (const auto& c : cases) {
        HttpDouble server(Answers{c.answer});
        auto got = core::identity_lookup(loopback_net(), server.url("/api/identity"), "anna@example.ch", kPass);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.want);
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(FetchSalt, ReadsTheSaltOrNamesWhatIsWrongWithTheAnswer) {
    struct Case {
        const char* what;
        json answer;
        core::Result<std::optional<Bytes>> want;
    };
    const Case cases[] = {
        {"salt", salt_answer(), std::optional<Bytes>(kSalt)},
        {"empty salt", json_answer(200, {{"saltB64", ""}}), std::optional<Bytes>(Bytes{})},
        {"unknown", json_answer(404, {}), std::optional<Bytes>()},
        {"unavailable", json_answer(503, {}), core::fail("Salt-Abruf fehlgeschlagen (503)")},
        {"unauthorised", json_answer(401, {}), core::fail("Salt-Abruf fehlgeschlagen (401)")},
        {"redirect not followed to an answer", {{"status", 302}}, core::fail("Salt-Abruf fehlgeschlagen (302)")},
        {"salt is a number", json_answer(200, {{"saltB64", 5}}), core::fail("kein Salt in Antwort")},
        {"no salt", json_answer(200, {{"salt", "AAAA"}}), core::fail("kein Salt in Antwort")},
        {"answer is a list", json_answer(200, json::array({"saltB64"})), core::fail("kein Salt in Antwort")},
        {"not JSON", {{"status", 200}, {"body", "<html>"}}, core::fail("expected value at line 1 column 1")},
        {"not UTF-8", {{"status", 200}, {"body_b64", core::base64_encode(std::string_view("{\"saltB64\":\"\xff\"}"))}},
         core::fail("EOF while parsing a value at line 1 column 0")},
        {"bad Base64", json_answer(200, {{"saltB64", "AB=C"}}), core::fail(core::base64_decode("AB=C").error())},
    };
    // One double plays every case's answer in turn: each call makes exactly one exchange.
    Answers answers;
    for (const auto& c : cases) answers.push_back(c.answer);
    HttpDouble server(answers);
    for (const auto& c : cases) {
        auto got = core::fetch_salt(loopback_net(), server.url("/api/identity"), "anna@example.ch");
        EXPECT_EQ(got, c.want) << c.what;
    }
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(OpenKeychain, OpensTheBoxOrNamesWhatIsWrongWithIt) {
    const core::Sealed good = *core::seal(keys().key, std::string_view(R"({"tavimoNative":{}})"));
    auto with_iv = [&](std::size_t n) {
        return json_answer(200, {{"keychain", {{"iv", core::base64_encode(Bytes(n, 7))}, {"ct", good.ct}}}});
    };
    Bytes flipped = *core::base64_decode(good.ct);
    flipped[0] ^= 1;
    const std::string ct = core::base64_encode(flipped);
    core::StoreKey other = keys().key;
    other[31] ^= 0x80;
    const std::string decrypt_failed = "Schlüsselbund-Entschlüsselung fehlgeschlagen";
    struct Case {
        const char* what;
        json answer;
        std::string want;
    };
    const Case cases[] = {
        {"wrong passphrase", json_answer(401, {}), "Passphrase passt nicht zur Kelvane-Identität"},
        {"server error", json_answer(500, {}), "Schlüsselbund-Abruf fehlgeschlagen (500)"},
        {"forbidden", json_answer(403, {}), "Schlüsselbund-Abruf fehlgeschlagen (403)"},
        {"not found", json_answer(404, {}), "Schlüsselbund-Abruf fehlgeschlagen (404)"},
        {"no keychain", json_answer(200, {{"ok", true}}), "invalid type: null, expected struct Sealed"},
        {"keychain without ct", json_answer(200, {{"keychain", {{"iv", good.iv}}}}), "missing field `ct`"},
        {"keychain is text", json_answer(200, {{"keychain", "x"}}),
         "invalid type: string \"x\", expected struct Sealed"},
        {"iv of 11 bytes", with_iv(11), decrypt_failed},
        {"iv of 13 bytes", with_iv(13), decrypt_failed},
        {"ct altered", json_answer(200, {{"keychain", {{"iv", good.iv}, {"ct", ct}}}}), decrypt_failed},
        {"sealed under another key", keychain_answer("{}", other), decrypt_failed},
        {"iv not Base64", json_answer(200, {{"keychain", {{"iv", "***"}, {"ct", "!!"}}}}),
         core::base64_decode("***").error()},
        {"ct not Base64", json_answer(200, {{"keychain", {{"iv", good.iv}, {"ct", "!!"}}}}),
         core::base64_decode("!!").error()},
        {"not JSON", {{"status", 200}, {"body", "{\"keychain\":"}}, "EOF while parsing a value at line 1 column 12"},
    };
    Answers answers;
    for (const auto& c : cases) answers.push_back(c.answer);
    answers.push_back(json_answer(200, {{"keychain", sealed_json(good)}, {"extra", 1}}));
    HttpDouble server(answers);
    for (const auto& c : cases) {
        auto got = core::open_keychain(loopback_net(), server.url("/api/identity"), "anna@example.ch",
                                       keys().authHash, keys().key);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what;
    }
    auto got = core::open_keychain(loopback_net(), server.url("/api/identity"), "a", "h", keys().key);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, json({{"tavimoNative", json::object()}}));
}

TEST(IdentityService, IsReachedOverTrustedHttpsOnly) {
    HttpDouble plain(Answers{json_answer(404, {})}, /*tls=*/false);
    auto over_http = core::fetch_salt(loopback_net(), plain.url("/api/identity"), "a@b");
    ASSERT_FALSE(over_http);
    EXPECT_NE(over_http.error().find("\"http\""), std::string::npos) << over_http.error();
    EXPECT_TRUE(plain.requests().empty());

    HttpDouble secure(Answers{json_answer(404, {})});
    core::Net builtin = loopback_net();
    builtin.anchors = core::net::TrustAnchors::builtin();
    EXPECT_EQ(core::fetch_salt(builtin, secure.url("/api/identity"), "a@b").error(),
              "SSL certificate problem: unable to get local issuer certificate");
}

}  // namespace
