// The native end of the page's command channel: message framing, reply texts, routing of the
// notification commands, and that every message is answered exactly once.
#include "src/shell/bridge.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Records every send, including ones that then fail. granted drives both permission answers, and
// send returns whatever send_result holds.
class FakeNotifier final : public shell::Notifier {
public:
    bool granted = true;
    // Left default-constructed, sends succeed, as the "{\"ok\":null}" replies below show.
    core::Status send_result;
    std::vector<std::pair<std::string, std::string>> sent;

    bool permission_granted() override { return granted; }
    std::string request_permission() override { return granted ? "granted" : "denied"; }
    core::Status send(std::string_view title, std::string_view body) override {
        sent.emplace_back(title, body);
        return send_result;
    }
};

class BridgeTest : public ::testing::Test {
protected:
    // The bridge's answer to one message; fails the test if it is not answered exactly once.
    std::string answer(shell::Bridge& bridge, std::string_view message) {
        // These locals are captured by reference, so the wait below must finish before they go out
        // of scope. The mutex guards them against a reply arriving on a pool thread.
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> replies;
        bridge.handle(message, [&](std::string r) {
            std::lock_guard l(m);
            replies.push_back(std::move(r));
            cv.notify_all();
        });
        std::unique_lock l(m);
        // The wait ends at the first reply or the scaled timeout. An empty vector then fails the
        // count check instead of blocking.
        cv.wait_for(l, testing_support::scaled(5s), [&] { return !replies.empty(); });
        l.unlock();
        // Unlocked for 10 ms so that a second, late reply can still be pushed and caught by the
        // count check.
        std::this_thread::sleep_for(10ms);
        l.lock();
        EXPECT_EQ(replies.size(), 1u) << message;
        // Returns "" on no reply so the caller's comparison fails instead of reading an empty
        // vector.
        return replies.empty() ? "" : replies.front();
    }

    // Records every call that reaches it. It claims only "api_call" and returns false for the
    // rest, which the bridge answers as an unknown command. Its result mixes key order and holds a
    // byte that is not valid UTF-8. The expected replies show the keys sorted and the byte
    // replaced.
    app::DesktopShell::Dispatcher dispatcher() {
        return [this](app::CommandCall& call) {
            seen.emplace_back(call.name, call.args_json);
            if (call.name != "api_call") return false;
            // Moving the call out takes ownership, so it is settled from this local copy.
            app::CommandCall taken = std::move(call);
            taken.settle(nlohmann::json{{"z", 1}, {"a", {{"y", "\xff"}, {"b", nullptr}}}});
            return true;
        };
    }

    app::WorkerPool pool{2};
    FakeNotifier notifier;
    std::vector<std::pair<std::string, std::string>> seen;
};

}  // namespace

TEST_F(BridgeTest, FramesMessagesAndAnswersEveryOneWithAText) {
    shell::Bridge bridge(dispatcher(), &notifier, pool);
    struct Case {
        std::string message, reply;
    };
    // The command name must be a JSON string on the first line, and the argument text after the
    // newline may be left out. An unquoted or numeric name and an empty message are malformed. An
    // escaped quote in the name is decoded for the lookup and escaped again in the error text.
    const Case cases[] = {
        {"\"api_call\"\n{\"method\":\"GET\"}",
         "{\"ok\":{\"a\":{\"b\":null,\"y\":\"\xEF\xBF\xBD\"},\"z\":1}}"},
        {"\"api_call\"", "{\"ok\":{\"a\":{\"b\":null,\"y\":\"\xEF\xBF\xBD\"},\"z\":1}}"},
        {"\"window_close\"\n{}", "{\"err\":\"Unbekannter Befehl: window_close\"}"},
        {"api_call\n{}", "{\"err\":\"Ungültige Befehlsnachricht\"}"},
        {"42\n{}", "{\"err\":\"Ungültige Befehlsnachricht\"}"},
        {"", "{\"err\":\"Ungültige Befehlsnachricht\"}"},
        {"\"api\\\"call\"\n{}", "{\"err\":\"Unbekannter Befehl: api\\\"call\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(bridge, c.message), c.reply) << c.message;
    // Only well-framed messages reach the dispatcher, with the argument text untouched.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"api_call", "{\"method\":\"GET\"}"}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"api_call", "{}"}));
}

TEST_F(BridgeTest, NotificationCommandsGoToTheNotifier) {
    shell::Bridge bridge(dispatcher(), &notifier, pool);
    EXPECT_EQ(answer(bridge, "\"notification_permission\"\n{}"), "{\"ok\":true}");
    EXPECT_EQ(answer(bridge, "\"notification_request_permission\"\n{}"), "{\"ok\":\"granted\"}");
    EXPECT_EQ(answer(bridge, "\"notification_send\"\n{\"title\":\"Tavimo\",\"body\":\"2 neue Nachrichten\"}"),
              "{\"ok\":null}");
    // A null body is passed to the notifier as empty text. An argument that is missing or not a
    // string is refused before the notifier is called.
    EXPECT_EQ(answer(bridge, "\"notification_send\"\n{\"title\":\"Tavimo\",\"body\":null}"), "{\"ok\":null}");
    EXPECT_EQ(answer(bridge, "\"notification_send\"\n{\"body\":\"x\"}"),
              "{\"err\":\"Ungültiges Argument `title` für den Befehl notification_send: fehlt\"}");
    EXPECT_EQ(answer(bridge, "\"notification_send\"\n{\"title\":\"T\",\"body\":3}"),
              "{\"err\":\"Ungültiges Argument `body` für den Befehl notification_send: ist kein Text\"}");
    // Both permission answers and the send result now come from the changed fields.
    notifier.granted = false;
    notifier.send_result = core::fail("Benachrichtigung fehlgeschlagen: kein Dienst");
    EXPECT_EQ(answer(bridge, "\"notification_permission\"\n{}"), "{\"ok\":false}");
    EXPECT_EQ(answer(bridge, "\"notification_request_permission\"\n{}"), "{\"ok\":\"denied\"}");
    EXPECT_EQ(answer(bridge, "\"notification_send\"\n{\"title\":\"T\"}"),
              "{\"err\":\"Benachrichtigung fehlgeschlagen: kein Dienst\"}");
    // The failed send is recorded too, because the fake records before returning its status. The
    // two rejected calls never reached the notifier.
    EXPECT_EQ(notifier.sent, (std::vector<std::pair<std::string, std::string>>{
                                 {"Tavimo", "2 neue Nachrichten"}, {"Tavimo", ""}, {"T", ""}}));
    // Notification commands are handled entirely by the bridge and never reach the dispatcher.
    EXPECT_TRUE(seen.empty());
}

TEST_F(BridgeTest, WithoutTheNotificationPluginItsCommandsAreUnknown) {
    // With a null notifier the bridge has no handling for these commands, and the reply is the
    // unknown-command error.
    shell::Bridge bridge(dispatcher(), nullptr, pool);
    EXPECT_EQ(answer(bridge, "\"notification_permission\"\n{}"),
              "{\"err\":\"Unbekannter Befehl: notification_permission\"}");
}

TEST_F(BridgeTest, OpenLinkAnswersWithTheOutcomeOfTheLaunchOnceItIsKnown) {
    std::vector<std::pair<std::string, shell::LinkOpened>> launches;  // each waits until the test finishes it
    // The opener only stores the address and its completion, so the test decides when and how each
    // launch ends.
    shell::Bridge bridge(dispatcher(), nullptr, pool, [&](const std::string& url, shell::LinkOpened done) {
        launches.emplace_back(url, std::move(done));
    });
    const std::string no_browser = "Der Browser lässt sich nicht öffnen: No application is registered";
    struct Case {
        std::string args, launched;  // launched: the address handed to the desktop, if any
        core::Status outcome;
        std::string reply;
    };
    const Case cases[] = {
        {R"({"url":"https://shop.example/angebot?id=7"})", "https://shop.example/angebot?id=7", {}, R"({"ok":null})"},
        {R"({"url":"http://x.example/"})", "http://x.example/", core::fail(no_browser),
         R"({"err":")" + no_browser + R"("})"},
        {R"({"url":"ftp://x.example/"})", "", {}, R"({"err":"Nur http- und https-Adressen lassen sich öffnen"})"},
        {R"({"url":"app.js"})", "", {}, R"({"err":"Nur http- und https-Adressen lassen sich öffnen"})"},
        {R"({})", "", {}, R"({"err":"Ungültiges Argument `url` für den Befehl open_link: fehlt"})"},
    };
    // Replies are collected without waiting, so rejections must be answered within handle and a
    // launch's answer within its completion.
    for (const Case& c : cases) {
        launches.clear();
        std::vector<std::string> replies;
        bridge.handle("\"open_link\"\n" + c.args, [&](std::string r) { replies.push_back(std::move(r)); });
        if (!c.launched.empty()) {
            ASSERT_EQ(launches.size(), 1u) << c.args;
            EXPECT_EQ(launches[0].first, c.launched);
            EXPECT_TRUE(replies.empty()) << "answered before the launch finished: " << c.args;
            // Finishing the launch is what produces the reply, and a failed Status becomes the
            // "err" text.
            launches[0].second(c.outcome);
        } else {
            EXPECT_TRUE(launches.empty()) << c.args;
        }
        EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.args;
    }
    EXPECT_TRUE(seen.empty());
}

// Both callbacks run before handle returns. The order shows the reply going out before the close
// handler runs.
TEST_F(BridgeTest, TheWindowCloseGoesToTheShellAfterItsAnswer) {
    std::vector<std::string> order;
    shell::Bridge bridge(dispatcher(), nullptr, pool, {}, [&] { order.push_back("closed"); });
    bridge.handle("\"window_close\"\n{}", [&](std::string reply) { order.push_back(reply); });
    EXPECT_EQ(order, (std::vector<std::string>{"{\"ok\":null}", "closed"}));
    EXPECT_TRUE(seen.empty());
}

// The window knows a change from the moment its request arrives, and hears that it ended only
// after its answer went out, with whether it failed; a reading request is not watched.
TEST_F(BridgeTest, ChangesAreWatchedFromArrivalToAfterTheirAnswer) {
    std::vector<std::string> order;
    // begin gets the text shown for the pending change and returns its id, here always 7. end gets
    // that id and whether the call failed.
    shell::ChangeWatch watch{
        [&](std::string_view text) {
            order.push_back("began " + std::string(text));
            return std::uint64_t{7};
        },
        [&](std::uint64_t id, bool failed) { order.push_back("ended " + std::to_string(id) + (failed ? " failed" : "")); },
    };
    std::vector<app::CommandCall> held;
    // Keeps each call unsettled so the test decides when every answer goes out.
    auto holding = [&](app::CommandCall& call) {
        held.push_back(std::move(call));
        return true;
    };
    shell::Bridge bridge(holding, nullptr, pool, {}, {}, watch);
    auto settle = [&](std::string reply) { order.push_back(reply); };
    // Deleting and sending are watched, each with its own text. The GET below is a reading request
    // and starts no watch.
    bridge.handle(R"("api_call"
{"method":"POST","path":"/api/message/delete","body":{}})", settle);
    bridge.handle(R"("api_call"
{"method":"POST","path":"/api/send","body":{}})", settle);
    bridge.handle(R"("api_call"
{"method":"GET","path":"/api/inbox?id=a"})", settle);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(order, (std::vector<std::string>{"began Wird noch gelöscht …", "began Wird noch gesendet …"}));
    order.clear();
    // Settling out of order would still work. Each "ended" line comes right after its own reply,
    // and a failed settle marks it failed.
    held[0].settle(nlohmann::json(nullptr));
    held[1].settle(core::fail("550 refused"));
    held[2].settle(nlohmann::json::array());
    EXPECT_EQ(order, (std::vector<std::string>{"{\"ok\":null}", "ended 7", "{\"err\":\"550 refused\"}",
                                               "ended 7 failed", "{\"ok\":[]}"}));
}
