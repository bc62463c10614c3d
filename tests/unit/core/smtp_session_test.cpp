/*
 * Runs smtp_dialogue against scripted server replies and checks both the outcome and the exact
 * bytes the client wrote. Each test passes a list of reply lines to ScriptedStream, which appends
 * every client write to Transcript::sent, so a test can compare whole command sequences. Tests
 * cover the STARTTLS and implicit-TLS paths, the choice of AUTH mechanism, how refusals become
 * error text, the SMTPUTF8 and 8BITMIME checks, and dot doubling in the DATA body. The last test
 * calls parse_ehlo directly.
 */
#include "core/smtp_session.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_stream.h"

using namespace core::smtp;
using testing_support::lines;
using testing_support::ScriptedStream;

namespace {

struct Transcript {
    // Set from the dialogue's result in run, so a single EXPECT_EQ checks both success and the
    // exact failure message.
    std::string outcome;  // "ok" or the error text
    // Filled by ScriptedStream as the client writes, so it holds every command in the order it was
    // sent.
    std::string sent;
};

const core::Auth kAuth{"user", "pass"};
// Two recipients, so a successful dialogue needs one MAIL reply and two RCPT replies before DATA.
const Envelope kEnvelope{"a@x.org", {"b@y.org", "c@y.org"}};

// tls_active false means the connection starts in plain text and the dialogue must upgrade it with
// STARTTLS before logging in.
Transcript run(const std::vector<std::string>& server, bool tls_active, const Envelope& env = kEnvelope,
        std::string_view message = "Subject: t\r\n\r\nhi\r\n", const core::Auth& auth = kAuth) {
    Transcript r;
    // The server lines are consumed in order, one reply at a time, and the stream has nothing more
    // to give once the list is used up.
    ScriptedStream io(lines(server), &r.sent);
    core::Net net;
    auto st = smtp_dialogue(net, io, "mail.example.org", tls_active, auth, env, message);
    r.outcome = st ? "ok" : st.error();
    return r;
}

// The end of a successful dialogue after the login.
std::vector<std::string> after_login(std::vector<std::string> head) {
    // Six replies, in this order: MAIL, one RCPT for each of kEnvelope's two recipients, 354 for
    // DATA, acceptance of the body, and 221 for QUIT.
    for (const char* l : {"250 2.1.0 sender ok", "250 2.1.5 rcpt ok", "250 2.1.5 rcpt ok", "354 go ahead",
                          "250 2.0.0 queued", "221 bye"})
        head.push_back(l);
    return head;
}

}  // namespace

// The capabilities seen before the handshake must be dropped and read again from the second EHLO.
TEST(SmtpDialogue, StartTlsForgetsWhatCameBeforeTheHandshake) {
    // Before TLS the server claims PLAIN; after it only LOGIN: LOGIN must be used.
    Transcript r = run(after_login({"220 mail.example.org ESMTP", "250-mail.example.org", "250-STARTTLS",
                             "250 AUTH PLAIN", "220 2.0.0 ready", "250-mail.example.org", "250-8BITMIME",
                             "250 AUTH LOGIN", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 2.7.0 ok"}),
                false);
    EXPECT_EQ(r.outcome, "ok");
    // The marker between STARTTLS and the second EHLO shows where the handshake took place. After
    // AUTH LOGIN, the user name and then the password are each sent base64-encoded on their own
    // line, one per 334 prompt.
    EXPECT_EQ(r.sent,
              "EHLO [127.0.0.1]\r\n"
              "STARTTLS\r\n"
              "<STARTTLS>"
              "EHLO [127.0.0.1]\r\n"
              "AUTH LOGIN\r\n"
              "dXNlcg==\r\n"
              "cGFzcw==\r\n"
              "MAIL FROM:<a@x.org>\r\n"
              "RCPT TO:<b@y.org>\r\n"
              "RCPT TO:<c@y.org>\r\n"
              "DATA\r\n"
              "Subject: t\r\n\r\nhi\r\n.\r\n"
              "QUIT\r\n");
}

TEST(SmtpDialogue, ImplicitTlsPrefersPlain) {
    Transcript r = run(after_login({"220-mail.example.org ESMTP", "220 second line", "250-mail.example.org",
                             "250-auth login plain", "250 SIZE 1000", "235 ok"}),
                true, kEnvelope, "x", {"", ""});
    EXPECT_EQ(r.outcome, "ok");
    EXPECT_TRUE(r.sent.starts_with("EHLO [127.0.0.1]\r\nAUTH PLAIN AAA=\r\nMAIL FROM:<a@x.org>\r\n")) << r.sent;
    // The body "x" has no line break of its own, so CRLF is added before the terminating dot.
    EXPECT_TRUE(r.sent.ends_with("DATA\r\nx\r\n.\r\nQUIT\r\n")) << r.sent;
}

TEST(SmtpDialogue, RefusalsGiveKindCodeAndServerText) {
    // quit records whether the client still sends QUIT after the failure.
    struct Case { std::vector<std::string> server; bool tls; std::string want; bool quit; };
    const std::vector<std::string> tls_auth = {"220 hi", "250-x", "250 AUTH PLAIN LOGIN"};
    // Prefixes the tail with a greeting and an EHLO that offers PLAIN and LOGIN, so each case's
    // tail starts at the AUTH reply.
    auto with = [&](std::vector<std::string> tail) {
        auto v = tls_auth;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // Error kinds follow the reply code: 4xx is transient, 5xx is permanent. Lines of a multi-line
    // reply are joined with a space, and a bare "421" has no text after the code. A 250 where DATA
    // needs 354 is a response error. Only the case where the server stops mid-reply skips QUIT.
    const Case cases[] = {
        {{"220 hi", "250-x", "250 AUTH PLAIN"}, false, "internal client error: STARTTLS is not supported on this server", true},
        {{"220 hi", "250-x", "250-STARTTLS", "250 AUTH PLAIN", "220 go", "250 x"}, false,
         "internal client error: No compatible authentication mechanism was found", true},
        {{"220 hi", "250-x", "250 AUTH CRAM-MD5 XOAUTH2"}, true,
         "internal client error: No compatible authentication mechanism was found", true},
        {with({"535 5.7.8 Authentication credentials invalid"}), true,
         "permanent error (535): 5.7.8 Authentication credentials invalid", true},
        {with({"235 ok", "250 ok", "550-5.1.1 <b@y.org>: unknown", "550 5.1.1 try another"}), true,
         "permanent error (550): 5.1.1 <b@y.org>: unknown 5.1.1 try another", true},
        {with({"235 ok", "250 ok", "451 4.3.0 try again later"}), true, "transient error (451): 4.3.0 try again later", true},
        {with({"235 ok", "421"}), true, "transient error (421)", true},
        {{"554 5.3.2 go away"}, true, "permanent error (554): 5.3.2 go away", true},
        {with({"235 ok", "250 ok", "250 ok", "250 ok", "250 not what DATA expects"}), true,
         "response error: unexpected reply 250 not what DATA expects", true},
        {{"hello there"}, true, "response error: invalid reply: hello there", true},
        {{"220-hi", "250 mixed codes"}, true, "response error: reply codes differ within one reply", true},
        {{"220 hi", "250-x"}, true, "network error: Connection Lost", false},
        {{"220 hi", std::string(5000, '2')}, true, "response error: reply line too long", true},
    };
    for (const auto& c : cases) {
        Transcript r = run(c.server, c.tls);
        EXPECT_EQ(r.outcome, c.want);
        // Every refusal except the lost connection still ends the session politely with QUIT.
        EXPECT_EQ(r.sent.ends_with("QUIT\r\n"), c.quit) << c.want << "\n" << r.sent;
        // None of these dialogues gets as far as sending the message body.
        EXPECT_EQ(r.sent.find("DATA\r\nSubject"), std::string::npos) << c.want;
    }
}

// A non-ASCII sender or recipient needs SMTPUTF8, and a non-ASCII body needs 8BITMIME. When both
// are used, MAIL FROM carries BODY=8BITMIME before SMTPUTF8. Neither is added for pure ASCII, even
// when the server offers it.
TEST(SmtpDialogue, NonAsciiNeedsTheServersExtensions) {
    struct Case { std::string caps; Envelope env; std::string message; std::string want; };
    const Envelope utf8{"jörg@müller.de", {"b@y.org"}};
    const Envelope ascii{"a@x.org", {"b@y.org"}};
    const Envelope utf8_rcpt{"a@x.org", {"zoë@y.org"}};
    const Case cases[] = {
        {"250 AUTH PLAIN", utf8, "x", "internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8"},
        {"250 AUTH PLAIN", utf8_rcpt, "x", "internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8"},
        {"250 AUTH PLAIN", ascii, "Gr\xC3\xBC\xC3\x9F" "e", "internal client error: Message contains non-ascii chars but server does not support 8BITMIME"},
        {"250-SMTPUTF8\r\n250 AUTH PLAIN", utf8, "x", "MAIL FROM:<jörg@müller.de> SMTPUTF8\r\n"},
        {"250-8BITMIME\r\n250 AUTH PLAIN", ascii, "\xC3\xBC", "MAIL FROM:<a@x.org> BODY=8BITMIME\r\n"},
        {"250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN", utf8, "\xC3\xBC", "MAIL FROM:<jörg@müller.de> BODY=8BITMIME SMTPUTF8\r\n"},
        {"250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN", ascii, "plain", "MAIL FROM:<a@x.org>\r\n"},
    };
    for (const auto& c : cases) {
        // c.caps is spliced in as the last EHLO line, and it may itself contain several
        // CRLF-joined lines. Each envelope has one recipient, so only one RCPT reply follows MAIL.
        std::vector<std::string> server = {"220 hi", "250-x", c.caps, "235 ok", "250 ok", "250 ok", "354 go", "250 ok", "221 bye"};
        Transcript r = run(server, true, c.env, c.message);
        // A want that starts with MAIL is the expected command line of a success; any other want
        // is an error text.
        if (c.want.starts_with("MAIL")) {
            EXPECT_EQ(r.outcome, "ok");
            // The leading CRLF makes the match start at the beginning of a line.
            EXPECT_NE(r.sent.find("\r\n" + c.want), std::string::npos) << r.sent;
        } else {
            EXPECT_EQ(r.outcome, c.want);
            // The refusal comes from the capability check, before any MAIL command is written.
            EXPECT_EQ(r.sent.find("MAIL"), std::string::npos);
        }
    }
}

// Any line of the body that starts with a dot gets one more dot, and a body without a final CRLF
// gets one before the terminating dot. In ".start\r\nmid\r\n..two\r\nend", "..two" becomes
// "...two" and "end" becomes "end\r\n.\r\n".
TEST(SmtpDialogue, DotsAtLineStartsAreDoubled) {
    struct Case { std::string message, wire; };
    const Case cases[] = {
        {".start\r\nmid\r\n..two\r\nend", "..start\r\nmid\r\n...two\r\nend\r\n.\r\n"},
        {"a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"no dots . here\r\n", "no dots . here\r\n.\r\n"},
        {std::string(300000, 'x') + "\r\n.y", std::string(300000, 'x') + "\r\n..y\r\n.\r\n"},
    };
    for (const auto& c : cases) {
        // Three 250 replies follow the login because kEnvelope has two recipients: MAIL, RCPT and
        // RCPT.
        Transcript r = run({"220 hi", "250-x", "250 AUTH PLAIN", "235 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 ok", "221 bye"},
                    true, kEnvelope, c.message);
        ASSERT_EQ(r.outcome, "ok");
        // Adding 6 skips the six characters of "DATA\r\n", so at points to the first byte of the
        // body.
        std::size_t at = r.sent.find("DATA\r\n") + 6;
        // The last 6 bytes are "QUIT\r\n", so they are cut to leave only the body and its
        // terminator.
        EXPECT_EQ(r.sent.substr(at, r.sent.size() - at - 6), c.wire);
    }
}

// Keywords match in any case, both "AUTH=" and "AUTH " forms are read, and mechanisms come out
// upper-cased. "AUTH=LOGIN" yields LOGIN, and "AUTH PLAIN LOGIN" then adds only PLAIN.
TEST(SmtpDialogue, EhloKeywordsAreReadCaseBlind) {
    Reply r{250, {"mail.example.org greets you", "starttls", "8bitmime", "SmtpUtf8", "AUTH=LOGIN", "AUTH PLAIN LOGIN",
                  "SIZE 35882577"}};
    Capabilities c = parse_ehlo(r);
    EXPECT_TRUE(c.starttls);
    EXPECT_TRUE(c.eight_bit_mime);
    EXPECT_TRUE(c.smtputf8);
    EXPECT_EQ(c.auth, (std::vector<std::string>{"LOGIN", "PLAIN"}));
    // Each mechanism once, in the order of its first mention over all lines.
    EXPECT_EQ(parse_ehlo(Reply{250, {"x", "AUTH xoauth2 Plain", "AUTH  PLAIN LOGIN XOAUTH2", "AUTH=login CRAM-MD5"}}).auth,
              (std::vector<std::string>{"XOAUTH2", "PLAIN", "LOGIN", "CRAM-MD5"}));
    // The greeting line is never a keyword.
    EXPECT_FALSE(parse_ehlo(Reply{250, {"STARTTLS"}}).starttls);
}
