// Readers of the account set restored from the identity service: records as objects or as
// arrays of their field values, defaults, null only where a part is optional, and the texts.
#include <gtest/gtest.h>

#include "core/accounts.h"

using nlohmann::json;

namespace {

// Minimal nested records for the two servers, reused by the account and array tests below.
const json kImap = {{"host", "imap.x"}, {"port", 993}, {"secure", true}};
const json kSmtp = {{"host", "smtp.x"}, {"port", 587}, {"secure", false}};

// Starts from an account with every required field, then lets each key of extra replace or add a
// field, so a test can set one field to null or to a bad value.
json account(json extra = json::object()) {
    json a = {{"id", "a1"}, {"label", "L"}, {"address", "a@x"}, {"imap", kImap}, {"smtp", kSmtp},
              {"auth", {{"user", "u"}, {"pass", "p"}}}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
}

// Parses a one-element list so the list reader's error text is the one checked; an empty string
// means the list was accepted.
std::string account_error(const json& v) {
    auto r = core::parse_account_list(json::array({v}));
    return r ? "" : r.error();
}

}  // namespace

// Absent optional parts give empty pgp, logo and pop3, an empty signature, protocol "imap" and
// pop3LeaveOnServer false. null for pgp, logo or pop3 counts as absent, and unknown keys such as
// hasPgp are ignored whatever their type. A fully set account turned into JSON by to_json_value
// must parse back equal.
TEST(RestoreReaders, AccountDefaultsAndOptionalNulls) {
    auto minimal = core::parse_account(account());
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_FALSE(minimal->pgp);
    EXPECT_FALSE(minimal->logo);
    EXPECT_FALSE(minimal->pop3);
    EXPECT_EQ(minimal->signature, "");
    EXPECT_EQ(minimal->protocol, "imap");
    EXPECT_FALSE(minimal->pop3LeaveOnServer);

    auto nulls = core::parse_account(account({{"pgp", nullptr}, {"logo", nullptr}, {"pop3", nullptr},
                                              {"hasPgp", true}, {"user", 5}, {"hasLogo", "x"}}));
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_EQ(*nulls, *minimal);

    // Written by the upload and read back: the same record.
    core::Account full = *minimal;
    full.pgp = core::Pgp{"PUB", "PRIV"};
    full.logo = "data:image/png;base64,AA==";
    full.protocol = "pop3";
    full.pop3 = core::HostPort{"pop.x", 995, true};
    full.pop3LeaveOnServer = true;
    full.signature = "Gruss";
    EXPECT_EQ(*core::parse_account(core::to_json_value(full)), full);
}

// signature, protocol and pop3LeaveOnServer may be absent but not null. A port must be an integer
// from 0 to 65535, both ends allowed, so 993.0 and "993" are refused. secure must be a true
// boolean. Field names are matched case-sensitively, so "ID" leaves id missing. A single bad
// record fails the whole list.
TEST(RestoreReaders, BadAccountsEmptyTheList) {
    struct Case { json value; std::string want; };
    const Case cases[] = {
        {account({{"signature", nullptr}}), "invalid type: null, expected a string"},
        {account({{"protocol", nullptr}}), "invalid type: null, expected a string"},
        {account({{"pop3LeaveOnServer", nullptr}}), "invalid type: null, expected a boolean"},
        {account({{"imap", {{"host", "h"}, {"port", 70000}, {"secure", true}}}}), "invalid value: integer `70000`, expected u16"},
        {account({{"imap", {{"host", "h"}, {"port", -1}, {"secure", true}}}}), "invalid value: integer `-1`, expected u16"},
        {account({{"imap", {{"host", "h"}, {"port", 993.0}, {"secure", true}}}}), "invalid type: floating point `993`, expected u16"},
        {account({{"imap", {{"host", "h"}, {"port", "993"}, {"secure", true}}}}), "invalid type: string \"993\", expected u16"},
        {account({{"imap", {{"host", "h"}, {"port", 1}, {"secure", 1}}}}), "invalid type: integer `1`, expected a boolean"},
        {account({{"imap", {{"host", "h"}, {"port", 1}, {"secure", "true"}}}}), "invalid type: string \"true\", expected a boolean"},
        {[] { json a = account(); a.erase("id"); a["ID"] = "a1"; return a; }(), "missing field `id`"},
        {[] { json a = account(); a.erase("auth"); return a; }(), "missing field `auth`"},
        {json("a1"), "invalid type: string \"a1\", expected struct Account"},
        {nullptr, "invalid type: null, expected struct Account"},
    };
    for (const auto& c : cases) EXPECT_EQ(account_error(c.value), c.want) << c.value.dump();
    for (int port : {0, 65535}) {
        auto r = core::parse_account(account({{"imap", {{"host", "h"}, {"port", port}, {"secure", true}}}}));
        EXPECT_TRUE(r) << port;
    }
    // The list reader needs a JSON array at the top; an object is refused.
    EXPECT_EQ(core::parse_account_list(json::object()).error(), "invalid type: map, expected a sequence");
}

// A record may be an array of its field values in field order. An Account array needs at least six
// values and at most twelve, with missing later values taking their defaults; a one-element auth
// array gives an empty pass. The error for five values still names 12 elements. Contact and
// HostPort arrays need all three values, and a calendar array of three leaves color empty.
TEST(RestoreReaders, RecordsAsArrays) {
    const json six = json::array({"a1", "L", "a@x", json::array({"imap.x", 993, true}), kSmtp, json::array({"u"})});
    auto a = core::parse_account(six);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->imap.host, "imap.x");
    EXPECT_EQ(a->auth.pass, "");
    EXPECT_EQ(a->protocol, "imap");

    json five = six;
    five.erase(5);
    json thirteen = six;
    for (json v : {json(nullptr), json(""), json(nullptr), json("imap"), json(nullptr), json(false), json(1)})
        thirteen.push_back(v);
    struct Case { json value; std::string want; };
    const Case cases[] = {
        {five, "invalid length 5, expected struct Account with 12 elements"},
        {thirteen, "invalid length 13, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::parse_account(c.value).error(), c.want);
    thirteen.erase(12);
    EXPECT_TRUE(core::parse_account(thirteen)) << core::parse_account(thirteen).error();

    EXPECT_EQ(core::parse_contact(json::array({"c1", "N"})).error(),
              "invalid length 2, expected struct Contact with 3 elements");
    auto contact = core::parse_contact(json::array({"c1", "N", "n@x"}));
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->email, "n@x");
    auto cal = core::parse_calendar_list(json::array({json::array({"k", "Fam", "https://x/a.ics"})}));
    ASSERT_TRUE(cal) << cal.error();
    EXPECT_EQ((*cal)[0].color, "");
    EXPECT_EQ(core::parse_host_port(json::array({"h", 1})).error(),
              "invalid length 2, expected struct HostPort with 3 elements");
    EXPECT_EQ(core::parse_contact_list(json::array({nullptr})).error(),
              "invalid type: null, expected struct Contact");
}
