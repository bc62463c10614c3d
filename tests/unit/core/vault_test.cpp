// The vault file: key derivation, sealed boxes, and reading and writing accounts.json.
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include <filesystem>

#include "core/accounts.h"
#include "core/base64.h"
#include "tests/support/test_env.h"

using namespace core;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Writes two lowercase hex digits per byte, high nibble first, so byte 0x3c becomes "3c".
std::string hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// The view points into s without copying, so it is only valid while s lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Byte i is i*7 truncated to 8 bits. For example, byte 37 is 259 mod 256, which is 3.
StoreKey test_key() {
    StoreKey k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7);
    return k;
}

// The label and the password hold non-ASCII text, a quote and a newline, so the round trip must
// escape them correctly.
Account sample_account(std::string id) {
    Account a;
    a.id = std::move(id);
    a.label = "Anna Müller";
    a.address = "anna@example.org";
    a.imap = {"imap.example.org", 993, true};
    a.smtp = {"smtp.example.org", 587, false};
    a.auth = {"anna", "gé\"heim\n"};
    a.pgp = Pgp{"PUB", "PRIV"};
    a.logo = "data:image/png;base64,AAAA";
    return a;
}

}  // namespace

// Known answers from the `argon2` command (an independent implementation), same parameters.
TEST(StoreKey, MatchesIndependentArgon2id) {
    // The cases vary salt length, use a non-ASCII passphrase with a trailing space, and ask for a
    // 64-byte output.
    struct Case { std::string pass, salt; std::size_t len; std::string want; };
    const Case cases[] = {
        {"geheim", "saltsalt", 32, "c75c770fd37bfdc217afd2021f3a5a373bc4738b59865270908f90ff4c017f65"},
        {"pässwört ", "Salz1234Salz", 32, "f3369df2d894d4a50d2a36a49cb14a320f35f48bc418fc8f55309a8d23305242"},
        {"geheim", "saltsalt", 64,
         "f504734d2e9cd1299d116b145aa69d8548d532928f28b996e5cf89f024b549e6"
         "389c5d4dca3b4808426b5f8fc73ccdc4a11b3ebb38aac2d7d6faca6a1736182a"},
    };
    for (const auto& c : cases) {
        auto got = argon2id_derive(c.pass, bytes_of(c.salt), c.len);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(hex(*got), c.want) << c.pass << " " << c.len;
    }
    // derive_store_key must give the same 32 bytes as argon2id_derive with the same passphrase and
    // salt.
    auto key = derive_store_key("geheim", bytes_of("saltsalt"));
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(*key), cases[0].want);
}

// The salt must be at least 8 bytes: 7 is refused and 8 is accepted. An empty passphrase is
// allowed.
TEST(StoreKey, ShortSaltIsRefusedEmptyPassphraseIsNot) {
    EXPECT_EQ(derive_store_key("x", bytes_of("1234567")).error(), "salt is too short");
    EXPECT_TRUE(derive_store_key("", bytes_of("12345678")));
}

TEST(Sealed, RoundTripAndFreshNonce) {
    StoreKey k = test_key();
    auto a = seal(k, std::string_view("Grüezi"));
    auto b = seal(k, std::string_view("Grüezi"));
    ASSERT_TRUE(a && b);
    // This is the length of the base64 text of the nonce, not of the raw bytes.
    EXPECT_EQ(a->iv.size(), 16u);
    // Each seal picks a new nonce, so the same plaintext under the same key gives a different box
    // each time.
    EXPECT_NE(a->iv, b->iv);
    EXPECT_NE(a->ct, b->ct);
    auto plain = open_sealed(k, *a);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), "Grüezi");
    // The decoded ciphertext is the plaintext plus a 16-byte tag. "Grüezi" is 7 bytes in UTF-8, so
    // 23 bytes are expected.
    EXPECT_EQ(base64_decode(a->ct)->size(), std::string("Grüezi").size() + 16);
    // An empty plaintext still seals and opens.
    EXPECT_TRUE(open_sealed(k, *seal(k, std::string_view(""))));
}

// Every failure after base64 decoding gives the same kDecryptFailed text, whatever the cause:
// wrong key, changed ciphertext, a nonce of the wrong size, or a ciphertext too short for a tag.
// Only base64 errors give the decoder's own text, with the symbol code and offset.
TEST(Sealed, EveryDamageIsRefusedWithItsText) {
    StoreKey k = test_key();
    Sealed good = *seal(k, std::string_view("payload"));
    StoreKey other = k;
    other[0] ^= 1;
    std::string flipped = good.ct;
    // Picks B when the character is already A, so the ciphertext is sure to change.
    flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
    struct Case { const char* what; StoreKey key; Sealed box; std::string want; };
    const std::string bad = std::string(kDecryptFailed);
    const Case cases[] = {
        {"wrong key", other, good, bad},
        {"flipped ct", k, {good.iv, flipped}, bad},
        {"8-byte nonce", k, {base64_encode(std::string_view("12345678")), good.ct}, bad},
        {"16-byte nonce", k, {base64_encode(std::string_view("1234567812345678")), good.ct}, bad},
        {"ct shorter than a tag", k, {good.iv, base64_encode(std::string_view("short"))}, bad},
        {"space in iv", k, {" " + good.iv.substr(1), good.ct}, "Invalid symbol 32, offset 0."},
        {"line break in ct", k, {good.iv, good.ct.substr(0, 4) + "\n" + good.ct.substr(4)},
         "Invalid symbol 10, offset 4."},
    };
    for (const auto& c : cases) {
        auto r = open_sealed(c.key, c.box);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
}

TEST(Sealed, JsonFormKeepsOrderAndIgnoresOtherKeys) {
    // Serialization writes iv before ct, with no spaces.
    EXPECT_EQ(serialize_sealed({"AAAA", "BBBB"}), R"({"iv":"AAAA","ct":"BBBB"})");
    // When reading, key order does not matter and unknown keys are skipped. Duplicate keys,
    // missing keys and a non-object are refused, and each error reports its line and column.
    auto s = deserialize_sealed(R"({"x":1,"ct":"C","iv":"I"})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->iv, "I");
    EXPECT_EQ(deserialize_sealed(R"({"iv":"a","iv":"b","ct":""})").error(),
              "duplicate field `iv` at line 1 column 14");
    EXPECT_EQ(deserialize_sealed(R"({"iv":"a"})").error(), "missing field `ct` at line 1 column 10");
    EXPECT_EQ(deserialize_sealed(R"([])").error(), "invalid type: sequence, expected struct Sealed at line 1 column 2");
}

// Ids are 6 to 12 characters long. Running 200 of them checks length and charset over many random
// draws.
TEST(Ids, NewIdIsAlphanumericAndAtMostTwelve) {
    for (int i = 0; i < 200; ++i) {
        std::string id = new_id();
        EXPECT_LE(id.size(), 12u);
        EXPECT_GE(id.size(), 6u);
        EXPECT_EQ(keep_alphanumeric(id), id);
    }
    // Only ASCII letters and digits are kept, so the underscore, space, hyphen, é, slash and plus
    // are dropped.
    EXPECT_EQ(keep_alphanumeric("a_b c-é9/+Z"), "abc9Z");
}

// Each test gets a fresh temporary folder. path names a file in it that does not exist until a
// save writes it.
class VaultFile : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path path = dir / "accounts.json";
};

// A name qualifies only as a leading dot, a non-empty target, ".tmp-" and exactly six letters or
// digits. The result is the target name. Five or seven characters, a slash, a missing leading dot,
// an empty target or a different marker all give nullopt.
TEST(AtomicTempNames, OnlyTheNamesWriteFileAtomicGives) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> target;
    };
    const Case cases[] = {
        {".accounts.json.tmp-aB3dE9", "accounts.json"}, {".7.msg.tmp-000000", "7.msg"},
        {".accounts.json.tmp-aB3dE", std::nullopt},     {".accounts.json.tmp-aB3dE9x", std::nullopt},
        {".accounts.json.tmp-aB3d/9", std::nullopt},    {"accounts.json.tmp-aB3dE9", std::nullopt},
        {"..tmp-aB3dE9", std::nullopt},                  {".pending-aB3dE9", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(atomic_temp_target(c.name), c.target) << c.name;
}

// A save removes leftover temp files only for its own target. Another file's temp file and
// unrelated files stay.
TEST_F(VaultFile, ASaveRemovesTheTempFilesOfKilledSaves) {
    UnlockedStore s = *unlock_store(path, "pw");
    for (const char* name : {".accounts.json.tmp-aB3dE9", ".accounts.json.tmp-q0q0q0", ".other.json.tmp-aB3dE9", "notes"})
        testing_support::write_file(dir / name, "an older vault");
    ASSERT_TRUE(save_store(path, "pw", s));
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.insert(e.path().filename().string());
    // Both accounts.json temp names are gone, and only the new accounts.json is left alongside the
    // unrelated files.
    EXPECT_EQ(left, (std::set<std::string>{"accounts.json", ".other.json.tmp-aB3dE9", "notes"}));
    EXPECT_TRUE(unlock_store(path, "pw"));
}

// Unlocking a missing file gives an empty store with a new random 16-byte salt and writes nothing
// to disk.
TEST_F(VaultFile, FirstRunCreatesNothingAndSaltsDiffer) {
    auto a = unlock_store(path, "egal");
    auto b = unlock_store(path, "anders");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->salt.size(), 16u);
    EXPECT_NE(a->salt, b->salt);
    EXPECT_TRUE(a->accounts.empty() && a->calendars.empty() && a->contacts.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Accounts keep their order even though "b" comes before "a", and calendars and contacts
// round-trip as well.
TEST_F(VaultFile, SaveThenUnlockRoundTripsInOrder) {
    UnlockedStore s = *unlock_store(path, "pw");
    s.accounts = {sample_account("b"), sample_account("a")};
    s.calendars = {{"c1", "Ferien", "https://x/cal.ics", "#2f9e57"}};
    s.contacts = {{"k1", "", "z@example.org"}, {"k2", "Ülrich", "u@example.org"}};
    ASSERT_TRUE(save_store(path, "pw", s));

    std::string text = read_file(path);
    // The file is one line of JSON that starts with app, v and salt, in that order.
    EXPECT_TRUE(text.starts_with("{\"app\":\"tavimo-desktop\",\"v\":2,\"salt\":\"")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    auto file = deserialize_store_file(text);
    ASSERT_TRUE(file);
    // A 16-byte salt encodes to 24 base64 characters, the last two of which are padding.
    EXPECT_EQ(file->salt.size(), 24u);
    EXPECT_TRUE(file->salt.ends_with("=="));
    EXPECT_EQ(file->sealed.iv.size(), 16u);
    EXPECT_LT(text.find("\"iv\""), text.find("\"ct\""));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The vault file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto back = unlock_store(path, "pw");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->salt, s.salt);
    EXPECT_EQ(back->accounts, s.accounts);
    EXPECT_EQ(back->calendars, s.calendars);
    EXPECT_EQ(back->contacts, s.contacts);

    // The same words with a trailing blank are another passphrase.
    EXPECT_EQ(unlock_store(path, "pw ").error(), kDecryptFailed);

    // Saving with the kept key writes what a fresh derivation would: the other path opens it.
    auto [opened, key] = *open_store(path, "pw");
    // open_store returns the derived key with the store, so a later save can skip the slow
    // derivation.
    EXPECT_EQ(opened.accounts, s.accounts);
    ASSERT_TRUE(save_store_with_key(path, key, opened));
    std::string again = read_file(path);
    // Saving with the kept key keeps the salt but seals with a new nonce.
    EXPECT_EQ(deserialize_store_file(again)->salt, file->salt);
    EXPECT_NE(deserialize_store_file(again)->sealed.iv, file->sealed.iv);
    EXPECT_EQ(unlock_store(path, "pw")->contacts, s.contacts);
}

// In the older layout, the sealed text is a bare array of accounts and the file has no app or v.
// Such a file opens, and a later save rewrites the sealed text as an object with an accounts key.
TEST_F(VaultFile, OlderLayoutOpensAndIsRewrittenAsPayload) {
    UnlockedStore s = *unlock_store(path, "pw");
    StoreKey key = *derive_store_key("pw", s.salt);
    std::string accounts = "[" + serialize_account(sample_account("old")) + "]";
    Sealed box = *seal(key, accounts);
    write_file(path, "{\"salt\":\"" + base64_encode(s.salt) + "\",\"sealed\":" + serialize_sealed(box) + "}");
    auto opened = unlock_store(path, "pw");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(opened->accounts.size(), 1u);
    EXPECT_EQ(opened->accounts[0].id, "old");
    ASSERT_TRUE(save_store(path, "pw", *opened));
    auto plain = open_sealed(key, deserialize_store_file(read_file(path))->sealed);
    // The plaintext now starts with the accounts key, showing the payload layout was used.
    EXPECT_TRUE(std::string(plain->begin(), plain->end()).starts_with("{\"accounts\":[{\"id\":\"old\""));

    write_file(path, "{\"salt\":\"" + base64_encode(s.salt) + "\",\"sealed\":" + serialize_sealed(*seal(key, std::string_view("[]"))) + "}");
    // An empty bare array opens as a store with no accounts.
    EXPECT_TRUE(unlock_store(path, "pw")->accounts.empty());
    write_file(path, "{\"salt\":\"" + base64_encode(s.salt) + "\",\"sealed\":" + serialize_sealed(*seal(key, std::string_view("{\"accounts\":7}"))) + "}");
    // An object whose accounts value is a number is refused with the parser's type error.
    EXPECT_EQ(unlock_store(path, "pw").error(), "invalid type: map, expected a sequence at line 1 column 14");
}

// Every broken file gives its text, is left as it was, and is never taken for a first run.
TEST_F(VaultFile, BrokenFilesAreRefusedAndLeftUnchanged) {
    UnlockedStore s = *unlock_store(path, "pw");
    ASSERT_TRUE(save_store(path, "pw", s));
    const std::string good = read_file(path);
    const std::string salt = base64_encode(s.salt);
    StoreKey key = *derive_store_key("pw", s.salt);
    Sealed box = *seal(key, std::string_view("{}"));
    std::string ct_flipped = box.ct;
    // Changes one base64 character in the ciphertext so the tag check fails.
    ct_flipped[5] = ct_flipped[5] == 'A' ? 'B' : 'A';
    // Builds an older-layout file from any salt text and box, so each part can be broken on its
    // own.
    auto file = [&](std::string salt_text, Sealed b) {
        return "{\"salt\":\"" + salt_text + "\",\"sealed\":" + serialize_sealed(b) + "}";
    };
    struct Case { const char* what; std::string content; std::string want; };
    // An empty or truncated file, a BOM, trailing text, wrong types, duplicate keys and nesting
    // 200 deep are all refused. An empty want means only the refusal and the unchanged file are
    // checked.
    const Case cases[] = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"BOM", "\xEF\xBB\xBF" + good, "expected value at line 1 column 1"},
        {"truncated", good.substr(0, good.size() / 2), ""},
        {"trailing text", good + "x", "trailing characters at line 1 column " + std::to_string(good.size() + 1)},
        {"salt a number", R"({"salt":5,"sealed":{"iv":"","ct":""}})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"sealed a string", R"({"salt":"","sealed":"x"})", "invalid type: string \"x\", expected struct Sealed at line 1 column 23"},
        {"v negative", R"({"v":-1,"salt":"","sealed":{"iv":"","ct":""}})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        {"app twice", R"({"app":"a","app":"b","salt":"","sealed":{"iv":"","ct":""}})", "duplicate field `app` at line 1 column 16"},
        {"salt missing", R"({"sealed":{"iv":"","ct":""}})", "missing field `salt` at line 1 column 28"},
        {"bad base64 salt", file("AAA", box), "Invalid padding"},
        {"short salt", file(base64_encode(std::string_view("1234567")), box), "salt is too short"},
        {"short ct", file(salt, {box.iv, "AAAA"}), std::string(kDecryptFailed)},
        {"flipped ct", file(salt, {box.iv, ct_flipped}), std::string(kDecryptFailed)},
        {"deep nesting", std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        write_file(path, c.content);
        auto r = unlock_store(path, "pw");
        ASSERT_FALSE(r) << c.what;
        // The truncated file fails at a position that depends on the cut, so its text is not
        // compared.
        if (!c.want.empty()) {
            EXPECT_EQ(r.error(), c.want) << c.what;
        }
        // A failed unlock never rewrites the file, so nothing is lost, and it is not treated as a
        // first run either.
        EXPECT_EQ(read_file(path), c.content) << c.what;
    }
    // Other values of app and v, or none, open normally.
    write_file(path, R"({"v":99,"app":"x","salt":")" + salt + "\",\"sealed\":" + serialize_sealed(box) + ",\"extra\":[1,{}]}");
    // Unknown values of v and app, and extra keys, do not stop the file from opening.
    EXPECT_TRUE(unlock_store(path, "pw"));
}

TEST_F(VaultFile, OsErrorsAreReportedAndNothingIsLost) {
    // A folder where the file should be: reading and writing both fail with the system's text.
    std::filesystem::create_directory(path);
    // The system's error text and number are passed through as they are.
    EXPECT_EQ(unlock_store(path, "pw").error(), "Is a directory (os error 21)");
    // Saving where a folder stands fails the same way, using an empty store from a path that does
    // not exist.
    EXPECT_EQ(save_store(path, "pw", *unlock_store(dir / "none.json", "pw")).error(), "Is a directory (os error 21)");
    std::filesystem::remove(path);

    // A file as the parent folder: not found is not what the system says, so no first run.
    write_file(dir / "plain", "x");
    // Only a plain not-found counts as a first run; Not a directory is an error.
    EXPECT_EQ(unlock_store(dir / "plain" / "accounts.json", "pw").error(), "Not a directory (os error 20)");

    // A failed save leaves the previous file intact.
    UnlockedStore s = *unlock_store(path, "pw");
    s.contacts = {{"k", "", "a@b"}};
    ASSERT_TRUE(save_store(path, "pw", s));
    const std::string before = read_file(path);
    s.contacts.clear();
    // The save to a path under a file fails, and the earlier vault at path still holds its
    // contact.
    EXPECT_FALSE(save_store(dir / "plain" / "accounts.json", "pw", s));
    EXPECT_EQ(read_file(path), before);

    // A removed folder is made again.
    auto nested = dir / "gone" / "deeper" / "accounts.json";
    // Missing parent folders are created before writing.
    EXPECT_TRUE(save_store(nested, "pw", s));
    EXPECT_TRUE(unlock_store(nested, "pw"));
    // No temporary file is left behind.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Another writer's choices (whitespace, key order, escapes, unknown keys) must not matter.
TEST_F(VaultFile, OpensAFileWrittenByAnotherWriter) {
    Bytes salt = random_salt();
    StoreKey key = *derive_store_key("pw", salt);
    const std::string payload = R"({
      "contacts" : [ { "email" : "z\u00fcri@example.org", "id" : "k\/1" } ],
      "future" : {"nested": [true, null, 1.5e3]},
      "accounts" : [ {
        "pop3LeaveOnServer" : true, "protocol" : "pop3", "auth" : {"pass":"p\"w", "user":"u"},
        "smtp" : {"secure":false,"port":587,"host":"s"}, "imap" : {"port":993,"host":"i","secure":true},
        "address" : "a@b", "label" : "L", "id" : "A1", "pop3" : {"host":"p","port":995,"secure":true}
      } ]
    })";
    Sealed box = *seal(key, payload);
    // The outer file starts with CRLF and a space, puts sealed before salt and ct before iv, and
    // names another app.
    write_file(path, "\r\n {\n  \"sealed\" : {\"ct\" : \"" + box.ct + "\", \"iv\" : \"" + box.iv + "\"},\n  \"salt\" : \"" +
                         base64_encode(salt) + "\", \"v\" : 2, \"app\" : \"other-writer\"\n}\n");
    auto s = unlock_store(path, "pw");
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->accounts.size(), 1u);
    // The escaped quote in the password is decoded.
    EXPECT_EQ(s->accounts[0].auth.pass, "p\"w");
    // The protocol field marks the account as POP3, and its pop3 block is read.
    EXPECT_TRUE(s->accounts[0].is_pop3());
    EXPECT_EQ(s->accounts[0].pop3->port, 995);
    ASSERT_EQ(s->contacts.size(), 1u);
    EXPECT_EQ(s->contacts[0].email, "züri@example.org");
    EXPECT_EQ(s->contacts[0].id, "k/1");
    // A contact without a name gets an empty name.
    EXPECT_EQ(s->contacts[0].name, "");
}
