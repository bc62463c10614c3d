// The SMTP client against aiosmtpd on loopback (STARTTLS and implicit TLS, PLAIN and LOGIN), and
// against a scripted server for what aiosmtpd will not do (bytes injected after the STARTTLS
// reply, a stalled server).

#include <gtest/gtest.h>

#include "core/net/trust_roots.h"
#include "core/smtp_session.h"
#include "tests/integration/smtp_peer.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using core::smtp::Envelope;
using core::smtp::smtp_send;
using testing_support::FakeServer;
using testing_support::loopback_net;

// Real servers on a machine busy with the whole suite can be slow: give them the time-out the
// IMAP tests against Dovecot use, not the short one meant for scripted peers.
core::Net peer_net() { return testing_support::loopback_net(testing_support::scaled(std::chrono::seconds(20))); }

// secure true means implicit TLS from the first byte; false means a plain start that has to be
// upgraded with STARTTLS, as the failing STARTTLS-with-true case below shows.
core::HostPort server(const std::string& variant, bool secure) {
    return {"localhost", smtp_peer::port(variant), secure};
}

// stall_handshake is set only for the last time-out case, where the TLS handshake itself has to
// hang.
FakeServer::Options options(bool tls, bool stall_handshake = false) {
    FakeServer::Options o;
    o.tls = tls;
    o.stall_handshake = stall_handshake;
    return o;
}

// Turns a Status into "ok" or its error text, so a single EXPECT_EQ checks success and exact error
// messages alike.
std::string outcome(const core::Status& st) { return st ? "ok" : st.error(); }

}  // namespace

TEST(SmtpSend, DeliversOverStartTlsAndImplicitTls) {
    struct Case { std::string variant; bool secure; };
    // Each case sends to fresh recipients and must be recorded under its own variant name by the
    // peer.
    const Case cases[] = {{"STARTTLS", false}, {"IMPLICIT", true}, {"LOGIN_ONLY", true}};
    for (const auto& c : cases) {
        std::string to = smtp_peer::unique_rcpt("plain"), cc = smtp_peer::unique_rcpt("copy");
        // Lines that start with a dot and a lone "." line must be dot-stuffed on the wire, and the
        // message has no final CRLF.
        std::string message = "Subject: hi\r\n\r\n.starts with a dot\r\n..two\r\n.\r\nend";
        Envelope env{"tavimo@example.org", {to, cc}};
        ASSERT_EQ(outcome(smtp_send(peer_net(), server(c.variant, c.secure), smtp_peer::login(), env, message)), "ok")
            << c.variant;
        auto got = smtp_peer::received_by(to);
        ASSERT_EQ(got.size(), 1u) << c.variant;
        EXPECT_EQ(got[0].variant, c.variant);
        EXPECT_EQ(got[0].login, "tavimo@example.org");
        EXPECT_EQ(got[0].mail_from, "tavimo@example.org");
        EXPECT_EQ(got[0].rcpt_tos, (std::vector<std::string>{to, cc}));
        EXPECT_TRUE(got[0].mail_options.empty());
        // The peer unstuffs the dots, so the content equals the message plus the CRLF the client
        // adds to end the data.
        EXPECT_EQ(got[0].content, message + "\r\n");
    }
}

TEST(SmtpSend, NonAsciiEnvelopeAndBodyUseTheExtensions) {
    // Prefixing a unique recipient keeps it unique while giving it a non-ASCII local part.
    std::string to = "zoë-" + smtp_peer::unique_rcpt("utf8");
    std::string message = "Subject: x\r\n\r\nGrüße\r\n";
    Envelope env{"jörg@müller.de", {to}};
    ASSERT_EQ(outcome(smtp_send(peer_net(), server("IMPLICIT", true), smtp_peer::login(), env, message)), "ok");
    auto got = smtp_peer::received_by(to);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mail_from, "jörg@müller.de");
    // A non-ASCII envelope and an 8-bit body make the client add both MAIL parameters, in this
    // order.
    EXPECT_EQ(got[0].mail_options, (std::vector<std::string>{"BODY=8BITMIME", "SMTPUTF8"}));
    EXPECT_EQ(got[0].content, message);

    // Against a port without SMTPUTF8 the same envelope is refused by the client itself, with this
    // exact text.
    EXPECT_EQ(outcome(smtp_send(peer_net(), server("NO_SMTPUTF8", true), smtp_peer::login(), env, message)),
              "internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8");
}

TEST(SmtpSend, ServerRefusalsAndMissingFeatures) {
    core::Auth wrong{"tavimo@example.org", "wrong"};
    // A lambda so that every case gets its own unused recipient, and the check after each case
    // looks only at that case's mail.
    auto ok_env = [] { return Envelope{"tavimo@example.org", {smtp_peer::unique_rcpt("never")}}; };
    struct Case { core::HostPort where; core::Auth auth; Envelope env; std::string want; };
    // The 550 and 451 cases use fixed addresses the peer refuses, so both the error text and the
    // absence of stored mail are checked for them.
    const Case cases[] = {
        {server("STARTTLS", false), wrong, ok_env(), "permanent error (535): 5.7.8 Authentication credentials invalid"},
        {server("IMPLICIT", true), wrong, ok_env(), "permanent error (535): 5.7.8 Authentication credentials invalid"},
        {server("IMPLICIT", true), smtp_peer::login(),
         {"tavimo@example.org", {"refused@example.org"}},
         "permanent error (550): 5.1.1 <refused@example.org>: Recipient address rejected"},
        {server("STARTTLS", false), smtp_peer::login(),
         {"tavimo@example.org", {"busy@example.org"}}, "transient error (451): 4.3.0 Try again later"},
        {server("NO_STARTTLS", false), smtp_peer::login(), ok_env(),
         "internal client error: STARTTLS is not supported on this server"},
        {server("NO_AUTH", true), smtp_peer::login(), ok_env(),
         "internal client error: No compatible authentication mechanism was found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(smtp_send(peer_net(), c.where, c.auth, c.env, "Subject: x\r\n\r\nx\r\n")), c.want);
        // No refusal or missing feature may leave any stored message for the first recipient.
        EXPECT_TRUE(smtp_peer::received_by(c.env.to[0]).empty()) << c.want;
    }
}

TEST(SmtpSend, ForeignRootAndWrongModeFailBeforeTheLogin) {
    core::Net foreign = peer_net();
    // Trusting only a foreign CA makes verification of the fixture's certificate fail in both TLS
    // modes, before any login is sent.
    foreign.anchors = *core::net::TrustAnchors::from_pem(
        testing_support::read_file(testing_support::testenv() / "ca" / "foreign-ca.crt"));
    Envelope env{"tavimo@example.org", {smtp_peer::unique_rcpt("foreign")}};
    const std::string untrusted = "tls error: IO error: certificate verify failed (unable to get local issuer certificate)";
    EXPECT_EQ(outcome(smtp_send(foreign, server("IMPLICIT", true), smtp_peer::login(), env, "x")), untrusted);
    EXPECT_EQ(outcome(smtp_send(foreign, server("STARTTLS", false), smtp_peer::login(), env, "x")), untrusted);
    // Implicit TLS against a server that speaks plain SMTP first: the handshake cannot succeed.
    EXPECT_TRUE(outcome(smtp_send(peer_net(), server("STARTTLS", true), smtp_peer::login(), env, "x"))
                    .starts_with("tls error: "));
    // None of the three TLS failures may deliver anything.
    EXPECT_TRUE(smtp_peer::received_by(env.to[0]).empty());
}

TEST(SmtpSend, ConnectFailureIsAConnectionError) {
    // A refused connect has to surface as a connection error with the OS error number.
    core::HostPort nowhere{"127.0.0.1", 1, false};  // nothing listens on port 1
    EXPECT_EQ(outcome(smtp_send(peer_net(), nowhere, smtp_peer::login(), {"a@b.c", {"d@e.f"}}, "x")),
              "Connection error: Connection refused (os error 111)");
}

TEST(SmtpSend, ControlCharactersNeverReachTheWire) {
    // A server that would accept anything: nothing may be sent to it at all.
    FakeServer fake(options(true), {});
    // The fake server speaks TLS and has an empty script, so each case must be rejected by the
    // client before anything is written.
    core::HostPort where{"localhost", fake.port(), true};
    struct Case { core::Auth auth; Envelope env; std::string want; };
    // CRLF in the login, a NUL kept in the password by the length-3 string, CRLF in the sender and
    // LF in a second recipient must all be refused with these texts.
    const Case cases[] = {
        {{"user\r\nMAIL FROM:<x@y>", "p"}, {"a@b.c", {"d@e.f"}}, "internal client error: Login contains CR, LF or NUL"},
        {{"user", std::string("p\0w", 3)}, {"a@b.c", {"d@e.f"}}, "internal client error: Login contains CR, LF or NUL"},
        {{"user", "p"}, {"a@b.c>\r\nRCPT TO:<evil@x", {"d@e.f"}},
         "internal client error: Envelope address contains CR, LF or NUL"},
        {{"user", "p"}, {"a@b.c", {"d@e.f", "x\n@y"}}, "internal client error: Envelope address contains CR, LF or NUL"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(smtp_send(peer_net(), where, c.auth, c.env, "x")), c.want);
}

TEST(SmtpSend, BytesInjectedBeforeTheHandshakeAreDropped) {
    // The plain-text "250 AUTH PLAIN" after the 220 would be taken as the EHLO answer by a client
    // that kept its buffer; the real answer after the handshake offers LOGIN only.
    FakeServer fake(options(false),
                    {{"S:220 fake ESMTP", "C", "S:250-fake", "S:250 STARTTLS", "C",
                      "R:220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n", "T", "C", "S:250-fake", "S:250 AUTH LOGIN",
                      "C", "S:334 VXNlcm5hbWU6", "C", "S:334 UGFzc3dvcmQ6", "C", "S:235 ok", "C", "S:250 ok", "C",
                      "S:250 ok", "C", "S:354 go", "C", "C", "C", "C", "S:250 queued", "C", "S:221 bye", "W"}});
    // The connection starts in plain text, so the client has to go through STARTTLS to reach the
    // scripted TLS part.
    core::HostPort where{"localhost", fake.port(), false};
    ASSERT_EQ(outcome(smtp_send(peer_net(), where, {"u", "p"}, {"a@b.c", {"d@e.f"}}, "Subject: s\r\n\r\nbody\r\n")),
              "ok");
    // The second EHLO and the choice of AUTH LOGIN show that the client used the answer after the
    // handshake, not the injected plain-text lines.
    EXPECT_EQ(fake.lines(0), (std::vector<std::string>{"EHLO [127.0.0.1]", "STARTTLS", "EHLO [127.0.0.1]", "AUTH LOGIN",
                                                       "dQ==", "cA==", "MAIL FROM:<a@b.c>", "RCPT TO:<d@e.f>", "DATA",
                                                       "Subject: s", "", "body", ".", "QUIT"}));
}

TEST(SmtpSend, StalledServersEndInTheTimeOut) {
    // A 300 ms time-out against pauses of 1500 ms, so every stall has to end in the client's
    // time-out.
    core::Net quick = loopback_net(300ms);
    struct Case { FakeServer::Options options; FakeServer::Script script; bool secure; std::string want; };
    // The cases stall after a plain greeting, after the TLS handshake, and during the handshake,
    // and each one maps to its own error text.
    const Case cases[] = {
        {options(false), {"S:220 hi", "C", "P:1500"}, false, "network error: Resource temporarily unavailable (os error 11)"},
        {options(true), {"P:1500"}, true, "network error: Resource temporarily unavailable (os error 11)"},
        {options(true, true), {}, true, "tls error: WouldBlock hit during handshake"},
    };
    for (const auto& c : cases) {
        FakeServer fake(c.options, {c.script});
        auto start = std::chrono::steady_clock::now();
        core::HostPort where{"localhost", fake.port(), c.secure};
        EXPECT_EQ(outcome(smtp_send(quick, where, {"u", "p"}, {"a@b.c", {"d@e.f"}}, "x")), c.want);
        // The scaled 2 s bound keeps a stalled server from holding the test much beyond the
        // client's time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, testing_support::scaled(2s));
    }
}
