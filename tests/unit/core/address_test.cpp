/*
 * Tests the address layer through table-driven cases. check_address judges a bare addr-spec and
 * answers with one of three error texts. parse_mailbox splits a display name from an angle
 * address. trim_unicode strips Unicode blanks. parse_mailbox_list splits pasted To, Cc and Bcc
 * text into mailboxes, reads group syntax, and refuses the whole list because of one bad entry,
 * naming that entry. Each row is checked on its own, with its input streamed as context so a
 * failure points at the row.
 */
#include "core/address.h"

#include <gtest/gtest.h>

using core::smtp::check_address;
using core::smtp::Mailbox;
using core::smtp::parse_mailbox;

namespace {

// Folds the result into one comparable string, "ok" on success and otherwise the error text
// verbatim, so each table row names its expected failure in a single column.
std::string outcome(std::string_view text) {
    auto st = check_address(text);
    return st ? "ok" : st.error();
}

}  // namespace

// A missing "@" or an empty input gives "Missing domain or user". Any fault before the "@" gives
// "Invalid email user", for example a leading blank, a double dot, control bytes, a 65-byte local
// part, cut UTF-8 or a C1 control. Any fault after the "@" gives "Invalid email domain", including
// a trailing blank, a 64-byte label and malformed IPv4 or IPv6 literals.
TEST(Address, AddrSpecsAndTheThreeTexts) {
    struct Case { std::string in, want; };
    // Inputs with an embedded NUL are built with an explicit length (17 and 23 bytes). A plain
    // literal would end the std::string at the NUL, and the CR LF and DATA behind it would never
    // be tested.
    const Case cases[] = {
        {"anna@example.org", "ok"},
        {"a.b+tag@sub.example.org", "ok"},
        {"user@localhost", "ok"},
        {"!#$%&'*+-/=?^_`{|}~@example.org", "ok"},
        {"\"quoted name\"@example.org", "ok"},
        {"\"a@b\\\"c\"@example.org", "ok"},
        {"user@[127.0.0.1]", "ok"},
        {"user@[IPv6:::1]", "ok"},
        {"jörg@müller.de", "ok"},
        {"用户@例子.广告", "ok"},
        {"no-at-sign", "Missing domain or user"},
        {"", "Missing domain or user"},
        {"@example.org", "Invalid email user"},
        {" anna@example.org", "Invalid email user"},  // the account address is not trimmed
        {".anna@example.org", "Invalid email user"},
        {"an..na@example.org", "Invalid email user"},
        {"an na@example.org", "Invalid email user"},
        {"a@b@example.org", "Invalid email user"},
        {"\"open@example.org", "Invalid email user"},
        {"\"tab\there\"@example.org", "Invalid email user"},
        {std::string("an\0na@example.org", 17), "Invalid email user"},
        {"anna\r\nRCPT TO:<x@y>@example.org", "Invalid email user"},
        {std::string(65, 'a') + "@example.org", "Invalid email user"},
        {"\xC3@example.org", "Invalid email user"},          // cut UTF-8
        {"\xC2\x85x@example.org", "Invalid email user"},      // C1 control
        {"anna@", "Invalid email domain"},
        {"anna@example.org ", "Invalid email domain"},
        {"anna@-example.org", "Invalid email domain"},
        {"anna@example..org", "Invalid email domain"},
        {"anna@example.org.", "Invalid email domain"},
        {"anna@exa_mple.org", "Invalid email domain"},
        {"anna@example.org\r\nDATA", "Invalid email domain"},
        {"anna@" + std::string(64, 'x') + ".org", "Invalid email domain"},
        {"anna@[300.0.0.1]", "Invalid email domain"},
        {"anna@[IPv6:zz]", "Invalid email domain"},
        {std::string("anna@[192.0.2.1\0\r\nDATA]", 23), "Invalid email domain"},
        {std::string("anna@[IPv6:::1\0x]", 17), "Invalid email domain"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.in), c.want) << c.in;
}

// Mailbox compares as {name, address}. A bare addr-spec gives an empty name. Quotes and backslash
// pairs are removed from the display name, and the angle brackets from the address. No blank is
// needed before "<", and dotted initials stay in the name as typed.
TEST(Address, MailboxFormsGiveNameAndAddress) {
    struct Case { std::string_view in; Mailbox want; };
    const Case cases[] = {
        {"anna@example.org", {"", "anna@example.org"}},
        {"<anna@example.org>", {"", "anna@example.org"}},
        {"Anna Muster <anna@example.org>", {"Anna Muster", "anna@example.org"}},
        {"Anna<anna@example.org>", {"Anna", "anna@example.org"}},
        {"\"Muster, Anna\" <anna@example.org>", {"Muster, Anna", "anna@example.org"}},
        {"\"Say \\\"hi\\\"\" <anna@example.org>", {"Say \"hi\"", "anna@example.org"}},
        {"J. R. Doe <jr@example.org>", {"J. R. Doe", "jr@example.org"}},
        {"Jörg Müller <jörg@müller.de>", {"Jörg Müller", "jörg@müller.de"}},
    };
    for (const auto& c : cases) {
        auto m = parse_mailbox(c.in);
        // ASSERT stops the row before *m is read from a failed result.
        ASSERT_TRUE(m) << c.in << ": " << m.error();
        EXPECT_EQ(*m, c.want) << c.in;
    }
}

// The error text shows which check refused. A quote inside a word, a comment or a CR LF in the
// display part gives "Invalid input". An address without "@", including an empty "<>", gives
// "Missing domain or user". An unclosed "<" or a blank after ">" ends as "Invalid email user".
TEST(Address, MalformedMailboxesAreRefused) {
    struct Case { std::string_view in, want; };
    const Case cases[] = {
        {"Anna", "Missing domain or user"},
        {"Anna <anna>", "Missing domain or user"},
        {"Anna <anna@example.org", "Invalid email user"},
        {"Anna anna@example.org>", "Invalid input"},
        {"Anna <anna@example.org> ", "Invalid email user"},
        {"An\"na <anna@example.org>", "Invalid input"},
        {"Anna (work) <anna@example.org>", "Invalid input"},
        {"Anna\r\nBcc: x@y <anna@example.org>", "Invalid input"},
        {"<>", "Missing domain or user"},
        {"\"Name\" <>", "Missing domain or user"},
    };
    for (const auto& c : cases) {
        auto m = parse_mailbox(c.in);
        // m.error() is only read once the result is known to be a failure.
        ASSERT_FALSE(m) << c.in;
        EXPECT_EQ(m.error(), c.want) << c.in;
    }
}

// Blanks are stripped from both ends only, so "x y" keeps its inner space. An all-blank input
// becomes empty, and a multibyte letter such as "ü" is not taken for a blank.
TEST(Address, TrimsUnicodeWhiteSpace) {
    struct Case { std::string_view in, want; };
    const Case cases[] = {
        {"  a@b.c\t\r\n", "a@b.c"},
        {"\xC2\xA0" "a@b.c" "\xE3\x80\x80", "a@b.c"},  // NO-BREAK SPACE, IDEOGRAPHIC SPACE
        {"\xE2\x80\x83x y\xE2\x80\xA9", "x y"},         // EM SPACE, PARAGRAPH SEPARATOR
        {"\xC2\x85" "a", "a"},                          // NEXT LINE
        {"   ", ""},
        {"ü", "ü"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::smtp::trim_unicode(c.in), c.want) << c.in;
}

// Address lists as typed and pasted into To, Cc and Bcc: what each reading gives, or the entry
// that refuses the whole list.
TEST(Address, AddressListsSeparateOnlyOutsideQuotesCommentsAndBrackets) {
    using core::smtp::parse_mailbox_list;
    using Boxes = std::vector<Mailbox>;
    // An empty error means the list must parse to exactly want. A non-empty error means the list
    // must be refused with that exact text, and want is then not looked at.
    struct Case { std::string in; Boxes want; std::string error = {}; };
    // Entries are separated by ",", ";" or line breaks outside quotes, comments and brackets.
    // Empty entries vanish, and group names and comments give no mailbox. A refusal names the
    // first offending entry, trimmed, after "Ungültige Adresse: ". The last row, an 80,001-byte
    // entry made of 40,000 letters, an "@" and 40,000 colons, is refused whole and echoed in full.
    const Case cases[] = {
        {"", {}},
        {" , ,\t, ", {}},
        {"a@x.org, b@y.org,", {{"", "a@x.org"}, {"", "b@y.org"}}},
        {"\"Müller, Zoë\" <zoe@example.org>", {{"Müller, Zoë", "zoe@example.org"}}},
        {"a@x.org; b@y.org", {{"", "a@x.org"}, {"", "b@y.org"}}},
        {"a@x.org\r\nb@y.org\nc@z.org", {{"", "a@x.org"}, {"", "b@y.org"}, {"", "c@z.org"}}},
        {"Zoë\r\n <zoe@example.org>", {{"Zoë", "zoe@example.org"}}},  // folded, not separated
        {"\"a,b\"@example.org, c@example.org", {{"", "\"a,b\"@example.org"}, {"", "c@example.org"}}},
        {"Team: a@x.org, Bob <b@y.org>; c@z.org", {{"", "a@x.org"}, {"Bob", "b@y.org"}, {"", "c@z.org"}}},
        {"undisclosed-recipients:;", {}},
        {"zoe@example.org (Büro, Zürich), (privat) Bob <b@y.org>", {{"", "zoe@example.org"}, {"Bob", "b@y.org"}}},
        {"(a (nested, comment)) a@x.org", {{"", "a@x.org"}}},
        {"<weird,but@x.org>", {}, "Ungültige Adresse: <weird,but@x.org>"},
        {"user@[IPv6:::1], b@y.org", {{"", "user@[IPv6:::1]"}, {"", "b@y.org"}}},
        {"\xC2\xA0" "a@x.org\xE3\x80\x80, b@y.org", {{"", "a@x.org"}, {"", "b@y.org"}}},  // Unicode blanks
        {"a@x.org\xEF\xBC\x8C" "b@y.org", {}, "Ungültige Adresse: a@x.org\xEF\xBC\x8C" "b@y.org"},
        {"Müller, Zoë <zoe@example.org>", {}, "Ungültige Adresse: Müller"},
        {"ok@x.org, kein Empfänger , b@y.org", {}, "Ungültige Adresse: kein Empfänger"},
        {"\"offen <a@x.org>, b@y.org", {}, "Ungültige Adresse: \"offen <a@x.org>, b@y.org"},
        {"Team: a@x.org, b@y.org", {}, "Ungültige Adresse: Team: a@x.org, b@y.org"},
        {"bob@example.org\r\nRCPT TO:<x@y>", {}, "Ungültige Adresse: RCPT TO:<x@y>"},
        // Groups as senders write them: the name is a phrase (words, quoted strings, dots,
        // comments and folding around them), members up to the ";".
        {"Freunde: carl@example.org, dora@example.org;", {{"", "carl@example.org"}, {"", "dora@example.org"}}},
        {"a@x.org, undisclosed-recipients:;, b@y.org", {{"", "a@x.org"}, {"", "b@y.org"}}},
        {"\"Team A, B\": a@x.org;", {{"", "a@x.org"}}},
        {"Dr. Müller's Liste.: a@x.org; b@y.org", {{"", "a@x.org"}, {"", "b@y.org"}}},
        {"Team (intern: a@x.org) Nord: b@y.org;", {{"", "b@y.org"}}},
        {"Big\r\n Team:\r\n Anna <a@x.org>,\r\n b@y.org;", {{"Anna", "a@x.org"}, {"", "b@y.org"}}},
        {"=?utf-8?q?Fr=C3=BCnde?=: a@x.org;", {{"", "a@x.org"}}},
        // A text before ":" that is no phrase names no group: the entry it starts is no mailbox,
        // so no address of it may vanish while the rest goes out.
        {"boss@b.example: c@d.example;", {}, "Ungültige Adresse: boss@b.example: c@d.example"},
        {"Support <support@bank.example>: evil@x.example;", {},
         "Ungültige Adresse: Support <support@bank.example>: evil@x.example"},
        {"a@b.exampleBcc: evil@x.example;", {}, "Ungültige Adresse: a@b.exampleBcc: evil@x.example"},
        {"ok@x.org, <boss@b.example>: c@d.example;", {}, "Ungültige Adresse: <boss@b.example>: c@d.example"},
        {"a@x.org Team: b@y.org;", {}, "Ungültige Adresse: a@x.org Team: b@y.org"},
        {"[Team]: a@x.org;", {}, "Ungültige Adresse: [Team]: a@x.org"},
        {"Team\\A: a@x.org;", {}, "Ungültige Adresse: Team\\A: a@x.org"},
        {"(nur Kommentar): a@x.org;", {}, "Ungültige Adresse: (nur Kommentar): a@x.org"},
        {"\"offen: a@x.org;", {}, "Ungültige Adresse: \"offen: a@x.org;"},
        // A comment still open at the end would swallow every entry after its "(".
        {"b@example.org, (Büro c@example.org, d@example.org", {}, "Ungültige Adresse: (Büro c@example.org, d@example.org"},
        {"x@example.org (Chef, y@example.org", {}, "Ungültige Adresse: x@example.org (Chef, y@example.org"},
        {"(Büro", {}, "Ungültige Adresse: (Büro"},
        {" (a (b) c@x.org", {}, "Ungültige Adresse: (a (b) c@x.org"},
        {"(a \\) b@x.org", {}, "Ungültige Adresse: (a \\) b@x.org"},
        // Pasted folded entries: one fold is one blank, in quotes too.
        {"Hans\r\n Müller <h@example.org>", {{"Hans Müller", "h@example.org"}}},
        {"\"Hans\r\n Müller\" <h@example.org>, b@y.org", {{"Hans Müller", "h@example.org"}, {"", "b@y.org"}}},
        {"Hans\n\tMüller <h@example.org>", {{"Hans\tMüller", "h@example.org"}}},
        {"\"Hans\r\nMüller\" <h@example.org>", {}, "Ungültige Adresse: \"Hans\r\nMüller\" <h@example.org>"},
        // Only an entry's first ":" can end a group's name; each entry gets its own.
        {"Team: a@x.org; Club: b@y.org;", {{"", "a@x.org"}, {"", "b@y.org"}}},
        {"Team: a@x.org, x: y@z.org;", {}, "Ungültige Adresse: x: y@z.org"},
        {"Team: Club: a@x.org;", {}, "Ungültige Adresse: Club: a@x.org"},
        {std::string(40000, 'w') + "@" + std::string(40000, ':'), {},
         "Ungültige Adresse: " + std::string(40000, 'w') + "@" + std::string(40000, ':')},
    };
    for (const auto& c : cases) {
        auto got = parse_mailbox_list(c.in);
        // Refused rows return early, so *got is only read for accepted ones.
        if (!c.error.empty()) {
            ASSERT_FALSE(got) << c.in;
            EXPECT_EQ(got.error(), c.error) << c.in;
            continue;
        }
        ASSERT_TRUE(got) << c.in << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.in;
    }
}

// Invisible format characters make an address read as another one; in a name they are the
// sender's own business.
TEST(Address, FormatCharactersAreRefusedInAddressesOnly) {
    using core::smtp::parse_mailbox_list;
    // Seventeen invisible format characters, each written as a UTF-8 literal so the test file
    // shows them as escapes instead of hiding them.
    const char* const kFormat[] = {
        "\u200B", "\u200C", "\u200D", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D",
        "\u202E", "\u2060", "\u2066", "\u2067", "\u2068", "\u2069", "\uFEFF", "\u00AD",
    };
    // Each character is placed in turn in the local part (bare, quoted and first) and in the
    // domain (middle and end). The last two checks then use it inside a list: once in an angle
    // address and once in display names.
    for (const char* f : kFormat) {
        const std::string cf = f;
        EXPECT_EQ(outcome("a" + cf + "@example.org"), "Invalid email user") << cf;
        EXPECT_EQ(outcome("\"a" + cf + "\"@example.org"), "Invalid email user") << cf;
        EXPECT_EQ(outcome(cf + "a@example.org"), "Invalid email user") << cf;
        EXPECT_EQ(outcome("a@exam" + cf + "ple.org"), "Invalid email domain") << cf;
        EXPECT_EQ(outcome("a@example.org" + cf), "Invalid email domain") << cf;
        // The bad entry sits between two valid ones. The refusal must sink the whole list and name
        // this entry, not one of its neighbours.
        const std::string typed = "Zoë <zo" + cf + "e@example.org>";
        auto refused = parse_mailbox_list("b@y.org, " + typed + ", c@z.org");
        ASSERT_FALSE(refused) << cf;
        EXPECT_EQ(refused.error(), "Ungültige Adresse: " + typed) << cf;
        // The same characters in a bare and in a quoted display name are accepted and kept byte
        // for byte in the parsed name.
        auto named = parse_mailbox_list("Zo" + cf + "ë <zoe@example.org>, \"a" + cf + " b\" <b@y.org>");
        ASSERT_TRUE(named) << cf << ": " << named.error();
        EXPECT_EQ(*named, (std::vector<Mailbox>{{"Zo" + cf + "ë", "zoe@example.org"}, {"a" + cf + " b", "b@y.org"}})) << cf;
    }
    // é, like U+00AD at the end of the list, is a two-byte UTF-8 sequence below U+0100. Its
    // passing shows the refusal is decided per code point, not by byte length.
    EXPECT_EQ(outcome("zoe\u00E9@example.org"), "ok");  // a visible letter beside them still passes
}
