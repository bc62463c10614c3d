// Message operations over transcripts: the exact command lines, the rows built from FETCH items,
// and the texts of our own checks.

#include <gtest/gtest.h>

#include "core/imap.h"
#include "tests/unit/core/imap_script.h"

namespace {

using namespace core::imap;
using imap_testing::scripted_peer;
using imap_testing::Transcripts;
using imap_testing::wire;

// A greeting without a CAPABILITY code, so nothing is known about the server's capabilities until
// the login answer arrives.
const std::string kGreeting = "* OK ready";
// This is how the default credentials of scripted_peer appear once quoted by the login.
const std::string kLogin = R"(a1 LOGIN "user@x" "pw")";

// Greeting, login and SELECT of INBOX, then `rest`.
std::vector<std::string> selected(std::vector<std::string> rest, std::string login_ok = "a1 OK in") {
    // The login is a1 and the SELECT is a2, so the commands of each test answered from `rest`
    // start at a3.
    std::vector<std::string> s = {kGreeting, std::move(login_ok), "* 3 EXISTS", "* OK [UIDVALIDITY 5] ok", "a2 OK [READ-WRITE] selected"};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// Builds a ten-field ENVELOPE: a fixed date, the subject, a one-address from list, and NIL for the
// other seven fields. The arguments are inserted exactly as given, so callers pass quoted strings
// or NIL themselves.
std::string env(std::string_view from_name, std::string_view mailbox, std::string_view host, std::string_view subject) {
    return "(\"Mon, 1 Jan 2024 10:00:00 +0100\" " + std::string(subject) + " ((" + std::string(from_name) + " NIL " +
           std::string(mailbox) + " " + std::string(host) + ")) NIL NIL NIL NIL NIL NIL NIL)";
}

// SEARCH returns 3 1 2 2. The duplicate is dropped, the UIDs are sorted newest first and the limit
// of 2 keeps 3 and 2, which are fetched in one UID FETCH 3,2. The items arrive in ascending order,
// yet the rows still come out newest first.
TEST(ImapList, NewestFirstInOneFetchWithTheExactCommands) {
    std::vector<std::string> answer = {"* SEARCH 3 1 2 2"};
    answer.push_back("a3 OK search done");
    // Dovecot answers in ascending order whatever the set's order.
    for (int uid : {2, 3}) {
        answer.push_back("* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS (\\Seen) ENVELOPE " +
                         env("\"N\"", "\"n\"", "\"x.org\"", "\"s" + std::to_string(uid) + "\"") + ")");
    }
    answer.push_back("a4 OK fetched");
    // The BYE and the a5 OK answer the LOGOUT.
    answer.push_back("* BYE logging out");
    answer.push_back("a5 OK done");
    Transcripts t({selected(answer)});
    auto rows = imap_list_messages(scripted_peer(t), "INBOX", 2);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].uid, 3u);
    EXPECT_EQ((*rows)[0].subject, "s3");
    EXPECT_EQ((*rows)[1].uid, 2u);
    EXPECT_EQ(t.sent[0], wire({kLogin, "a2 SELECT \"INBOX\"", "a3 UID SEARCH ALL", "a4 UID FETCH 3,2 (UID FLAGS ENVELOPE)",
                              "a5 LOGOUT"}));
}

// UIDs sort as unsigned 32-bit values, so 4294967295 and 2147483648 come before 100; compared as
// signed they would be negative and sort last. A limit of 10 takes those two and then 100 down to
// 93.
TEST(ImapList, UidsSortAsUnsignedAndTheLimitTakesTheNewest) {
    std::string search = "* SEARCH";
    for (int i = 1; i <= 100; ++i) search += " " + std::to_string(i);
    search += " 4294967295 2147483648";
    Transcripts t({selected({search, "a3 OK", "a4 OK", "a5 OK"})});
    auto rows = imap_list_messages(scripted_peer(t), "INBOX", 10);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_NE(t.sent[0].find("a4 UID FETCH 4294967295,2147483648,100,99,98,97,96,95,94,93 (UID FLAGS ENVELOPE)\r\n"),
              std::string::npos)
        << t.sent[0];
}

// A limit of 0 with hits, and no hits with a limit of 40, both skip the FETCH, and the LOGOUT goes
// out as a4.
TEST(ImapList, NoHitsOrLimitZeroSendsNoFetch) {
    for (std::size_t limit : {0u, 40u}) {
        Transcripts t({selected({limit ? "* SEARCH" : "* SEARCH 1 2", "a3 OK", "a4 OK"})});
        auto rows = imap_list_messages(scripted_peer(t), "INBOX", limit);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_TRUE(rows->empty());
        EXPECT_EQ(t.sent[0], wire({kLogin, "a2 SELECT \"INBOX\"", "a3 UID SEARCH ALL", "a4 LOGOUT"}));
    }
}

// Rows come only from FETCH items whose UID was asked for. The unsolicited UID 1 and the item with
// no UID at all are dropped. Row 8 shows the flags of the later item that carries its envelope,
// not the bare flag update sent earlier, and the rows are ordered newest first.
TEST(ImapList, OnlyItemsOfRequestedUidsBecomeRows) {
    Transcripts t({selected({"* SEARCH 7 8", "a3 OK",
                             "* 1 FETCH (UID 1 FLAGS (\\Deleted))",             // unsolicited: another message
                             "* 8 FETCH (UID 8 FLAGS ())",                        // bare flag update before the answer
                             "* 7 FETCH (UID 7 FLAGS () ENVELOPE " + env("NIL", "\"a\"", "\"b\"", "\"seven\"") + ")",
                             "* 8 FETCH (UID 8 FLAGS (\\Flagged) ENVELOPE " + env("NIL", "\"a\"", "\"b\"", "\"eight\"") + ")",
                             "* 9 FETCH (FLAGS (\\Seen))",                      // no UID at all
                             "a4 OK", "a5 OK"})});
    auto rows = imap_list_messages(scripted_peer(t), "INBOX", 40);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].uid, 8u);
    EXPECT_EQ((*rows)[0].subject, "eight");
    EXPECT_TRUE((*rows)[0].flagged);
    EXPECT_EQ((*rows)[1].subject, "seven");
}

// Senders the envelope may read otherwise than the header are read from their From headers, in
// one more FETCH of only those rows; answers for UIDs not asked, or asked before, change nothing.
TEST(ImapList, DoubtfulEnvelopeSendersAreReadFromTheirFromHeadersInOneFetch) {
    // Each row gives the From list in the envelope, the header the second FETCH returns for that
    // UID (empty when it is not asked), and the expected name and address.
    struct Row {
        int uid;
        std::string envelope_from, header, from, from_email;
    };
    // A group in envelope form: a start entry with a NIL host naming the group, one member, and an
    // all-NIL end entry. From the header the result is the member B.
    const std::string group = "((NIL NIL \"Team\" NIL)(\"B\" NIL \"b\" \"x.org\")(NIL NIL NIL NIL))";
    const Row table[] = {
        {9, "((\"=?utf-8?q?x z?=\" NIL \"real\" \"x.org\"))", "From: =?utf-8?q?x(y)z?= <real@x.org>", "x(y)z", "real@x.org"},
        {8, "((\"Fine\" NIL \"f\" \"x.org\"))", "", "Fine", "f@x.org"},  // never asked for
        {7, "((\"Anna\" NIL \"MISSING_MAILBOX\" \"MISSING_DOMAIN\"))", "From: Anna (B\xC3\xBCro <a@x.org>",
         "Anna Büro", "a@x.org"},
        {6, group, "From: Team: B <b@x.org>;", "B", "b@x.org"},
        {5, "((\"N\" NIL \"n\" NIL))", "From: N <n@x.org>", "N", "n@x.org"},
        {4, "NIL", "From: Nobody <>", "Nobody", ""},
        {3, "((\"Z\" NIL NIL NIL))", "Subject: no sender", "Z", ""},  // the header has none: as the envelope reads
    };
    std::vector<std::string> answer = {"* SEARCH 3 4 5 6 7 8 9", "a3 OK"};
    for (const Row& r : table)
        answer.push_back("* " + std::to_string(r.uid) + " FETCH (UID " + std::to_string(r.uid) +
                         " FLAGS () ENVELOPE (NIL \"s\" " + r.envelope_from + " NIL NIL NIL NIL NIL NIL NIL))");
    answer.push_back("a4 OK");
    // The literal count is computed from the header plus its blank line, so the {n} always matches
    // the bytes that follow.
    auto fields = [](int uid, const std::string& header) {
        const std::string block = header + "\r\n\r\n";
        return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " BODY[HEADER.FIELDS (FROM)] {" +
               std::to_string(block.size()) + "}\r\n" + block + ")";
    };
    // A header for UID 8, which was never asked, comes first, and a second header for 9 comes
    // after the real one. Neither may change its row.
    answer.push_back(fields(8, "From: Evil <e@evil.org>"));
    for (const Row& r : table)
        if (!r.header.empty()) answer.push_back(fields(r.uid, r.header));
    answer.push_back(fields(9, "From: Evil <e@evil.org>"));
    answer.push_back("a5 OK");
    answer.push_back("a6 OK");
    Transcripts t({selected(answer)});
    auto rows = imap_list_messages(scripted_peer(t), "INBOX", 40);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ((*rows)[i].from, table[i].from) << table[i].uid;
        EXPECT_EQ((*rows)[i].from_email, table[i].from_email) << table[i].uid;
    }
    // The extra FETCH uses BODY.PEEK, so reading the headers does not set \Seen. It lists only the
    // doubtful UIDs, newest first, and the LOGOUT follows as a6.
    EXPECT_NE(t.sent[0].find("\r\na5 UID FETCH 9,7,6,5,4,3 (UID BODY.PEEK[HEADER.FIELDS (FROM)])\r\na6 LOGOUT\r\n"),
              std::string::npos)
        << t.sent[0];
}

// A NO on the header FETCH does not fail the listing. The row keeps the name read from the
// envelope, and the tagged NO still ends that command before the LOGOUT.
TEST(ImapList, ARefusedSenderFetchLeavesTheListAsTheEnvelopeReadsIt) {
    const std::vector<std::string> answer = {
        "* SEARCH 2", "a3 OK",
        "* 2 FETCH (UID 2 FLAGS () ENVELOPE (NIL \"s\" ((\"Anna\" NIL \"MISSING_MAILBOX\" \"MISSING_DOMAIN\")) "
        "NIL NIL NIL NIL NIL NIL NIL))",
        "a4 OK", "a5 NO [SERVERBUG] header fields unavailable", "a6 OK"};
    Transcripts t({selected(answer)});
    auto rows = imap_list_messages(scripted_peer(t), "INBOX", 40);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].from, "Anna");
    EXPECT_NE(t.sent[0].find("a5 UID FETCH 2 (UID BODY.PEEK[HEADER.FIELDS (FROM)])"), std::string::npos) << t.sent[0];
}

// The search text goes through search_quote: quotes, CR and LF become spaces and a backslash is
// escaped. An empty text is sent as "" and not dropped.
TEST(ImapSearch, TextIsQuotedSoItCannotEndTheCommand) {
    struct Case {
        std::string_view text;
        std::string line;
    };
    const Case cases[] = {
        {"Kasefondue", "a3 UID SEARCH TEXT \"Kasefondue\""},
        {"say \"hi\"", "a3 UID SEARCH TEXT \"say  hi \""},
        {"back\\", "a3 UID SEARCH TEXT \"back\\\\\""},
        {"two\r\nlines", "a3 UID SEARCH TEXT \"two  lines\""},
        {"", "a3 UID SEARCH TEXT \"\""},
    };
    for (const Case& c : cases) {
        Transcripts t({selected({"* SEARCH", "a3 OK", "a4 OK"})});
        auto rows = imap_search(scripted_peer(t), "INBOX", c.text, 50);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(t.sent[0], wire({kLogin, "a2 SELECT \"INBOX\"", c.line, "a4 LOGOUT"}));
    }
}

// Servers that apply SEARCH's default US-ASCII charset find nothing for 8-bit text without CHARSET.
TEST(ImapSearch, EightBitTextNamesUtf8AndGoesAsALiteral) {
    // Text with bytes above 0x7F is sent as a literal after CHARSET UTF-8. Quotes, CR and LF
    // become spaces, but the backslash is not escaped, because literal bytes need no escaping.
    struct Case {
        std::string_view text;
        std::string literal;  // what follows the continuation
    };
    const Case cases[] = {
        {"K\xC3\xA4sefondue", "K\xC3\xA4sefondue"},
        {"\"Gr\xC3\xBC\xC3\x9F" "e\" back\\", " Gr\xC3\xBC\xC3\x9F" "e  back\\"},  // quotes become spaces, no escapes
        {"\xC3\xBC\r\n", "\xC3\xBC  "},
    };
    for (const Case& c : cases) {
        // The "+ go ahead" continuation comes before the literal is written. The single hit is
        // then fetched as a4.
        Transcripts t({selected({"+ go ahead", "* SEARCH 7", "a3 OK Search completed", "* 7 FETCH (UID 7 FLAGS ())",
                                 "a4 OK", "a5 OK"})});
        auto rows = imap_search(scripted_peer(t), "INBOX", c.text, 50);
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        // The number in the braces is the byte length of the text after conversion, which is not
        // its length in characters.
        EXPECT_EQ(t.sent[0], wire({kLogin, "a2 SELECT \"INBOX\"",
                                   "a3 UID SEARCH CHARSET UTF-8 TEXT {" + std::to_string(c.literal.size()) + "}",
                                   c.literal, "a4 UID FETCH 7 (UID FLAGS ENVELOPE)", "a5 LOGOUT"}));
    }

    // A server that refuses the charset says so before the literal is sent; its text is the answer.
    Transcripts t({selected({"a3 NO [BADCHARSET (US-ASCII)] Unsupported charset"})});
    auto refused = imap_search(scripted_peer(t), "INBOX", "\xC3\xBC", 50);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No Response: Unsupported charset");
    EXPECT_TRUE(t.sent[0].ends_with("a3 UID SEARCH CHARSET UTF-8 TEXT {2}\r\n")) << t.sent[0];
}

// Untagged SEARCH lines before the tagged OK all count. The set of UIDs 4, 5, 5 and 9 has three
// distinct members, so the result is 3.
TEST(ImapUnseen, CountsDistinctUids) {
    Transcripts t({selected({"* SEARCH 4 5 5", "* SEARCH 9", "a3 OK", "a4 OK"})});
    auto n = imap_unseen_count(scripted_peer(t), "INBOX");
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 3u);
    EXPECT_NE(t.sent[0].find("a3 UID SEARCH UNSEEN\r\n"), std::string::npos);
}

// imap_raw_message fetches BODY.PEEK[] for one UID and takes the body only from the item whose UID
// matches. UID 9 arrives under sequence number 4. No matching item gives the not-found text, a
// matching item with no section or with NIL gives the no-text error, and a literal cut short gives
// "Connection Lost".
TEST(ImapRaw, FetchesBodyPeekAndChecksTheItem) {
    struct Case {
        std::vector<std::string> answer;
        std::string want;  // body, or the error
        bool ok;
    };
    const Case cases[] = {
        {{"* 4 FETCH (UID 9 BODY[] {6}", "ab\r\ncd)", "a3 OK", "a4 OK"}, "ab\r\ncd", true},
        // Another message's body first (unsolicited) must not be taken for this one.
        {{"* 1 FETCH (UID 1 BODY[] {5}", "wrong)", "* 4 FETCH (UID 9 BODY[] {5}", "right)", "a3 OK", "a4 OK"}, "right", true},
        {{"a3 OK Fetch completed."}, "Nachricht nicht gefunden", false},
        {{"* 4 FETCH (UID 9 FLAGS (\\Seen))", "a3 OK"}, "Kein Nachrichtentext", false},
        {{"* 4 FETCH (UID 9 BODY[] NIL)", "a3 OK"}, "Kein Nachrichtentext", false},
        {{"* 4 FETCH (UID 9 BODY[] {5}", "ab"}, "Connection Lost", false},
    };
    for (const Case& c : cases) {
        Transcripts t({selected(c.answer)});
        auto raw = imap_raw_message(scripted_peer(t), "INBOX", 9);
        ASSERT_EQ(bool(raw), c.ok) << c.want;
        EXPECT_EQ(raw ? *raw : raw.error(), c.want);
        // LOGOUT follows only a successful fetch. After a failure the FETCH line is the last one
        // written.
        std::string tail = c.ok ? "a3 UID FETCH 9 (BODY.PEEK[])\r\na4 LOGOUT\r\n" : "a3 UID FETCH 9 (BODY.PEEK[])\r\n";
        EXPECT_TRUE(t.sent[0].ends_with(tail)) << t.sent[0];  // no LOGOUT after a failure
    }
}

// A true flag sends +FLAGS and false sends -FLAGS. Keywords go through sanitize_keyword, and the
// MOVE target is quoted with its inner quotes escaped. The untagged FETCH before the tagged OK
// does not disturb the result.
TEST(ImapFlags, StoreLinesForSeenFlaggedAndKeywords) {
    struct Case {
        std::function<core::Status(const ImapPeer&)> op;
        std::string line;
    };
    const Case cases[] = {
        {[](const ImapPeer& p) { return imap_set_seen(p, "INBOX", 5, true); }, "a3 UID STORE 5 +FLAGS (\\Seen)"},
        {[](const ImapPeer& p) { return imap_set_seen(p, "INBOX", 5, false); }, "a3 UID STORE 5 -FLAGS (\\Seen)"},
        {[](const ImapPeer& p) { return imap_set_flagged(p, "INBOX", 5, true); }, "a3 UID STORE 5 +FLAGS (\\Flagged)"},
        {[](const ImapPeer& p) { return imap_set_flagged(p, "INBOX", 5, false); }, "a3 UID STORE 5 -FLAGS (\\Flagged)"},
        {[](const ImapPeer& p) { return imap_set_keyword(p, "INBOX", 5, "Wichtig!", true); }, "a3 UID STORE 5 +FLAGS (Wichtig)"},
        {[](const ImapPeer& p) { return imap_set_keyword(p, "INBOX", 5, "zu tun", false); }, "a3 UID STORE 5 -FLAGS (zutun)"},
        {[](const ImapPeer& p) { return imap_move(p, "INBOX", 5, "Archiv/2024 \"a\""); },
         "a3 UID MOVE 5 \"Archiv/2024 \\\"a\\\"\""},
    };
    for (const Case& c : cases) {
        Transcripts t({selected({"* 1 FETCH (UID 5 FLAGS (\\Seen))", "a3 OK Store completed.", "a4 OK"})});
        ASSERT_TRUE(c.op(scripted_peer(t)));
        EXPECT_EQ(t.sent[0], wire({kLogin, "a2 SELECT \"INBOX\"", c.line, "a4 LOGOUT"}));
    }
}

// The keyword cleans down to an empty string, so the call fails before any connection is opened
// and t.opened stays 0.
TEST(ImapFlags, KeywordOfNothingButPunctuationFailsWithoutConnecting) {
    Transcripts t({});
    EXPECT_EQ(imap_set_keyword(scripted_peer(t), "INBOX", 1, "!?\\ \"", true).error(), "Ungültiges Schlagwort");
    EXPECT_EQ(t.opened, 0u);
}

TEST(ImapMove, AServerWithoutMoveAnswersWithItsError) {
    // The BAD text becomes the error. The sent text ends with the MOVE line, so no other command
    // is tried afterwards and no LOGOUT is sent.
    Transcripts t({selected({"a3 BAD Error in IMAP command UID: Unknown command MOVE"})});
    auto st = imap_move(scripted_peer(t), "INBOX", 5, "Junk");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Bad Response: Error in IMAP command UID: Unknown command MOVE");
    EXPECT_TRUE(t.sent[0].ends_with("a3 UID MOVE 5 \"Junk\"\r\n"));
}

// After STORE +FLAGS (\Deleted), a server with UIDPLUS gets UID EXPUNGE 7, which removes only that
// message. Without UIDPLUS a plain EXPUNGE is sent. When the login announced no capabilities, a
// CAPABILITY command is sent first and its answer decides, so every later tag moves up by one.
TEST(ImapDelete, ExpungesOnlyThisMessageWhenTheServerHasUidplus) {
    struct Case {
        std::string login_ok;
        std::vector<std::string> answer;
        std::vector<std::string> lines;  // after SELECT
    };
    const Case cases[] = {
        {"a1 OK [CAPABILITY IMAP4rev1 UIDPLUS] in",
         {"a3 OK stored", "* 2 EXPUNGE", "a4 OK expunged", "a5 OK"},
         {"a3 UID STORE 7 +FLAGS (\\Deleted)", "a4 UID EXPUNGE 7", "a5 LOGOUT"}},
        {"a1 OK [CAPABILITY IMAP4rev1] in",
         {"a3 OK stored", "a4 OK expunged", "a5 OK"},
         {"a3 UID STORE 7 +FLAGS (\\Deleted)", "a4 EXPUNGE", "a5 LOGOUT"}},
        // Nothing announced at login: ask.
        {"a1 OK in",
         {"* CAPABILITY IMAP4rev1 UIDPLUS", "a3 OK", "a4 OK stored", "a5 OK expunged", "a6 OK"},
         {"a3 CAPABILITY", "a4 UID STORE 7 +FLAGS (\\Deleted)", "a5 UID EXPUNGE 7", "a6 LOGOUT"}},
    };
    for (const Case& c : cases) {
        Transcripts t({selected(c.answer, c.login_ok)});
        auto st = imap_delete(scripted_peer(t), "INBOX", 7);
        ASSERT_TRUE(st) << st.error();
        std::vector<std::string> all = {kLogin, "a2 SELECT \"INBOX\""};
        all.insert(all.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(t.sent[0], wire(all));
    }
}

TEST(ImapDelete, AFailedStoreStopsBeforeExpunge) {
    // The STORE fails with NO, so no EXPUNGE follows and its text without the code is the error.
    Transcripts t({selected({"a3 NO [SERVERBUG] broken"}, "a1 OK [CAPABILITY IMAP4rev1] in")});
    auto st = imap_delete(scripted_peer(t), "INBOX", 7);
    EXPECT_EQ(st.error(), "No Response: broken");
    EXPECT_TRUE(t.sent[0].ends_with("a3 UID STORE 7 +FLAGS (\\Deleted)\r\n"));
}

TEST(ImapTest, CapabilitiesAsTexts) {
    // imap_test logs in, sends CAPABILITY and logs out. The names are rendered as IMAP4rev1 to
    // Imap4rev1, AUTH=X to Auth("X"), and anything else to Atom("...").
    Transcripts t({{kGreeting, "a1 OK in", "* CAPABILITY IMAP4rev1 AUTH=PLAIN IDLE", "a2 OK", "a3 OK"}});
    auto r = imap_test(scripted_peer(t));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->capabilities, (std::vector<std::string>{"Imap4rev1", "Auth(\"PLAIN\")", "Atom(\"IDLE\")"}));
    EXPECT_EQ(t.sent[0], wire({kLogin, "a2 CAPABILITY", "a3 LOGOUT"}));
    // Inside Atom("...") a quote and a backslash are each escaped with a backslash. In the dedup
    // check that follows, IMAP4rev1 and the AUTH= prefix compare without case, while the atom and
    // the mechanism keep their case as given.
    EXPECT_EQ(capability_names({"X\"Q", "a\\b"}), (std::vector<std::string>{"Atom(\"X\\\"Q\")", "Atom(\"a\\\\b\")"}));
    // Each shown name once, in the order of its first announcement; atoms keep their case.
    EXPECT_EQ(capability_names({"IDLE", "AUTH=PLAIN", "idle", "IDLE", "auth=PLAIN", "imap4rev1", "IMAP4rev1", "AUTH=plain"}),
              (std::vector<std::string>{"Atom(\"IDLE\")", "Auth(\"PLAIN\")", "Atom(\"idle\")", "Imap4rev1", "Auth(\"plain\")"}));
}

// Case one matches a seen flag in any case and drops \Recent, while an unknown keyword stays. In
// case two an empty name falls back to the mailbox, so a NIL host gives a bare "bob". An item
// without a UID gives 0 and empty fields. An address with no mailbox gives an empty email even
// though a host is present. An item without an envelope still yields its UID and flags.
TEST(ImapRows, EnvelopeToSummary) {
    auto item = [](std::string fetch) {
        auto r = parse_response("* 1 FETCH " + fetch, {});
        EXPECT_TRUE(r) << fetch;
        return std::get<FetchData>(*r);
    };
    struct Case {
        std::string fetch;
        MessageSummary want;
    };
    const Case cases[] = {
        {"(UID 4 FLAGS (\\Seen \\Flagged $Forwarded \\SEEN \\Recent) ENVELOPE " +
             env("\"Ann\"", "\"ann\"", "\"x.org\"", "\"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\"") + ")",
         {4, "Ann", "ann@x.org", "Grüße", "Mon, 1 Jan 2024 10:00:00 +0100", true, false, true,
          {"$Forwarded"}}},
        {"(UID 5 FLAGS (\\Answered \\Draft \\Deleted \\* \\Custom) ENVELOPE " + env("\"\"", "\"bob\"", "NIL", "NIL") + ")",
         {5, "bob", "bob", "", "Mon, 1 Jan 2024 10:00:00 +0100", false, true, false, {"\\Custom"}}},
        {"(FLAGS () ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL))", {0, "", "", "", "", false, false, false, {}}},
        {"(UID 6 ENVELOPE (NIL \"s\" ((\"N\" NIL NIL \"h\")) NIL NIL NIL NIL NIL NIL NIL))",
         {6, "N", "", "s", "", false, false, false, {}}},
        // Raw 8-bit bytes converted as the opened message converts them (Latin-1 here).
        {"(UID 7 ENVELOPE (NIL \"a\xFFz\" () NIL NIL NIL NIL NIL NIL NIL))",
         {7, "", "", "a\xC3\xBFz", "", false, false, false, {}}},
        {"(UID 8 FLAGS (\\Seen))", {8, "", "", "", "", true, false, false, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(envelope_to_summary(item(c.fetch)), c.want) << c.fetch;
}

TEST(ImapHelpers, NewestUidsAndKeywordCleaning) {
    // newest_uids sorts descending and cuts to the limit, so a limit of 0 yields an empty list.
    // uids_to_strings joins the UIDs with commas and no spaces.
    EXPECT_EQ(newest_uids({1, 2, 3}, 40), (std::vector<std::uint32_t>{3, 2, 1}));
    EXPECT_EQ(newest_uids({1, 2, 3}, 0), std::vector<std::uint32_t>{});
    EXPECT_EQ(uids_to_strings({100, 99, 7}), "100,99,7");
    struct Case {
        std::string_view in, want;
    };
    // sanitize_keyword keeps letters and numbers of any script, plus hyphen and underscore, and
    // drops spaces, punctuation, control bytes and backslashes. A leading backslash can therefore
    // never survive to name a system flag, and input made only of punctuation becomes empty.
    const Case cases[] = {
        {"Wichtig!", "Wichtig"},
        {"zu tun", "zutun"},
        {"a-b_c", "a-b_c"},
        {"\\Seen", "Seen"},
        {"\"x\"(y)", "xy"},
        {"Grüße", "Grüße"},
        {"Ⅻ²٣", "Ⅻ²٣"},           // letter number, other number, Arabic-Indic digit
        {"tab\there\x01", "tabhere"},
        {"!?.", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_keyword(c.in), c.want) << c.in;
}

}  // namespace
