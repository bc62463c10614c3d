// The record form: reading rules, defaults, errors, writing order, summaries and list operations.
#include <gtest/gtest.h>

#include "core/accounts.h"
#include "core/base64.h"
#include "core/json/json.h"

using namespace core;

namespace {
// One host/port/secure object, reused for both imap and smtp. Port 993 fits in u16, so it never
// triggers the range errors that the cases below probe.
const std::string kHp = R"({"host":"h","port":993,"secure":true})";
// Builds an account with only the keys the reader requires: id, label, address, imap, smtp, and
// auth with user. The extra text goes in before the closing brace, so it must begin with a comma.
// A key repeated in extra comes after the original, which is how the duplicate-field case is
// produced.
std::string minimal_account(std::string extra = "") {
    return R"({"id":"a1","label":"L","address":"a@b","imap":)" + kHp + R"(,"smtp":)" + kHp +
           R"(,"auth":{"user":"u"})" + extra + "}";
}
}  // namespace

TEST(AccountRecord, MinimalReadsWithDefaultsAndWritesAllTwelveKeys) {
    auto a = deserialize_account(minimal_account());
    ASSERT_TRUE(a) << a.error();
    // Optional members missing from the text read as empty, and the writer below emits them as
    // null.
    EXPECT_FALSE(a->pgp || a->logo || a->pop3);
    EXPECT_EQ(a->signature, "");
    // The "imap" default applies only when the key is absent; an explicit empty string stays
    // empty, as ReadingRules checks.
    EXPECT_EQ(a->protocol, "imap");
    EXPECT_FALSE(a->pop3LeaveOnServer);
    EXPECT_EQ(a->auth.pass, "");
    // The writer emits every key in one fixed order, whatever the input order was, and always
    // includes defaults: pass becomes "" and absent optionals become null, giving twelve top-level
    // keys.
    EXPECT_EQ(serialize_account(*a),
              R"({"id":"a1","label":"L","address":"a@b","imap":{"host":"h","port":993,"secure":true},)"
              R"("smtp":{"host":"h","port":993,"secure":true},"auth":{"user":"u","pass":""},"pgp":null,)"
              R"("signature":"","logo":null,"protocol":"imap","pop3":null,"pop3LeaveOnServer":false})");
}

TEST(AccountRecord, ReadingRules) {
    // An empty want_error means the fragment must read successfully; otherwise the error message
    // before its position suffix must match exactly.
    struct Case { std::string extra; std::string want_error; };
    // Unknown keys are skipped, even nested ones. null is accepted for the optional pgp, logo and
    // pop3 but not for signature. Ports are read as u16: 65536 and -1 fail as values, while 993.5
    // and "993" fail as types. Nested structs report their first missing key.
    const Case cases[] = {
        {R"(,"protocol":"")", ""},
        {R"(,"pgp":null,"logo":null,"pop3":null)", ""},
        {R"(,"generatePgp":true,"x":{"deep":[1,2,{"y":null}]})", ""},
        {R"(,"signature":null)", "invalid type: null, expected a string"},
        {R"(,"id":"again")", "duplicate field `id`"},
        {R"(,"pop3":{"host":"h","port":65536,"secure":true})", "invalid value: integer `65536`, expected u16"},
        {R"(,"pop3":{"host":"h","port":-1,"secure":true})", "invalid value: integer `-1`, expected u16"},
        {R"(,"pop3":{"host":"h","port":993.5,"secure":true})", "invalid type: floating point `993.5`, expected u16"},
        {R"(,"pop3":{"host":"h","port":"993","secure":true})", "invalid type: string \"993\", expected u16"},
        {R"(,"pop3":{"host":"h","port":1})", "missing field `secure`"},
        {R"(,"pgp":{"publicKeyArmored":"p"})", "missing field `privateKeyArmored`"},
        {R"(,"pgp":"x")", "invalid type: string \"x\", expected struct Pgp"},
        {R"(,"pop3LeaveOnServer":1)", "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : cases) {
        auto a = deserialize_account(minimal_account(c.extra));
        if (c.want_error.empty()) {
            EXPECT_TRUE(a) << c.extra << ": " << a.error();
        } else {
            ASSERT_FALSE(a) << c.extra;
            // Positions are checked by the reader's own table; here the text before them.
            EXPECT_EQ(a.error().substr(0, a.error().find(" at line 1 column ")), c.want_error) << c.extra;
            EXPECT_NE(a.error().find(" at line 1 column "), std::string::npos) << a.error();
        }
    }
    // An explicit "" is kept, not replaced by the "imap" default.
    EXPECT_EQ(deserialize_account(minimal_account(R"(,"protocol":"")"))->protocol, "");
    // 65535 is the largest u16, the edge just below the 65536 that the cases reject.
    auto port_max = deserialize_account(minimal_account(R"(,"pop3":{"host":"h","port":65535,"secure":false})"));
    ASSERT_TRUE(port_max);
    EXPECT_EQ(port_max->pop3->port, 65535);
    // An Auth without user fails naming it; the first missing key in declared order is named.
    EXPECT_EQ(deserialize_account(R"({"id":"a","auth":{"pass":"p"}})").error(),
              "missing field `user` at line 1 column 29");
    // In the auth case above, column 29 is the inner closing brace, so a nested object is checked
    // when it closes, before the missing label is reported. Here `{"id":"a"}` is ten characters
    // long, so column 10 is its final brace, where label is found missing.
    EXPECT_EQ(deserialize_account(R"({"id":"a"})").error(), "missing field `label` at line 1 column 10");
    EXPECT_EQ(deserialize_account("[]").error(), "invalid type: sequence, expected struct Account at line 1 column 2");
}

TEST(AccountRecord, ListsAreReadWholeOrNotAtAll) {
    EXPECT_TRUE(deserialize_account_list("[]")->empty());
    EXPECT_EQ(deserialize_account_list("[" + minimal_account() + "]")->size(), 1u);
    // The first element is valid but the second has an integer id, so the whole list fails and no
    // partial vector is returned.
    auto bad = deserialize_account_list("[" + minimal_account() + R"(,{"id":1}])");
    ASSERT_FALSE(bad);
    // Only the message prefix is compared; the position follows it.
    EXPECT_TRUE(bad.error().starts_with("invalid type: integer `1`, expected a string")) << bad.error();
    EXPECT_EQ(deserialize_account_list("{}").error(), "invalid type: map, expected a sequence at line 1 column 2");
}

TEST(AccountRecord, FromValueUsesTheSameRulesWithoutPositions) {
    // 70000 is out of u16 range. The message is the text reader's, but with no position suffix,
    // since a value tree carries no line or column.
    auto v = nlohmann::json::parse(minimal_account(R"(,"pop3":{"host":"h","port":70000,"secure":true})"));
    EXPECT_EQ(account_from_value(v).error(), "invalid value: integer `70000`, expected u16");
    Account a = *deserialize_account(minimal_account(R"(,"logo":"data:x","pgp":{"publicKeyArmored":"P","privateKeyArmored":"S"})"));
    nlohmann::json j = to_json_value(a);
    // The dump lists keys alphabetically, as nlohmann::json's default object does, unlike
    // serialize_account's fixed declaration order.
    EXPECT_EQ(j.dump(),
              R"({"address":"a@b","auth":{"pass":"","user":"u"},"id":"a1","imap":{"host":"h","port":993,"secure":true},)"
              R"("label":"L","logo":"data:x","pgp":{"privateKeyArmored":"S","publicKeyArmored":"P"},"pop3":null,)"
              R"("pop3LeaveOnServer":false,"protocol":"imap","signature":"","smtp":{"host":"h","port":993,"secure":true}})");
    // Reading the value form back gives an equal Account, so neither direction drops a member.
    EXPECT_EQ(*account_from_value(j), a);
    // Contacts and calendars follow the same rules: a missing email fails, while a missing color
    // reads as "".
    EXPECT_EQ(contact_from_value(nlohmann::json{{"id", "k"}}).error(), "missing field `email`");
    EXPECT_EQ(calendar_list_from_value(nlohmann::json::array({{{"id", "c"}, {"name", "n"}, {"url", "u"}}}))->at(0).color, "");
}

TEST(AccountRecord, WriterEscapesOnlyWhatJsonNeeds) {
    // The name holds a quote, a backslash, control byte 0x01, a newline and a non-ASCII ë.
    Contact c{"k", "Zoë \"Z\" \\ \x01\n", "z@b"};
    EXPECT_EQ(serialize_contact(c), "{\"id\":\"k\",\"name\":\"Zoë \\\"Z\\\" \\\\ \\u0001\\n\",\"email\":\"z@b\"}");
    EXPECT_EQ(serialize_calendar({"c", "n", "u", "#fff"}), R"({"id":"c","name":"n","url":"u","color":"#fff"})");
}

TEST(AccountSummary, HasNoSecretsAndSortedKeys) {
    auto read = deserialize_account(
        minimal_account(R"(,"logo":"","pgp":{"publicKeyArmored":"PUBKEY","privateKeyArmored":"SECRET"})"));
    ASSERT_TRUE(read) << read.error();
    Account a = *read;
    // The password is set after reading, so the summary is checked against a real secret rather
    // than the empty default.
    a.auth.pass = "PASSWORD";
    std::string s = account_summary_json(a).dump();
    // auth is reduced to user, pgp to hasPgp and logo to hasLogo. The empty logo string counts as
    // no logo, while any pgp object counts as present.
    EXPECT_EQ(s, R"({"address":"a@b","hasLogo":false,"hasPgp":true,"id":"a1","imap":{"host":"h","port":993,"secure":true},)"
                 R"("label":"L","pop3":null,"pop3LeaveOnServer":false,"protocol":"imap","signature":"",)"
                 R"("smtp":{"host":"h","port":993,"secure":true},"user":"u"})");
    // A non-empty logo flips hasLogo, but its content must not appear.
    a.logo = "data:image/png;base64,SECRETLOGO";
    s = account_summary_json(a).dump();
    EXPECT_NE(s.find("\"hasLogo\":true"), std::string::npos);
    for (const char* secret : {"PASSWORD", "PUBKEY", "SECRET", "SECRETLOGO"}) EXPECT_EQ(s.find(secret), std::string::npos);
}

TEST(AccountList, FindUpsertRemove) {
    UnlockedStore s;
    for (const char* id : {"a", "b", "c"}) {
        Account a;
        a.id = id;
        s.accounts.push_back(a);
    }
    // The lookup is case-sensitive: "B" does not match "b".
    EXPECT_EQ(find_account(s, "B"), nullptr);
    Account b2;
    b2.id = "b";
    b2.label = "new";
    // An existing id is replaced in place, keeping its position and the count.
    upsert_account(s, b2);
    ASSERT_EQ(s.accounts.size(), 3u);
    EXPECT_EQ(s.accounts[1].label, "new");
    EXPECT_EQ(find_account(s, "b")->label, "new");
    Account d;
    d.id = "d";
    // An unknown id is appended at the end.
    upsert_account(s, d);
    EXPECT_EQ(s.accounts.back().id, "d");
    s.accounts.push_back(d);
    // d is now present twice, and removal drops both copies: the count goes from 5 to 3.
    remove_account_by_id(s, "d");
    EXPECT_EQ(s.accounts.size(), 3u);
    // Removing an id that is not present changes nothing.
    remove_account_by_id(s, "zz");
    EXPECT_EQ(s.accounts.size(), 3u);
}

TEST(JsonReader, StrictText) {
    struct Case { std::string text; std::string want; };
    // The text must be strict JSON. Empty input reports column 0, and a leading byte-order mark is
    // rejected. Also rejected are leading zeros, raw control characters, invalid UTF-8, bad
    // escapes, lone surrogates, unquoted keys and trailing commas. Depth 129 fails at the bracket
    // that opens it.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{}\n x", "trailing characters at line 2 column 2"},
        {"{\"a\":01}", "invalid number at line 1 column 7"},
        {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {"{\"a\":\"\xFF\"}", "invalid unicode code point at line 1 column 7"},
        {"{\"a\":\"\\x\"}", "invalid escape at line 1 column 8"},
        {"{\"a\":\"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 13"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"[1,]", "expected value at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"nul", "expected ident at line 1 column 1"},
        {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        auto r = json::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.want) << c.text;
    }
    // 128 nested arrays is the deepest input accepted, one less than the failing case above.
    EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')));
    // The escaped surrogate pair combines into a single character. 18446744073709551616 is 2^64,
    // one past the u64 maximum, so it is stored as floating rather than rejected. Trailing
    // whitespace including CRLF is allowed.
    auto ok = json::parse(" {\"s\":\"\\u00e9\\ud83d\\ude00\",\"n\":-0,\"big\":18446744073709551616} \r\n");
    ASSERT_TRUE(ok) << ok.error();
    // Members keep their source order: index 0 is "s" and index 2 is "big".
    EXPECT_EQ(ok->members[0].second.s, "é😀");
    EXPECT_EQ(ok->members[2].second.kind, json::Node::Kind::floating);
    // A million nested brackets is an error, not a crash.
    EXPECT_FALSE(json::parse(std::string(1'000'000, '[')));
}

TEST(Base64, StrictDecoding) {
    // Decoding requires padding to a multiple of four. An "=" beyond what the length needs is an
    // invalid symbol at its offset. Spaces, newlines and the URL-safe alphabet are rejected, and a
    // last symbol whose unused low bits are not zero is rejected.
    struct Case { std::string in; std::string want_error; std::string want; };
    const Case cases[] = {
        {"", "", ""},
        {"QQ==", "", "A"},
        {"QUI=", "", "AB"},
        {"QUJD", "", "ABC"},
        {"QQ", "Invalid padding", ""},
        {"QUI", "Invalid padding", ""},
        {"QQ=", "Invalid padding", ""},
        {"QUJD====", "Invalid symbol 61, offset 6.", ""},
        {"Q=Q=", "Invalid symbol 61, offset 1.", ""},
        {"QU JD", "Invalid symbol 32, offset 2.", ""},
        {"QUJD\n", "Invalid symbol 10, offset 4.", ""},
        {"QUJDR", "Invalid input length: 5", ""},
        {"QR==", "Invalid last symbol 82, offset 1.", ""},
        {"QUJ=", "Invalid last symbol 74, offset 2.", ""},
        {"-_8=", "Invalid symbol 45, offset 0.", ""},
    };
    for (const auto& c : cases) {
        auto r = base64_decode(c.in);
        if (c.want_error.empty()) {
            ASSERT_TRUE(r) << c.in << ": " << r.error();
            EXPECT_EQ(std::string(r->begin(), r->end()), c.want) << c.in;
        } else {
            ASSERT_FALSE(r) << c.in;
            EXPECT_EQ(r.error(), c.want_error) << c.in;
        }
    }
    // Lengths 0 to 6 cover each remainder mod 3, so zero, one and two padding characters are all
    // round-tripped.
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto back = base64_decode(base64_encode(std::string_view(s)));
        EXPECT_EQ(std::string(back->begin(), back->end()), s);
    }
    EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
}
