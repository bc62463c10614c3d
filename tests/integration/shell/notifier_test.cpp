// Desktop notifications over libnotify on a private session bus: against the fake server (run by
// with_notifyd.sh, which names its log in FAKE_NOTIFYD_LOG), and with no server at all.
#include "src/shell/notifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_env.h"

// The fake server writes one JSON line per notification to the file named in FAKE_NOTIFYD_LOG, so
// the expected text below is the whole log of both sends, in the order they were made.
TEST(DesktopNotifier, SendsTitleBodyAndDesktopEntryToTheNotificationServer) {
    const char* log = std::getenv("FAKE_NOTIFYD_LOG");
    ASSERT_NE(log, nullptr) << "run through with_notifyd.sh";
    // The second argument is expected to come back as desktop_entry in each logged notification,
    // next to app and summary.
    auto notifier = shell::make_desktop_notifier("Tavimo", "ch.example.tavimo");
    EXPECT_TRUE(notifier->permission_granted());
    EXPECT_EQ(notifier->request_permission(), "granted");
    ASSERT_TRUE(notifier->send("Tavimo", "2 neue Nachrichten"));
    // The quotes in this body have to appear JSON-escaped in the log, which shows the body reaches
    // the server unchanged.
    ASSERT_TRUE(notifier->send("Tavimo", "1 \"neue\" Nachricht"));
    EXPECT_EQ(testing_support::read_file(log),
              "{\"app\":\"Tavimo\",\"summary\":\"Tavimo\",\"body\":\"2 neue Nachrichten\","
              "\"desktop_entry\":\"ch.example.tavimo\"}\n"
              "{\"app\":\"Tavimo\",\"summary\":\"Tavimo\",\"body\":\"1 \\\"neue\\\" Nachricht\","
              "\"desktop_entry\":\"ch.example.tavimo\"}\n");
}

// Runs without a notification server on the bus, so the permission checks fail and send returns an
// error value.
TEST(DesktopNotifier, WithoutAServerNothingIsGrantedAndSendingFailsWithAText) {
    auto notifier = shell::make_desktop_notifier("Tavimo", "ch.example.tavimo");
    EXPECT_FALSE(notifier->permission_granted());
    EXPECT_EQ(notifier->request_permission(), "denied");
    auto sent = notifier->send("Tavimo", "1 neue Nachricht");
    ASSERT_FALSE(sent);
    // Only the German prefix is fixed, and the full error is streamed so that a mismatch shows the
    // whole text.
    EXPECT_TRUE(sent.error().starts_with("Benachrichtigung fehlgeschlagen: ")) << sent.error();
}
