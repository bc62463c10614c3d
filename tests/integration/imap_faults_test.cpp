// What a real server will not do, played by a scripted TLS server on loopback: stalls, a close
// mid-answer, absurd literals, a server without MOVE, a certificate for another name.

#include <gtest/gtest.h>

#include "core/imap.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using namespace core::imap;
using testing_support::FakeServer;

// Points the account at the fake server's port over TLS. The credentials are never checked.
core::Account account_for(const FakeServer& s) {
    core::Account a;
    a.imap = {"localhost", s.port(), true};
    a.auth = {"u", "p"};
    return a;
}

// Greeting, login, SELECT answered; then `rest`.
FakeServer::Script selected(std::vector<std::string> rest) {
    // Each "C" is where the client's command comes, so a1 answers the login and a2 the SELECT.
    // Appended steps start at the next command, tagged a3.
    FakeServer::Script s = {"S:* OK [CAPABILITY IMAP4rev1] ready", "C", "S:a1 OK in", "C", "S:a2 OK selected"};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// Each case runs one operation against its own scripted server and must end within a short time
// with exactly the expected text, or "" when it succeeds.
TEST(ImapFaults, ScriptedServersGiveTheRightTexts) {
    struct Case {
        const char* what;
        FakeServer::Options options;
        FakeServer::Script script;
        std::string want;  // "" = success
        // Wraps the different return types of the operations into one Status.
        std::function<core::Status(const core::Net&, const core::Account&)> op;
    };
    auto list = [](const core::Net& n, const core::Account& a) -> core::Status {
        auto r = imap_list_messages(n, a, "INBOX", 40);
        if (!r) return core::fail(r.error());
        return {};
    };
    auto raw = [](const core::Net& n, const core::Account& a) -> core::Status {
        auto r = imap_raw_message(n, a, "INBOX", 1);
        if (!r) return core::fail(r.error());
        return {};
    };
    auto move = [](const core::Net& n, const core::Account& a) { return imap_move(n, a, "INBOX", 1, "Junk"); };
    FakeServer::Options stall;
    stall.stall_handshake = true;
    FakeServer::Options other_name;
    other_name.cert_file = (testing_support::testenv() / "ca" / "other.crt").string();
    other_name.key_file = (testing_support::testenv() / "ca" / "other.key").string();
    // The last case sends a greeting that is not valid UTF-8 and closes without answering LOGOUT.
    // The fetch still counts as a success.
    const Case cases[] = {
        {"stalled handshake", stall, {}, "WouldBlock hit during handshake", list},
        {"silent after the greeting", {}, {"S:* OK ready", "C", "W"}, "Resource temporarily unavailable (os error 11)", list},
        {"BYE mid-answer", {}, selected({"C", "S:* SEARCH 1 2", "S:* BYE shutting down", "X"}), "Connection Lost", list},
        {"absurd literal", {}, selected({"C", "S:* 1 FETCH (UID 1 BODY[] {99999999999999}", "W"}),
         std::string(kUnparsable), raw},
        {"no MOVE", {}, selected({"C", "S:a3 BAD Error in IMAP command UID: Unknown command MOVE", "W"}),
         "Bad Response: Error in IMAP command UID: Unknown command MOVE", move},
        {"other name", other_name, {"W"}, "IO error: certificate verify failed (hostname mismatch)", list},
        {"odd greeting, LOGOUT unanswered", {},
         {"R:\xFF\xFE garbage\r\n", "C", "S:a1 OK in", "C", "S:a2 OK", "C", "S:* 1 FETCH (UID 1 BODY[] {3}", "R:abc)\r\n",
          "S:a3 OK", "C", "X"},
         "", raw},
    };
    for (const Case& c : cases) {
        FakeServer server(c.options, {c.script});
        // 300 ms keeps every stall short, well below the 5-second bound checked below.
        core::Net net = testing_support::loopback_net(300ms);
        auto t0 = std::chrono::steady_clock::now();
        core::Status st = c.op(net, account_for(server));
        // Checks that no fault, a stall included, holds the client for long.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, testing_support::scaled(5s)) << c.what;
        EXPECT_EQ(st ? "" : st.error(), c.want) << c.what;
    }
}

}  // namespace

namespace {

TEST(ImapFaults, AnInsecureEndpointIsRefusedWithoutAnyConnection) {
    FakeServer::Options o;
    o.wait_limit = 300ms;
    // wait_limit keeps the unused server from waiting long.
    FakeServer server(o, {{"S:* OK should not be reached", "W"}});
    core::Account a = account_for(server);
    a.imap.secure = false;
    auto r = imap_list_messages(testing_support::loopback_net(), a, "INBOX", 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Bitte SSL/TLS (Port 993) verwenden — STARTTLS folgt.");
    // No connection was accepted: the insecure setting is refused before any dial.
    EXPECT_EQ(server.accepted(), 0u);
}

}  // namespace
