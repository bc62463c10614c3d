// The POP3 client over real TLS against scripted servers: the faults Dovecot will not produce
// (negative replies at each step, a close inside a message, a silent server, an endless line).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/pop3.h"
#include "core/pop3_store.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using namespace core::pop3;
using testing_support::FakeServer;
using testing_support::loopback_net;
using testing_support::TempDir;
using Script = FakeServer::Script;

// Builds the account every fake-server test connects with: POP3 over TLS at localhost on the fake
// server's port, USER "anna" and PASS "geheim" (the client lines the tests expect), and an IMAP
// entry at the reserved .invalid name.
core::Account account_at(std::uint16_t port, bool leave_on_server = false) {
    core::Account a;
    a.id = "fake";
    a.protocol = "pop3";
    a.imap = {"imap.invalid", 993, true};
    a.pop3 = core::HostPort{"localhost", port, true};
    a.auth = {"anna", "geheim"};
    // With the default false the sync tests expect a DELE after each RETR.
    a.pop3LeaveOnServer = leave_on_server;
    return a;
}

// One fixed key stores and reads back, so the checks after a sync can open what pop3_sync wrote
// into the temp directory.
core::StoreKey test_key() {
    core::StoreKey k;
    k.fill(5);
    return k;
}

// Greeting, USER and PASS accepted.
Script with_login(Script rest) {
    // The greeting, then two client lines (USER, then PASS), each answered +OK; each "C" lines up
    // with one entry in the client lines the tests compare against server.lines.
    Script s{"S:+OK ready", "C", "S:+OK", "C", "S:+OK logged in"};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// STAT, UIDL and LIST answered for (UID, size) pairs numbered in order from 1.
Script listed(const std::vector<std::pair<std::string, std::size_t>>& msgs, Script rest) {
    // STAT answers with the message count and a size of 0, then UIDL gets +OK; for {{"u1", 5}} the
    // whole block is "C", "S:+OK 1 0", "C", "S:+OK", "S:1 u1", "S:.", "C", "S:+OK", "S:1 5",
    // "S:.".
    Script s{"C", "S:+OK " + std::to_string(msgs.size()) + " 0", "C", "S:+OK"};
    for (std::size_t i = 0; i < msgs.size(); ++i) s.push_back("S:" + std::to_string(i + 1) + " " + msgs[i].first);
    // The dot ends the UIDL listing; the next "C" is LIST and its +OK header.
    s.insert(s.end(), {"S:.", "C", "S:+OK"});
    for (std::size_t i = 0; i < msgs.size(); ++i)
        s.push_back("S:" + std::to_string(i + 1) + " " + std::to_string(msgs[i].second));
    s.push_back("S:.");
    // The caller's steps follow the LIST listing, so they start at the first RETR.
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// Each case ends with the server's -ERR at one step; the client must report that reply and send
// nothing after the refused command.
TEST(Pop3Server, NegativeReplyAtEachStepEndsTheOperationThere) {
    struct Case {
        std::string name;
        Script script;
        // pop3_test stops after STAT (see TestCountsAndQuits), so failures at UIDL, LIST and RETR
        // can only be reached through pop3_sync.
        bool sync;  // pop3_sync, else pop3_test
        // The reported error is "POP3: " followed by the server's reply line as sent, e.g. "-ERR
        // locked" becomes "POP3: -ERR locked".
        std::string error;
        std::vector<std::string> client_lines;
    };
    const Case cases[] = {
        {"greeting", {"S:-ERR too busy", "W"}, false, "POP3: -ERR too busy", {}},
        {"USER", {"S:+OK ready", "C", "S:-ERR unknown", "W"}, false, "POP3: -ERR unknown", {"USER anna"}},
        {"PASS", {"S:+OK ready", "C", "S:+OK", "C", "S:-ERR [AUTH] Authentication failed.", "W"}, true,
         "POP3: -ERR [AUTH] Authentication failed.", {"USER anna", "PASS geheim"}},
        {"STAT", with_login({"C", "S:-ERR locked", "W"}), false, "POP3: -ERR locked",
         {"USER anna", "PASS geheim", "STAT"}},
        {"UIDL", with_login({"C", "S:+OK 1 5", "C", "S:-ERR no UIDL", "W"}), true, "POP3: -ERR no UIDL",
         {"USER anna", "PASS geheim", "STAT", "UIDL"}},
        {"LIST", with_login({"C", "S:+OK 1 5", "C", "S:+OK", "S:1 u1", "S:.", "C", "S:-ERR no LIST", "W"}), true,
         "POP3: -ERR no LIST", {"USER anna", "PASS geheim", "STAT", "UIDL", "LIST"}},
        {"RETR", with_login(listed({{"u1", 5}}, {"C", "S:-ERR vanished", "W"})), true, "POP3: -ERR vanished",
         {"USER anna", "PASS geheim", "STAT", "UIDL", "LIST", "RETR 1"}},
    };
    // A fresh directory and server per case, so a message one case stored could not satisfy
    // another case's empty-store check.
    for (const auto& c : cases) {
        TempDir tmp;
        FakeServer server({}, {c.script});
        const core::Account a = account_at(server.port());
        std::string error = c.sync ? pop3_sync(loopback_net(), a, test_key(), tmp.path()).error()
                                   : pop3_test(loopback_net(), a).error();
        EXPECT_EQ(error, c.error) << c.name;
        // lines(0) is what the first connection received; no case lists a QUIT after the refused
        // command.
        EXPECT_EQ(server.lines(0), c.client_lines) << c.name;
        // Even the RETR case, which got past listing, must leave no stored UID.
        EXPECT_TRUE(stored_uids(test_key(), pop3_dir(tmp.path(), "fake")).empty()) << c.name;
    }
}

TEST(Pop3Server, TestCountsAndQuits) {
    // STAT "+OK 7 4711" gives a count of 7; the second number does not appear in Pop3TestResult.
    FakeServer server({}, {with_login({"C", "S:+OK 7 4711", "C", "S:+OK bye", "W"})});
    EXPECT_EQ(pop3_test(loopback_net(), account_at(server.port())), (Pop3TestResult{true, 7}));
    // pop3_test goes from STAT straight to QUIT and never asks for UIDL or LIST.
    EXPECT_EQ(server.lines(0), (std::vector<std::string>{"USER anna", "PASS geheim", "STAT", "QUIT"}));
}

// Every listed message is fetched before its DELE; the one stored here already (the same bytes)
// is deleted at the server without a second row.
TEST(Pop3Server, SyncStoresNewMessagesInListingOrder) {
    TempDir tmp;
    const auto dir = pop3_dir(tmp.path(), "fake");
    // u2 is stored beforehand with "two\r\n", the same bytes the server will return for RETR 2, so
    // the sync finds it already present.
    ASSERT_TRUE(store_downloaded_message(test_key(), dir, "u2", "two\r\n", "", "", ""));
    // The listing numbers u3, u2, u1 as 1, 2, 3; "S:..three" is a dot-stuffed line that must be
    // stored as ".three".
    FakeServer server({}, {with_login(listed({{"u3", 8}, {"u2", 5}, {"u1", 5}},
                                             {"C", "S:+OK", "S:..three", "S:.", "C", "S:+OK", "C", "S:+OK", "S:two",
                                              "S:.", "C", "S:+OK", "C", "S:+OK", "S:one", "S:.", "C", "S:+OK", "C",
                                              "S:+OK bye", "W"}))});
    // The count is 2: u3 and u1 are new, and u2 matches its stored copy.
    EXPECT_EQ(pop3_sync(loopback_net(), account_at(server.port()), test_key(), tmp.path()), 2u);
    // Every message, the already-stored u2 included, is fetched and then deleted, in listing
    // number order.
    EXPECT_EQ(server.lines(0), (std::vector<std::string>{"USER anna", "PASS geheim", "STAT", "UIDL", "LIST", "RETR 1",
                                                         "DELE 1", "RETR 2", "DELE 2", "RETR 3", "DELE 3", "QUIT"}));
    std::vector<std::string> copies;
    // The index holds u2 first because it was stored before the sync, then the two new ones in
    // listing order; the stored copy stays single.
    for (const auto& h : load_index(test_key(), dir).heads) copies.push_back(*read_local_message(test_key(), dir, h.num));
    EXPECT_EQ(copies, (std::vector<std::string>{"two\r\n", ".three\r\n", "one\r\n"}));
}

TEST(Pop3Server, CloseInsideAMessageLosesNothingAndTheNextSyncDuplicatesNothing) {
    TempDir tmp;
    // The second numbers are the sizes the LIST reply reports for u1 and u2.
    const std::vector<std::pair<std::string, std::size_t>> both = {{"u1", 23}, {"u2", 27}};
    // The first session ends with "X" after two lines of message 2, so the client gets no
    // terminating dot for it.
    FakeServer server({}, {
        with_login(listed(both, {"C", "S:+OK", "S:Subject: one", "S:", "S:first", "S:.", "C", "S:+OK marked", "C",
                                 "S:+OK", "S:Subject: two", "S:", "S:half of it", "X"})),
        // The server saw no QUIT, so nothing was deleted: it lists both again; u1 is fetched,
        // found to be the copy stored here, and deleted there.
        with_login(listed(both, {"C", "S:+OK", "S:Subject: one", "S:", "S:first", "S:.", "C", "S:+OK marked", "C",
                                 "S:+OK", "S:Subject: two", "S:", "S:all of it", "S:.", "C", "S:+OK marked", "C",
                                 "S:+OK bye", "W"})),
    });
    const core::Account a = account_at(server.port());
    // The first sync ends with kConnectionClosed but keeps u1, which it had fully received and
    // marked for deletion.
    EXPECT_EQ(pop3_sync(loopback_net(), a, test_key(), tmp.path()).error(), kConnectionClosed);
    // The second sync counts only u2 as new; u1 is fetched again, recognised as the stored copy,
    // and not stored a second time.
    EXPECT_EQ(pop3_sync(loopback_net(), a, test_key(), tmp.path()), 1u);
    // The first session received DELE 1 but no QUIT, which is why the second script lists both
    // messages again.
    EXPECT_EQ(server.lines(0), (std::vector<std::string>{"USER anna", "PASS geheim", "STAT", "UIDL", "LIST", "RETR 1",
                                                         "DELE 1", "RETR 2"}));
    EXPECT_EQ(server.lines(1), (std::vector<std::string>{"USER anna", "PASS geheim", "STAT", "UIDL", "LIST", "RETR 1",
                                                         "DELE 1", "RETR 2", "DELE 2", "QUIT"}));
    const auto dir = pop3_dir(tmp.path(), "fake");
    // Exactly two heads and newest first: the complete "two" from the second session, then "one".
    const auto heads = load_heads_newest_first(test_key(), dir);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].subject, "two");
    EXPECT_EQ(heads[1].subject, "one");
    // The stored message is the served lines joined with CRLF, the blank line between header and
    // body kept.
    EXPECT_EQ(read_local_message(test_key(), dir, heads[0].num), "Subject: two\r\n\r\nall of it\r\n");
}

TEST(Pop3Server, SilentServerTimesOutAtEachStage) {
    FakeServer::Options stalled;
    // stall_handshake keeps the server from completing TLS, which tests the stage before any POP3
    // line.
    stalled.stall_handshake = true;
    struct Case {
        std::string name;
        FakeServer::Options options;
        Script script;
        std::string error;
    };
    // Each stage reports the text of the error it hit; the two later stages share the socket read
    // error.
    const Case cases[] = {
        {"handshake", stalled, {}, "WouldBlock hit during handshake"},
        {"greeting", {}, {"W"}, "Resource temporarily unavailable (os error 11)"},
        {"inside a message", {}, with_login(listed({{"u1", 20}}, {"C", "S:+OK", "S:Subject: s", "W"})),
         "Resource temporarily unavailable (os error 11)"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        FakeServer server(c.options, {c.script});
        const auto started = std::chrono::steady_clock::now();
        // A 300 ms network timeout lets each stall fail quickly.
        EXPECT_EQ(pop3_sync(loopback_net(300ms), account_at(server.port()), test_key(), tmp.path()).error(), c.error)
            << c.name;
        // Finishing within scaled(5s) shows the timeout ends the wait instead of the client
        // blocking on a silent peer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, testing_support::scaled(5s)) << c.name;
        EXPECT_TRUE(stored_uids(test_key(), pop3_dir(tmp.path(), "fake")).empty()) << c.name;
    }
}

TEST(Pop3Server, EndlessLineIsCutAtTheCap) {
    struct Case {
        std::string name;
        Script script;
    };
    const Case cases[] = {
        {"greeting", {"R:+OK " + std::string(kMaxReplyLine + 10, 'x'), "W"}},
        {"message", with_login(listed({{"u1", 20}}, {"C", "S:+OK", "R:" + std::string(kMaxMessageLine + 10, 'y'), "W"}))},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        FakeServer server({}, {c.script});
        // Both caps report the same "line too long" text.
        EXPECT_EQ(pop3_sync(loopback_net(), account_at(server.port()), test_key(), tmp.path()).error(),
                  "line too long")
            << c.name;
    }
}

TEST(Pop3Server, WithoutPop3SettingsTheImapHostIsAskedOnPort995) {
    // A plain listener on loopback port 995; when bind or listen fails, for example because the
    // port is taken or reserved, the test skips instead of failing.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(995);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        GTEST_SKIP() << "port 995 is not available here";
    }
    std::atomic<bool> reached{false};
    // Accepts one connection and records that it happened; the close makes the client's TLS
    // handshake fail.
    std::thread acceptor([&] {
        int c = ::accept(fd, nullptr, nullptr);
        reached = c >= 0;
        if (c >= 0) ::close(c);  // no TLS here: the handshake fails, which is all we need
    });
    // Port 1 is never used, because pop3.reset() removes the whole POP3 entry.
    core::Account a = account_at(1);
    a.pop3.reset();
    a.imap = {"127.0.0.1", 993, false};  // its `secure` does not matter for POP3
    // pop3_test fails because nothing speaks TLS, yet reached becomes true only if the connection
    // came to port 995.
    EXPECT_FALSE(pop3_test(loopback_net(2s), a));
    // The join waits for the acceptor's one accept before the listening socket is closed.
    acceptor.join();
    ::close(fd);
    EXPECT_TRUE(reached);
}

}  // namespace
