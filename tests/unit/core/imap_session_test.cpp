// The session frame over transcripts: tags, quoting, status texts, literals, APPEND, the caps on
// what a server can make us read, and LOGOUT only after success.

#include <gtest/gtest.h>

#include "core/imap_session.h"
#include "tests/unit/core/imap_script.h"

namespace {

using namespace core::imap;
using imap_testing::scripted_peer;
using imap_testing::Transcripts;
using imap_testing::wire;

// The greeting announces LITERAL+ before login, so the tests can show that the list learned at
// login replaces it.
const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready";

// quote wraps its input in double quotes and backslash-escapes quotes and backslashes. CR or LF
// makes it fail with a text naming the character, so a value can never end the command line and
// start a second command such as the injected DELETE. search_quote never fails: it turns each
// quote, CR and LF into a space and still escapes the backslash.
TEST(ImapQuote, EscapesOrRefusesBeforeSending) {
    struct Case {
        std::string_view in;
        core::Result<std::string> want;
    };
    const Case cases[] = {
        {"INBOX", R"("INBOX")"},
        {"", R"("")"},
        {R"(pa"ss\word)", R"("pa\"ss\\word")"},
        {"Gr\xC3\xBC\xC3\x9F" "e", "\"Gr\xC3\xBC\xC3\x9F" "e\""},
        {"evil\r\na2 DELETE INBOX", core::fail(R"(Invalid character in input: '\r')")},
        {"line\nbreak", core::fail(R"(Invalid character in input: '\n')")},
    };
    for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
    EXPECT_EQ(search_quote("say \"hi\"\r\nnow"), R"("say  hi   now")");
    EXPECT_EQ(search_quote("ends in \\"), R"("ends in \\")");
}

// The first command is tagged a1. The CAPABILITY code on the tagged OK of the login replaces the
// greeting's list. has_capability ignores case, so "uidplus" matches UIDPLUS. The password's quote
// and backslash are escaped on the wire.
TEST(ImapSession, LoginIsA1QuotedAndLearnsCapabilities) {
    Transcripts t({{kGreeting, "a1 OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] Logged in", "a2 OK done"}});
    auto s = imap_connect(scripted_peer(t, {"me@x", R"(ge"heim\pw)"}));
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(s->has_capability("uidplus"));
    EXPECT_FALSE(s->has_capability("LITERAL+"));  // the greeting's list is the one before login
    ASSERT_TRUE(s->command("NOOP"));
    // Tags count up per command within the session. t.sent[0] collects every line of the single
    // scripted session.
    EXPECT_EQ(t.sent[0], wire({R"(a1 LOGIN "me@x" "ge\"heim\\pw")", "a2 NOOP"}));
}

// Each failure yields an error and no session. A NO gives "No Response: " followed by its text
// without the code. An invalid password fails before anything is written. A missing greeting, or a
// BYE where the tagged answer belongs, gives "Connection Lost".
TEST(ImapSession, LoginFailuresLeaveNoSession) {
    struct Case {
        std::vector<std::string> server;
        core::Auth auth;
        std::string want;
        std::string sent;
    };
    const Case cases[] = {
        {{kGreeting, "a1 NO [AUTHENTICATIONFAILED] Authentication failed."},
         {"u", "p"},
         "No Response: Authentication failed.",
         wire({R"(a1 LOGIN "u" "p")"})},
        {{kGreeting}, {"u", "pass\nword"}, R"(Invalid character in input: '\n')", ""},
        {{}, {"u", "p"}, "Connection Lost", ""},
        {{kGreeting, "* BYE going away"}, {"u", "p"}, "Connection Lost", wire({R"(a1 LOGIN "u" "p")"})},
    };
    for (const Case& c : cases) {
        Transcripts t({c.server});
        auto s = imap_connect(scripted_peer(t, c.auth));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.want);
        EXPECT_EQ(t.sent[0], c.sent);
    }
}

// Each case is preceded by an untagged EXISTS, which is passed over while the reader waits for the
// tagged reply. A NO or BAD with no text falls back to "no explanation given". A tagged reply
// carrying another tag, or a continuation, is kUnexpected. An unknown outcome word is kUnparsable.
TEST(ImapSession, StatusTextsOfFailedCommands) {
    struct Case {
        std::string reply;
        std::string want;
    };
    const Case cases[] = {
        {"a2 NO", "No Response: no explanation given"},
        {"a2 NO [TRYCREATE] Mailbox doesn't exist: X", "No Response: Mailbox doesn't exist: X"},
        {"a2 BAD Error in IMAP command: Unknown", "Bad Response: Error in IMAP command: Unknown"},
        {"a2 BAD", "Bad Response: no explanation given"},
        {"a7 OK someone else's", std::string(kUnexpected)},
        {"+ go ahead", std::string(kUnexpected)},
        {"a2 PERHAPS", std::string(kUnparsable)},
    };
    for (const Case& c : cases) {
        Transcripts t({{kGreeting, "a1 OK in", "* 3 EXISTS", c.reply}});
        auto s = imap_connect(scripted_peer(t));
        ASSERT_TRUE(s);
        auto r = s->command("SELECT \"X\"");
        ASSERT_FALSE(r) << c.reply;
        EXPECT_EQ(r.error(), c.want) << c.reply;
    }
}

// The session is built directly on an opened stream so that custom limits apply. In the first case
// the 5-byte literal spans "a", CR, LF, ")" and "b": it is read by count and not by line, so the
// paren inside does not close the FETCH. Then come a 65-byte literal against the cap of 64, an
// announced count too large to read, a 309-byte line against max_line 200, and a literal cut off
// by the end of the stream.
TEST(ImapSession, LiteralsAreReadByCountAndCapped) {
    Limits limits;
    limits.max_literal = 64;
    limits.max_line = 200;
    struct Case {
        std::vector<std::string> answer;
        std::string want;  // "" = success with body "a\r\n)b"
    };
    const Case cases[] = {
        {{"* 1 FETCH (UID 1 BODY[] {5}", "a\r\n)b UID 1)", "a2 OK"}, ""},
        {{"* 1 FETCH (UID 1 BODY[] {65}", std::string(65, 'x') + ")", "a2 OK"}, std::string(kUnparsable)},
        {{"* 1 FETCH (UID 1 BODY[] {999999999999}"}, std::string(kUnparsable)},
        {{"* SEARCH " + std::string(300, '1')}, std::string(kUnparsable)},
        {{"* 1 FETCH (UID 1 BODY[] {50}", "cut short"}, "Connection Lost"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> server = {kGreeting, "a1 OK in"};
        server.insert(server.end(), c.answer.begin(), c.answer.end());
        Transcripts t({server});
        auto stream = scripted_peer(t).open();
        // The Result from open is dereferenced without a check, because one session is scripted
        // and the first open succeeds.
        ImapSession s(std::move(*stream), limits);
        ASSERT_TRUE(s.read_greeting());
        ASSERT_TRUE(s.command("LOGIN \"u\" \"p\""));
        std::optional<std::string> body;
        auto r = s.command("UID FETCH 1 (BODY[])", [&](Response& resp) {
            if (auto* f = std::get_if<FetchData>(&resp)) body = f->body;
        });
        if (c.want.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(body, "a\r\n)b");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.want);
        }
    }
}

// Every line is short and well formed, so only max_answer stops the read. About 27 bytes per line
// across 1000 lines is far more than the 4096-byte budget for one answer, and the command fails
// with kUnparsable instead of reading forever.
TEST(ImapSession, AnAnswerThatNeverEndsIsCutOffByItsBudget) {
    Limits limits;
    limits.max_answer = 4096;
    std::vector<std::string> server = {kGreeting, "a1 OK in"};
    for (int i = 0; i < 1000; ++i) server.push_back("* 1 FETCH (FLAGS (\\Seen))");
    Transcripts t({server});
    ImapSession s(std::move(*scripted_peer(t).open()), limits);
    ASSERT_TRUE(s.read_greeting());
    ASSERT_TRUE(s.command("LOGIN \"u\" \"p\""));
    auto r = s.command("NOOP");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kUnparsable);
}

// APPEND announces the message size and writes the message only after a "+" continuation. The 18
// in the braces is the byte count of msg: 10 + 2 + 2 + 4. An untagged EXISTS before the
// continuation is passed over. A NO instead of the continuation gives kAppendRefused and nothing
// is sent. A NO after sending gives its status text.
TEST(ImapSession, AppendWaitsForTheContinuation) {
    const std::string msg = "Subject: x\r\n\r\nbody";
    struct Case {
        std::vector<std::string> answer;
        std::string want;  // "" = success
        bool message_sent;
    };
    const Case cases[] = {
        {{"* 4 EXISTS", "+ OK", "a2 OK [APPENDUID 1 9] Append completed."}, "", true},
        {{"a2 NO [TRYCREATE] Mailbox doesn't exist: Sent"}, std::string(kAppendRefused), false},
        {{"+ OK", "a2 NO [OVERQUOTA] Quota exceeded"}, "No Response: Quota exceeded", true},
        {{}, "Connection Lost", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> server = {kGreeting, "a1 OK in"};
        server.insert(server.end(), c.answer.begin(), c.answer.end());
        Transcripts t({server});
        auto s = imap_connect(scripted_peer(t, {"u", "p"}));
        ASSERT_TRUE(s);
        auto r = s->append("APPEND \"Sent\" ()", msg);
        EXPECT_EQ(r ? "" : r.error(), c.want);
        std::string expected = wire({R"(a1 LOGIN "u" "p")", "a2 APPEND \"Sent\" () {18}"});
        // The message is followed by CR LF, which ends the APPEND command line.
        if (c.message_sent) expected += msg + "\r\n";
        EXPECT_EQ(t.sent[0], expected);
    }
}

// with_session logs in, selects the mailbox and runs the body. It sends LOGOUT only when both the
// SELECT and the body succeeded, and it does not wait for a tagged answer to LOGOUT, so a BYE or
// the end of the stream still counts as success.
TEST(ImapSession, FrameLogsOutOnlyAfterSuccessAndIgnoresTheLogoutAnswer) {
    struct Case {
        std::vector<std::string> server;
        bool body_ok;
        std::string want_sent_tail;
    };
    const Case cases[] = {
        // BYE without a tagged OK, then the close: still a success.
        {{kGreeting, "a1 OK in", "a2 OK selected", "* BYE bye"}, true, "a3 LOGOUT\r\n"},
        {{kGreeting, "a1 OK in", "a2 OK selected"}, true, "a3 LOGOUT\r\n"},
        {{kGreeting, "a1 OK in", "a2 OK selected"}, false, "a2 SELECT \"INBOX\"\r\n"},
        {{kGreeting, "a1 OK in", "a2 NO no such folder"}, true, "a2 SELECT \"INBOX\"\r\n"},
    };
    for (const Case& c : cases) {
        Transcripts t({c.server});
        core::Status st = with_session(scripted_peer(t), "INBOX", [&](ImapSession&) -> core::Status {
            if (c.body_ok) return {};
            return core::fail("Nachricht nicht gefunden");
        });
        // Success requires both a working body and a successful SELECT. The fourth case fails at
        // the SELECT even though its body would succeed.
        EXPECT_EQ(bool(st), c.body_ok && c.server.back() != "a2 NO no such folder");
        EXPECT_TRUE(t.sent[0].ends_with(c.want_sent_tail)) << t.sent[0];
    }
}

}  // namespace
