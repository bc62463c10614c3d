// The response grammar from bytes: what the client acts on is parsed in full, the rest skipped,
// and every malformed or oversized answer is a clear text.

#include <gtest/gtest.h>

#include "core/imap_parser.h"

namespace {

using namespace core::imap;

// Wraps parse_response so that a failed parse fails the test and prints the input beside the
// parser's text, yet still returns a Response. On failure that Response is a Skipped, so a later
// std::get of another alternative throws bad_variant_access, which gtest reports as a failure
// instead of the test reading a value that is not there.
Response parse(std::string_view bytes, const Limits& limits = {}) {
    auto r = parse_response(bytes, limits);
    EXPECT_TRUE(r) << bytes << ": " << r.error();
    return r ? *r : Response(Skipped{});
}

// Each status line splits into a tag, an outcome, the whole bracketed code with its inner spaces,
// and the trailing text. An untagged line has an empty tag. The outcome word is matched without
// regard to case, so "bad" gives Outcome::bad. A missing code or text becomes an empty string. The
// last case shows the text going through utf8_lossy: the valid multibyte sequence stays as it is,
// and the lone 0xFF becomes the three-byte replacement.
TEST(ImapParser, StatusLinesWithAndWithoutCodeOrText) {
    struct Case {
        std::string_view in;
        std::string tag;
        Outcome outcome;
        std::string code, text;
    };
    const Case cases[] = {
        {"a1 OK LOGIN completed", "a1", Outcome::ok, "", "LOGIN completed"},
        {"a2 NO [TRYCREATE] Mailbox doesn't exist: X", "a2", Outcome::no, "TRYCREATE", "Mailbox doesn't exist: X"},
        {"a3 bad", "a3", Outcome::bad, "", ""},
        {"a4 OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in", "a4", Outcome::ok, "CAPABILITY IMAP4rev1 UIDPLUS", "Logged in"},
        {"* BYE shutting down", "", Outcome::bye, "", "shutting down"},
        {"* OK [UIDVALIDITY 17] ok", "", Outcome::ok, "UIDVALIDITY 17", "ok"},
        {"a5 NO caf\xC3\xA9 \xFF", "a5", Outcome::no, "", "caf\xC3\xA9 \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        auto r = parse(c.in);
        // get_if together with ASSERT stops this test when the line parsed as another alternative,
        // before st is dereferenced as null.
        auto* st = std::get_if<StatusResponse>(&r);
        ASSERT_TRUE(st) << c.in;
        EXPECT_EQ(st->tag, c.tag) << c.in;
        EXPECT_EQ(st->outcome, c.outcome) << c.in;
        EXPECT_EQ(st->code, c.code) << c.in;
        EXPECT_EQ(st->text, c.text) << c.in;
    }
}

// Capability names keep their case and their order. SEARCH keeps the order and the duplicates the
// server sent; dropping duplicates is left to the callers.
TEST(ImapParser, CapabilitySearchAndListData) {
    auto caps = parse("* CAPABILITY IMAP4rev1 AUTH=PLAIN IDLE");
    EXPECT_EQ(std::get<CapabilityData>(caps).names, (std::vector<std::string>{"IMAP4rev1", "AUTH=PLAIN", "IDLE"}));
    // 4294967295 is the largest uint32_t, so the number must be read without wrapping or being
    // rejected.
    EXPECT_EQ(std::get<SearchData>(parse("* SEARCH 4294967295 3 3")).uids,
              (std::vector<std::uint32_t>{4294967295u, 3, 3}));
    EXPECT_TRUE(std::get<SearchData>(parse("* SEARCH")).uids.empty());
    // The trailing parenthesized modifier group is passed over and not read as further UIDs, so
    // only 2 and 5 remain.
    EXPECT_EQ(std::get<SearchData>(parse("* SEARCH 2 5 (MODSEQ 917162500)")).uids, (std::vector<std::uint32_t>{2, 5}));

    // The raw string keeps the backslashes, so the attributes arrive with their leading backslash,
    // as the server sent them.
    auto l = std::get<ListData>(parse(R"(* LIST (\HasNoChildren \Trash) "/" Trash)"));
    EXPECT_EQ(l.attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Trash"}));
    EXPECT_EQ(l.delimiter, "/");
    EXPECT_EQ(l.name, "Trash");
    // A NIL delimiter becomes nullopt rather than an empty string. In the quoted name the
    // backslash-escaped quotes are unescaped, while the mailbox-name encoding is kept exactly as
    // sent and not converted.
    auto nil = std::get<ListData>(parse("* LIST () NIL \"Gel&APY-scht \\\"x\\\"\""));
    EXPECT_EQ(nil.delimiter, std::nullopt);
    EXPECT_EQ(nil.name, "Gel&APY-scht \"x\"");
    // Here the name comes as a literal: {7} announces seven bytes after the CR LF, and they are
    // taken by count. So the quote and the space inside belong to the name and do not end it.
    auto lit = std::get<ListData>(parse("* LIST (\\Noselect) \".\" {7}\r\nA\"B C.D"));
    EXPECT_EQ(lit.name, "A\"B C.D");
    EXPECT_EQ(lit.delimiter, ".");
}

// Only the first entry of the first group (the personal namespaces) becomes the prefix and
// delimiter. Extension parameters, later personal entries and the other two groups are ignored. A
// NIL personal group gives nullopt for both fields, even when a shared group follows.
TEST(ImapParser, NamespaceKeepsTheFirstPersonalOne) {
    struct Case {
        std::string_view in;
        NamespaceData want;
    };
    const Case cases[] = {
        {R"(* NAMESPACE (("" "/")) NIL NIL)", {"", "/"}},
        {R"(* NAMESPACE (("INBOX." ".")) NIL (("#shared." ".")))", {"INBOX.", "."}},
        {R"(* NAMESPACE (("INBOX." "." "X-PARAM" ("a" "b"))("#mh/" "/")) (("~" "/")) NIL)", {"INBOX.", "."}},
        {R"(* NAMESPACE (("" NIL)) NIL NIL)", {"", std::nullopt}},
        {R"(* NAMESPACE NIL NIL (("Public/" "/")))", {std::nullopt, std::nullopt}},
        {"* NAMESPACE (({6}\r\nINBOX. \".\")) NIL NIL", {"INBOX.", "."}},
    };
    for (const Case& c : cases) EXPECT_EQ(std::get<NamespaceData>(parse(c.in)), c.want) << c.in;
    // An unclosed list, a bare atom where a list of pairs belongs, and a NAMESPACE with no groups
    // at all are each rejected with kUnparsable. parse_response is called directly because the
    // helper would count these as failures.
    for (std::string_view bad : {"* NAMESPACE ((\"INBOX.\" \".\") NIL NIL", "* NAMESPACE (INBOX) NIL NIL", "* NAMESPACE"})
        EXPECT_EQ(parse_response(bad, {}).error(), kUnparsable) << bad;
}

// One FETCH carries many items, read in order: a quoted string with escapes, a 22-byte literal
// inside ENVELOPE that ends exactly before " ((", address lists with NIL fields, a BODYSTRUCTURE
// that must be stepped over whole, and two body sections given as literals.
TEST(ImapParser, FetchItemsWithEnvelopeFlagsAndBody) {
    auto r = parse(
        "* 12 FETCH (UID 100 FLAGS (\\Seen $Forwarded \\*) RFC822.SIZE 44 "
        "ENVELOPE (\"Mon, 7 Feb 1994 21:52:25 -0800\" {22}\r\n=?UTF-8?Q?Gr=C3=BC?= x "
        "((\"Ann \\\"A\\\"\" NIL \"ann\" \"example.org\")(NIL NIL \"bob\" NIL)) NIL NIL "
        "((NIL NIL \"to\" \"x\")) NIL NIL NIL \"<id@x>\") BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") "
        "NIL NIL \"7BIT\" 4 1) BODY[HEADER.FIELDS (FROM)] {3}\r\nabc BODY[] {5}\r\nHELLO)");
    auto& f = std::get<FetchData>(r);
    EXPECT_EQ(f.seq, 12u);
    EXPECT_EQ(f.uid, 100u);
    EXPECT_EQ(f.flags, (std::vector<std::string>{"\\Seen", "$Forwarded", "\\*"}));
    // The ASSERTs stop the test before the optional envelope or from list is dereferenced when it
    // is missing.
    ASSERT_TRUE(f.envelope);
    EXPECT_EQ(f.envelope->date, "Mon, 7 Feb 1994 21:52:25 -0800");
    // The subject keeps its encoded-word form here; decoding it is not part of parsing.
    EXPECT_EQ(f.envelope->subject, "=?UTF-8?Q?Gr=C3=BC?= x");
    ASSERT_TRUE(f.envelope->from);
    ASSERT_EQ(f.envelope->from->size(), 2u);
    EXPECT_EQ((*f.envelope->from)[0].name, "Ann \"A\"");
    EXPECT_EQ((*f.envelope->from)[0].host, "example.org");
    // A NIL host in an address becomes nullopt, not an empty string.
    EXPECT_EQ((*f.envelope->from)[1].host, std::nullopt);
    EXPECT_TRUE(f.has_body_section);
    // The body holds the five bytes of the BODY[] literal, not the three bytes of the
    // header-fields section read before it.
    EXPECT_EQ(f.body, "HELLO");

    // BODY[] NIL still marks the section as present while the body stays nullopt. A caller can
    // therefore tell "the server sent no text" apart from "the section was not in the answer".
    // Parsing goes on after the NIL and reads the UID.
    auto nil = std::get<FetchData>(parse("* 1 FETCH (BODY[] NIL UID 7)"));
    EXPECT_TRUE(nil.has_body_section);
    EXPECT_EQ(nil.body, std::nullopt);
    EXPECT_EQ(nil.uid, 7u);
    auto partial = std::get<FetchData>(parse("* 1 FETCH (UID 7 BODY[]<0> {2}\r\nab)"));
    EXPECT_FALSE(partial.has_body_section);  // a slice is not the message
    // Ten NILs form a complete envelope. A NIL from gives nullopt rather than an empty list.
    auto empty = std::get<FetchData>(parse("* 1 FETCH (UID 8 ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL))"));
    ASSERT_TRUE(empty.envelope);
    EXPECT_EQ(empty.envelope->from, std::nullopt);
}

// Untagged answers that the client does not act on come back as Skipped rather than as errors.
// This holds even for an unknown keyword followed by an unclosed paren, because nothing after the
// keyword is read. FETCHED is not taken for FETCH, so the keyword has to match as a whole word.
TEST(ImapParser, OtherResponsesAreSkippedWithoutBeingRead) {
    for (std::string_view in : {"* 23 EXISTS", "* 3 EXPUNGE", "* FLAGS (\\Seen \\Deleted)", "* ID NIL",
                                "* STATUS x (MESSAGES 2)", "* 5 FETCHED junk ("})
        EXPECT_TRUE(std::holds_alternative<Skipped>(parse(in))) << in;
    // The continuation keeps the text after "+ ". A bare "+" gives an empty text instead of an
    // error.
    EXPECT_EQ(std::get<Continuation>(parse("+ OK")).text, "OK");
    EXPECT_EQ(std::get<Continuation>(parse("+")).text, "");
}

// A tight Limits keeps the capped cases small: a depth limit of 8 against 20 nested parens, and a
// literal limit of 100 against a 101-byte literal.
TEST(ImapParser, MalformedOrHostileAnswersGiveTheParseTexts) {
    Limits small;
    small.max_depth = 8;
    small.max_literal = 100;
    // It nests 20 parens deep inside BODYSTRUCTURE, which is more than max_depth 8, so even a part
    // that is otherwise skipped is checked against the depth cap.
    const std::string deep = "* 1 FETCH (UID 1 BODYSTRUCTURE " + std::string(20, '(') + "NIL" + std::string(20, ')') + ")";
    struct Case {
        std::string in;
        std::string_view want;
    };
    // The last case puts invalid bytes inside a literal mailbox name and gets kNotUtf8. Status
    // text, by contrast, is made valid by replacing those bytes.
    const Case cases[] = {
        {"a1 MAYBE fine", kUnparsable},
        {"garbage", kUnparsable},
        {"* 1 FETCH (UID 99999999999)", kUnparsable},          // UID beyond 32 bits
        {"* 1 FETCH (UID 1 FLAGS (\\Seen)", kUnparsable},      // list not closed
        {"* 1 FETCH (BODY[] {10}\r\nshort)", kUnparsable},     // literal runs past the answer
        {"* 1 FETCH (BODY[] {101}\r\n" + std::string(101, 'x') + ")", kUnparsable},  // beyond the cap
        {"* 1 FETCH (ENVELOPE (\"d\" \"s\"))", kUnparsable},   // envelope cut short
        {"* 1 FETCH (UID 1 X \"a\r\nb\")", kUnparsable},       // CR LF in a quoted string
        {deep, kUnparsable},                                    // nesting beyond the cap
        {"* SEARCH 1 two", kUnparsable},
        {"* LIST () \"/\" {4}\r\nA\xFF\xFE" "B", kNotUtf8},
    };
    for (const Case& c : cases) {
        // ASSERT_FALSE stops the loop before r.error() is read from a result that succeeded.
        auto r = parse_response(c.in, small);
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(r.error(), c.want) << c.in;
    }
}

// literal_at_end looks for {n} or {n+} at the very end of a line. It returns nullopt when there is
// no announcement or the braces are empty, and an error when the count does not fit. The + form
// gives the same count.
TEST(ImapParser, LiteralAnnouncementsAreFoundOnlyWhereLiteralsCanBe) {
    EXPECT_EQ(literal_at_end("* 1 FETCH (BODY[] {5}").value(), 5u);
    EXPECT_EQ(literal_at_end("* LIST () \"/\" {12+}").value(), 12u);
    EXPECT_EQ(literal_at_end("* 1 FETCH (UID 3)").value(), std::nullopt);
    EXPECT_EQ(literal_at_end("* X {}").value(), std::nullopt);
    // The count overflows, so the call itself fails instead of returning nullopt.
    EXPECT_FALSE(literal_at_end("* X {99999999999999999999999}"));
    // may_carry_literal is false for tagged status lines, for untagged status lines and for
    // continuations. A trailing {5} in human-readable text therefore never makes the reader wait
    // for bytes that are not coming.
    EXPECT_TRUE(may_carry_literal("* 1 FETCH (BODY[] {5}"));
    EXPECT_FALSE(may_carry_literal("a1 OK done {5}"));
    EXPECT_FALSE(may_carry_literal("* OK [ALERT] see {5}"));
    EXPECT_FALSE(may_carry_literal("+ send {5}"));
}

// utf8_lossy keeps valid sequences of up to four bytes. A truncated multibyte prefix becomes one
// replacement, while encoded surrogates and overlong forms become one replacement per byte,
// because no prefix of them is valid.
TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82" "x", "\xEF\xBF\xBDx"},                    // a cut 3-byte sequence is one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.want);
}

}  // namespace
