// TCP and TLS streams against scripted servers on loopback: trust, host checks, time-outs, closed
// peers, line framing and the STARTTLS upgrade.

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/net/connect.h"
#include "core/net/trust_roots.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using core::net::connect_plain;
using core::net::connect_tls;
using core::net::TrustAnchors;
using testing_support::FakeServer;
using testing_support::loopback_net;
using testing_support::testenv;

// Path of a certificate or key in the test environment's ca folder.
std::string ca_file(const std::string& name) { return (testenv() / "ca" / name).string(); }

TEST(TrustAnchors, ReadsEveryCertificateOfAPemTextAndRefusesGarbage) {
    // The test CA's PEM holds exactly one certificate.
    auto one = TrustAnchors::from_pem(testing_support::test_ca_pem());
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ((*one)->size(), 1u);
    // Two PEM texts joined give both certificates.
    auto two = TrustAnchors::from_pem(testing_support::test_ca_pem() +
                                      testing_support::read_file(ca_file("foreign-ca.crt")));
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ((*two)->size(), 2u);
    EXPECT_EQ(TrustAnchors::from_pem("just text").error(), "keine Zertifikate im PEM-Text");
    // A certificate block whose content does not parse is refused, not skipped.
    EXPECT_FALSE(TrustAnchors::from_pem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
    // The builtin roots are a full set, checked here only by their count.
    EXPECT_GT(TrustAnchors::builtin()->size(), 100u);
}

TEST(ConnectTls, TalksToATrustedServerByNameAndByAddress) {
    // Once by name and once by address, so that the certificate must verify for both forms.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        FakeServer server({}, {{"S:* OK ready", "C", "S:a1 OK done", "W"}});
        auto s = connect_tls(loopback_net(), host, server.port(), 5s);
        ASSERT_TRUE(s) << host << ": " << s.error();
        EXPECT_EQ((*s)->read_line(100).value_or("?"), "* OK ready");
        ASSERT_TRUE((*s)->write("a1 NOOP\r\n"));
        EXPECT_EQ((*s)->read_line(100).value_or("?"), "a1 OK done");
        // Drops the stream before the server's received lines are checked.
        s->reset();
        EXPECT_EQ(server.lines(0), std::vector<std::string>{"a1 NOOP"});
    }
}

TEST(ConnectTls, RefusesServersOutsideTheGivenAnchorsOrWithAnotherName) {
    // The builtin roots must refuse the test server even when the system's store trusts its CA.
    setenv("SSL_CERT_FILE", ca_file("ca.crt").c_str(), 1);
    setenv("SSL_CERT_DIR", (testenv() / "ca").c_str(), 1);
    core::Net builtin = loopback_net();
    // Only the builtin roots, which do not include the test CA.
    builtin.anchors = TrustAnchors::builtin();
    core::Net foreign = loopback_net();
    foreign.anchors = *TrustAnchors::from_pem(testing_support::read_file(ca_file("foreign-ca.crt")));
    core::Net none = loopback_net();
    // A Net with no anchors at all must refuse rather than fall back to any store.
    none.anchors.reset();
    struct Case {
        const char* what;
        const core::Net& net;
        std::string cert;
        const char* host;
        std::string want;
    };
    // "other" is a certificate for another name, used to trigger both the name and the address
    // mismatch.
    const Case cases[] = {
        {"builtin roots", builtin, "server", "localhost",
         "IO error: certificate verify failed (unable to get local issuer certificate)"},
        {"foreign CA", foreign, "server", "localhost",
         "IO error: certificate verify failed (unable to get local issuer certificate)"},
        {"wrong name", loopback_net(), "other", "localhost", "IO error: certificate verify failed (hostname mismatch)"},
        {"wrong address", loopback_net(), "other", "127.0.0.1",
         "IO error: certificate verify failed (IP address mismatch)"},
        {"no anchors", none, "server", "localhost", "IO error: no trust anchors configured"},
    };
    for (const Case& c : cases) {
        FakeServer::Options o;
        o.cert_file = ca_file(c.cert + ".crt");
        o.key_file = ca_file(c.cert + ".key");
        // The greeting is never read because each handshake must fail first.
        FakeServer server(o, {{"S:* OK should never be read", "W"}});
        auto s = connect_tls(c.net, c.host, server.port(), 5s);
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error(), c.want) << c.what;
    }
    // Cleared so that later tests do not see the test CA through the system store.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

TEST(ConnectTls, StalledHandshakeIsWouldBlockAndSilenceIsTheSystemTimeout) {
    FakeServer::Options stall;
    stall.stall_handshake = true;
    {
        FakeServer server(stall, {{}});
        // The same 300 ms time-out bounds the handshake, which the server stalls.
        auto s = connect_tls(loopback_net(), "localhost", server.port(), 300ms);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "WouldBlock hit during handshake");
    }
    // The server sends a line without its end and then waits, so read_line can only time out.
    FakeServer server({}, {{"R:* OK partial", "W"}});
    auto s = connect_tls(loopback_net(), "localhost", server.port(), 300ms);
    ASSERT_TRUE(s) << s.error();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ((*s)->read_line(100).error(), "Resource temporarily unavailable (os error 11)");
    // 250 ms rather than 300 ms leaves room for clock slack, while still proving the read waited.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
}

TEST(ConnectTls, PeerClosingIsConnectionLost) {
    struct Case {
        FakeServer::Script script;
        bool exact;  // read_exact(10) instead of read_line
    };
    const Case cases[] = {
        {{"X"}, false},                  // nothing at all
        {{"R:* OK no line end", "X"}, false},
        {{"R:12345", "X"}, true},        // a literal cut short
    };
    for (const Case& c : cases) {
        FakeServer server({}, {c.script});
        auto s = connect_tls(loopback_net(), "localhost", server.port(), 5s);
        ASSERT_TRUE(s) << s.error();
        // The third case reads 10 exact bytes, of which only 5 arrive before the close.
        auto got = c.exact ? (*s)->read_exact(10) : (*s)->read_line(100);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "Connection Lost");
    }
}

TEST(ConnectTls, WritingToAClosedPeerFailsWithATextNotASignal) {
    FakeServer server({}, {{"X"}});
    auto s = connect_tls(loopback_net(), "localhost", server.port(), 5s);
    ASSERT_TRUE(s) << s.error();
    // Waits until the server has finished, so the writes below go to a closed peer.
    server.received();  // the server has closed
    const std::string chunk(1 << 20, 'x');
    core::Status st;
    // Up to 50 writes of 1 MiB each, stopping at the first failure, since the socket buffers
    // accept the first chunks.
    for (int i = 0; i < 50 && st; ++i) st = (*s)->write(chunk);
    ASSERT_FALSE(st);
    // Which error appears depends on timing; either is a text, and SIGPIPE does not end the
    // process.
    EXPECT_TRUE(st.error() == "Broken pipe (os error 32)" || st.error() == "Connection reset by peer (os error 104)")
        << st.error();
}

TEST(LineStream, FramesLinesAndExactReadsAcrossTheBuffer) {
    const std::string big(100'000, 'b');
    // A single send mixes CRLF and bare LF ends, a 100,000-byte run, and a 300-byte line for the
    // cap test.
    FakeServer server({}, {{"R:one\r\ntwo\nthree\r\n" + big + "tail\r\n" + std::string(300, 'L') + "\r\nafter\r\n", "W"}});
    auto s = connect_tls(loopback_net(), "localhost", server.port(), 5s);
    ASSERT_TRUE(s) << s.error();
    auto& io = **s;
    EXPECT_EQ(io.read_line(10).value_or("?"), "one");
    EXPECT_EQ(io.read_line(10).value_or("?"), "two");    // a bare LF ends a line too
    // "three" is 5 characters, so the cap of 5 holds because its CR is not counted.
    EXPECT_EQ(io.read_line(5).value_or("?"), "three");   // the CR does not count against the cap
    // The exact read spans more than the buffer holds and continues after the lines already
    // framed.
    EXPECT_EQ(io.read_exact(big.size()).value_or("?"), big);
    EXPECT_EQ(io.read_line(10).value_or("?"), "tail");
    // 300 characters exceed the cap of 299.
    EXPECT_EQ(io.read_line(299).error(), "line too long");
}

TEST(ConnectTcp, RefusedPortGivesTheSystemText) {
    // Binding to port 0 takes a free port from the system; closing the socket leaves that port
    // with no listener.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);  // nobody listens there now
    auto s = connect_tls(loopback_net(), "127.0.0.1", ntohs(a.sin_port), 5s);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Connection refused (os error 111)");
}

TEST(ConnectTcp, ConnectIsBoundedWhenTheServerNeverAccepts) {
    // A listener whose accept queue is full drops further SYNs: the connect would hang for the
    // system's default without our limit.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    // Four non-blocking connects fill the accept queue without waiting on it.
    for (int i = 0; i < 4; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    core::Net net = loopback_net();
    // The connect time-out is set apart from the 5 s I/O time-out passed below, and it is the one
    // that must end the attempt.
    net.connect_timeout = 300ms;
    auto t0 = std::chrono::steady_clock::now();
    auto s = connect_plain(net, "127.0.0.1", ntohs(a.sin_port), 5s);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Connection timed out (os error 110)");
    // Scaled so that slow test machines do not fail the bound.
    EXPECT_LT(took, testing_support::scaled(3s));
    for (int c : fillers) ::close(c);
    ::close(fd);
}

TEST(ConnectPlain, StartTlsDropsBufferedBytesAndUpgradesInPlace) {
    FakeServer::Options plain;
    plain.tls = false;
    // "220 ready" and "injected" arrive in one send, so "injected" is already buffered when
    // STARTTLS begins.
    FakeServer server(plain, {{"R:220 ready\r\ninjected\r\n", "C", "T", "C", "S:250 secure", "W"}});
    auto s = connect_plain(loopback_net(), "localhost", server.port(), 5s);
    ASSERT_TRUE(s) << s.error();
    auto& io = **s;
    EXPECT_EQ(io.read_line(100).value_or("?"), "220 ready");
    ASSERT_TRUE(io.write("STARTTLS\r\n"));
    // The upgrade must drop the buffered "injected" line; otherwise the next read would return it
    // instead of the reply sent over TLS.
    ASSERT_TRUE(io.start_tls(loopback_net(), "localhost"));
    ASSERT_TRUE(io.write("EHLO me\r\n"));
    EXPECT_EQ(io.read_line(100).value_or("?"), "250 secure");
    s->reset();
    // The server received only the two commands, the second one over TLS.
    EXPECT_EQ(server.lines(0), (std::vector<std::string>{"STARTTLS", "EHLO me"}));
}

}  // namespace
