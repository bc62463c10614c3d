/*
 * Drives Commands::dispatch_command through a fixture that wires a SharedState holding one
 * AppState, a WorkerPool and a FakeRouter, and records every settled reply in Settled under a call
 * number. Each dispatch builds a CommandCall whose settle callback is Settled::slot(n). The test
 * then waits on n, for at most five seconds, and checks the Reply and what the router received.
 * api_call requests are expected to reach the router on another thread with method, path and body
 * passed on unchanged, while account_logo settles before dispatch returns. dump_json and
 * api_call_change are checked directly at the end.
 */
#include "src/lib/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using app::CommandCall;
using app::Commands;
using app::Json;
using app::Reply;
using namespace std::chrono_literals;

namespace {

// What the page's promises were settled with, by call number; waits are bounded.
class Settled {
public:
    // Returns a settle callback bound to call number n. It stores the reply, appends n to the
    // settle order and notes the settling thread, all under one mutex, then wakes every waiter.
    // Because the replies sit in a multimap, a second settle of the same n shows up as a count of
    // 2 rather than overwriting the first.
    std::function<void(Reply)> slot(int n) {
        return [this, n](Reply r) {
            std::lock_guard l(m_);
            replies_.emplace(n, std::move(r));
            order_.push_back(n);
            thread_[n] = std::this_thread::get_id();
            cv_.notify_all();
        };
    }
    Reply wait(int n) {
        std::unique_lock l(m_);
        // If no reply for n arrives within 5 seconds, a failed Reply is returned instead, so a
        // promise that is never settled fails its assertion rather than hanging the suite. find
        // yields the first reply stored for n.
        if (!cv_.wait_for(l, 5s, [&] { return replies_.count(n) > 0; })) return core::fail("(never settled)");
        return replies_.find(n)->second;
    }
    std::vector<int> order() {
        std::lock_guard l(m_);
        return order_;
    }
    // A result of 0 means not yet settled; a result above 1 means the same call was settled more
    // than once.
    std::size_t count(int n) {
        std::lock_guard l(m_);
        return replies_.count(n);
    }
    // at throws std::out_of_range for an n that never settled, so callers check count or wait
    // first.
    std::thread::id thread(int n) {
        std::lock_guard l(m_);
        return thread_.at(n);
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // A multimap rather than a map, so that duplicate settles of one call number are kept and can
    // be counted.
    std::multimap<int, Reply> replies_;
    std::map<int, std::thread::id> thread_;
    std::vector<int> order_;
};

// One request as the router received it, copied so it can be compared after the call has returned.
struct RouterCall {
    std::string method, path;
    Json body;
};

// A router that records what reaches it; `answer` decides the outcome.
struct FakeRouter {
    std::mutex m;
    std::vector<RouterCall> calls;
    // The default answer succeeds, so tests that only count or inspect calls need not set it.
    std::function<Reply(const RouterCall&)> answer = [](const RouterCall&) { return Json{{"ok", true}}; };

    // The request handler records the call and returns whatever answer gives. account_logo is
    // taken from app::default_router(), so logo lookups run the real code against the AppState.
    app::RouterEntry entry() {
        auto real = app::default_router();
        return {[this](app::AppState&, std::string_view method, std::string_view path, const Json& body) {
                    RouterCall c{std::string(method), std::string(path), body};
                    {
                        std::lock_guard l(m);
                        calls.push_back(c);
                    }
                    // answer runs after the lock is released, so an answer that blocks does not
                    // stop a concurrent request from being recorded.
                    return answer(c);
                },
                real.account_logo};
    }
    std::size_t count() {
        std::lock_guard l(m);
        return calls.size();
    }
};

class CommandsTest : public ::testing::Test {
protected:
    // Registers the fixture's AppState. Without this step both commands reject, as the test with
    // an empty SharedState shows.
    void SetUp() override { shared.manage(state); }

    // The return value only says whether Commands took the name. The outcome arrives later through
    // settled.slot(n).
    bool dispatch(std::string name, std::string args, int n) {
        CommandCall call{std::move(name), std::move(args), settled.slot(n)};
        return commands.dispatch_command(call);
    }

    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    app::SharedState shared;
    app::WorkerPool pool;
    FakeRouter router;
    // Members initialize in declaration order, so shared, pool and router already exist when
    // commands is built.
    Commands commands{shared, pool, router.entry()};
    Settled settled;
};

}  // namespace

TEST_F(CommandsTest, ApiCallHandsTheRequestToTheRouterUnchanged) {
    struct Case {
        std::string args;
        RouterCall want;
    };
    // Omitting body and passing "body":null both reach the router as null. Lower-case "get" passes
    // through as is, and the unknown "extra" member is ignored.
    const Case cases[] = {
        {R"({"method":"GET","path":"/api/status"})", {"GET", "/api/status", nullptr}},
        {R"({"method":"GET","path":"/api/status","body":null})", {"GET", "/api/status", nullptr}},
        {R"({"method":"POST","path":"/api/unlock","body":{"passphrase":" x "}})",
         {"POST", "/api/unlock", Json{{"passphrase", " x "}}}},
        {R"({"method":"GET","path":"/api/inbox?id=a%20b&limit=40"})",
         {"GET", "/api/inbox?id=a%20b&limit=40", nullptr}},
        {R"({"method":"get","path":"/api/status","extra":1})", {"get", "/api/status", nullptr}},
        {R"({"method":"POST","path":"/api/send","body":[1,"zwei",false]})",
         {"POST", "/api/send", Json::array({1, "zwei", false})}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Waiting for each call before dispatching the next keeps router.calls in case order, so
        // index i can be compared with cases[i] below.
        ASSERT_TRUE(dispatch("api_call", c.args, n));
        Reply r = settled.wait(n);
        ASSERT_TRUE(r) << c.args << ": " << r.error();
        ++n;
    }
    ASSERT_EQ(router.count(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(router.calls[i].method, cases[i].want.method) << cases[i].args;
        EXPECT_EQ(router.calls[i].path, cases[i].want.path) << cases[i].args;
        EXPECT_EQ(router.calls[i].body, cases[i].want.body) << cases[i].args;
    }
}

TEST_F(CommandsTest, BadArgumentsAreRejectedWithATextAndNeverReachTheRouter) {
    // 200 nested arrays as the body, well past the 128-level limit named in the expected text.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string args, want;
    };
    // The expected texts show the order of the checks: the object shape first, then method before
    // path. So {} reports `method`, and a top-level array reports that it is not an object.
    const Case cases[] = {
        {R"({})", "Ungültiges Argument `method` für den Befehl api_call: fehlt"},
        {R"({"path":"/api/status"})", "Ungültiges Argument `method` für den Befehl api_call: fehlt"},
        {R"({"method":1,"path":"/api/status"})",
         "Ungültiges Argument `method` für den Befehl api_call: ist kein Text"},
        {R"({"method":"GET"})", "Ungültiges Argument `path` für den Befehl api_call: fehlt"},
        {R"({"method":"GET","path":null})",
         "Ungültiges Argument `path` für den Befehl api_call: ist kein Text"},
        {R"(["GET","/api/status"])", "Die Argumente des Befehls api_call sind kein JSON-Objekt"},
        {R"({"method":"GET","path":"/api/status","body":)" + deep + "}",
         "Die Argumente des Befehls api_call sind zu tief verschachtelt (mehr als 128 Ebenen)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // dispatch still returns true, because the name is claimed; the rejection comes only
        // through the reply.
        ASSERT_TRUE(dispatch("api_call", c.args, n));
        Reply r = settled.wait(n++);
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(r.error(), c.want) << c.args;
    }
    // Text that is no JSON at all (a lone surrogate, cut off): a text, not an exception.
    for (std::string args :
         {std::string(R"({"method":"GET","path":"\ud800"})"), std::string(R"({"method":)")}) {
        // Only the prefix is compared, because the rest of the message is the parser's own
        // description of the error.
        ASSERT_TRUE(dispatch("api_call", args, n));
        Reply r = settled.wait(n++);
        ASSERT_FALSE(r) << args;
        EXPECT_TRUE(r.error().starts_with("Die Argumente des Befehls api_call sind kein gültiges JSON: "))
            << r.error();
    }
    // None of the nine malformed calls may have reached the router.
    EXPECT_EQ(router.count(), 0u);
}

TEST_F(CommandsTest, RouterFailuresRejectUnchangedAndABrokenRequestEndsOnlyItself) {
    router.answer = [](const RouterCall& c) -> Reply {
        // A thrown exception stands in for a broken request; the next call checks that the worker
        // keeps serving.
        if (c.path == "/api/boom") throw std::logic_error("Invariante verletzt");
        return core::fail("Konto unbekannt");
    };
    ASSERT_TRUE(dispatch("api_call", R"({"method":"GET","path":"/api/inbox?id=x"})", 0));
    EXPECT_EQ(settled.wait(0).error(), "Konto unbekannt");
    ASSERT_TRUE(dispatch("api_call", R"({"method":"GET","path":"/api/boom"})", 1));
    // The exception becomes a rejection: "Die Anfrage ist abgebrochen: " followed by what().
    EXPECT_EQ(settled.wait(1).error(), "Die Anfrage ist abgebrochen: Invariante verletzt");
    ASSERT_TRUE(dispatch("api_call", R"({"method":"GET","path":"/api/inbox?id=x"})", 2));
    EXPECT_EQ(settled.wait(2).error(), "Konto unbekannt");
    // If any call had been settled twice, its multimap count would be 2 and the sum would exceed
    // 3.
    EXPECT_EQ(settled.count(0) + settled.count(1) + settled.count(2), 3u)
        << "each call is settled exactly once";
}

TEST_F(CommandsTest, RequestsRunOffTheCallingThreadAndASlowOneDoesNotHoldUpTheNext) {
    // The slow request answers only once the fast one has settled: that can only happen when the
    // two run on different threads and the slow one holds nothing up.
    router.answer = [&](const RouterCall& c) -> Reply {
        // The result is ignored. If both requests shared one thread, this wait would time out
        // after 5 s, and the order check below would then see {0, 1}.
        if (c.path == "/api/slow") (void)settled.wait(1);
        return Json{{"path", c.path}};
    };
    ASSERT_TRUE(dispatch("api_call", R"({"method":"GET","path":"/api/slow"})", 0));
    ASSERT_TRUE(dispatch("api_call", R"({"method":"GET","path":"/api/fast"})", 1));
    EXPECT_EQ(*settled.wait(0), (Json{{"path", "/api/slow"}}));
    EXPECT_EQ(*settled.wait(1), (Json{{"path", "/api/fast"}}));
    // The fast call settled first even though it was dispatched second.
    EXPECT_EQ(settled.order(), (std::vector<int>{1, 0}));
    EXPECT_NE(settled.thread(0), std::this_thread::get_id());
}

TEST_F(CommandsTest, OnlyTheExactNamesAreHandledAndOtherCallsAreLeftIntact) {
    // Variants differing in case, a trailing space, a hyphen, a suffix, or an empty name.
    for (std::string name : {"Api_call", "api_call ", "api-call", "account_logo2", "ACCOUNT_LOGO", ""}) {
        CommandCall call{name, "{}", settled.slot(0)};
        // Names Commands does not take are declined, and settle is never invoked.
        EXPECT_FALSE(commands.dispatch_command(call)) << name;
        EXPECT_EQ(call.name, name);
        // The callback must still hold a target after dispatch, so the caller can reject the
        // unclaimed call itself.
        EXPECT_TRUE(static_cast<bool>(call.settle)) << "the shell still has to reject " << name;
    }
    EXPECT_EQ(settled.count(0), 0u);
}

TEST_F(CommandsTest, WithoutRegisteredStateBothCommandsRejectNamingIt) {
    app::SharedState empty;
    // This SharedState never had manage called, so no AppState is registered.
    Commands bare{empty, pool, router.entry()};
    int n = 0;
    for (std::string name : {"api_call", "account_logo"}) {
        // The arguments satisfy both commands (method and path, plus id), so the only thing that
        // can fail is the missing state.
        CommandCall call{name, R"({"method":"GET","path":"/api/status","id":"a"})", settled.slot(++n)};
        ASSERT_TRUE(bare.dispatch_command(call));
        Reply r = settled.wait(n);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Ungültiges Argument `state` für den Befehl " + name +
                                 ": der Anwendungszustand ist nicht registriert");
    }
    // The state check happens before anything is handed to the router.
    EXPECT_EQ(router.count(), 0u);
}

TEST_F(CommandsTest, AccountLogoAnswersAtOnceOnTheCallingThread) {
    int n = 0;
    // Checks that the reply is already stored when dispatch returns, and that it was produced on
    // the test's own thread.
    auto settle_now = [&](std::string args) {
        CommandCall call{"account_logo", std::move(args), settled.slot(++n)};
        EXPECT_TRUE(commands.dispatch_command(call));
        EXPECT_EQ(settled.count(n), 1u) << "settled before dispatch returned";
        EXPECT_EQ(settled.thread(n), std::this_thread::get_id());
        return settled.wait(n);
    };
    // No vault has been set yet, so the state counts as locked; this is checked before the account
    // id is looked up.
    EXPECT_EQ(settle_now(R"({"id":"a"})").error(), "locked");
    EXPECT_EQ(settle_now(R"({})").error(), "Ungültiges Argument `id` für den Befehl account_logo: fehlt");
    EXPECT_EQ(settle_now(R"({"id":5})").error(),
              "Ungültiges Argument `id` für den Befehl account_logo: ist kein Text");

    core::Account with_logo;
    with_logo.id = "a";
    with_logo.logo = "data:image/png;base64,iVBORw0KGgo=";
    core::Account without_logo;
    without_logo.id = "b";
    core::UnlockedStore store;
    store.accounts = {with_logo, without_logo};
    // Unlocks the state with two accounts, one with a logo and one without.
    state->vault = app::Vault{"pw", store, {}};
    EXPECT_EQ(*settle_now(R"({"id":"a"})"), Json("data:image/png;base64,iVBORw0KGgo="));
    // An account without a logo and an unknown id both answer null rather than an error.
    EXPECT_EQ(*settle_now(R"({"id":"b"})"), Json(nullptr));
    EXPECT_EQ(*settle_now(R"({"id":"zz"})"), Json(nullptr));
}

TEST(DumpJson, KeysInByteOrderAndInvalidUtf8Replaced) {
    // Sorting by byte order puts a key before any longer key it prefixes: "from" before
    // "from_email", "pop3" before "pop3LeaveOnServer".
    Json v = {{"pop3LeaveOnServer", false}, {"pop3", nullptr}, {"from_email", "x\xff"}, {"from", "é"}};
    // The lone byte 0xFF becomes the three UTF-8 bytes of U+FFFD, while the valid "é" passes
    // through unchanged.
    EXPECT_EQ(app::dump_json(v),
              "{\"from\":\"é\",\"from_email\":\"x\xEF\xBF\xBD\",\"pop3\":null,\"pop3LeaveOnServer\":false}");
}

// The router's table decides which requests the window waits for; the arguments are read only as
// far as their method and path, wherever these stand.
TEST(ApiCallChange, TheRoutesTextForAChangeAndNothingForAReadingOrUnreadableRequest) {
    struct Case {
        std::string args;
        std::string_view want;
    };
    // A 4 MiB base64 member (4u << 20 characters), placed so that it precedes or follows method
    // and path in the cases below.
    const std::string files = R"({"name":"a.bin","base64":")" + std::string(4u << 20, 'A') + R"("})";
    // Method matching is case-sensitive here ("post" gives nothing), whereas api_call itself
    // passes "get" to the router unchanged. A body truncated after method and path still yields
    // its text.
    const Case cases[] = {
        {R"({"method":"POST","path":"/api/message/delete","body":{"uid":"7"}})", "Wird noch gelöscht …"},
        {R"({"method":"POST","path":"/api/send","body":{"attachments":[)" + files + "]}}", "Wird noch gesendet …"},
        {R"({"body":{"attachments":[)" + files + R"(]},"path":"/api/draft/save","method":"POST"})",
         "Entwurf wird noch gespeichert …"},
        {R"({"method":"POST","path":"/api/message/flag?seen=1"})", "Lesestatus wird noch gespeichert …"},
        {R"({"method":"DELETE","path":"/api/contacts","body":{"id":"c1"}})", "Kontakt wird noch gelöscht …"},
        // Reading routes, POST ones too.
        {R"({"method":"GET","path":"/api/contacts"})", ""},
        {R"({"method":"POST","path":"/api/attachment/data"})", ""},
        {R"({"method":"POST","path":"/api/accounts/test"})", ""},
        {R"({"method":"POST","path":"/api/unlock","body":{"passphrase":"x"}})", ""},
        // A method and path inside the body are not the request's.
        {R"({"body":{"method":"POST","path":"/api/send"},"method":"GET","path":"/api/inbox"})", ""},
        // Not a route, as the router reads them.
        {R"({"method":"post","path":"/api/send"})", ""},
        {R"({"method":"POST","path":"/api/sendx"})", ""},
        {R"({"method":1,"path":"/api/send"})", ""},
        {R"({"path":"/api/send"})", ""},
        {R"(["POST","/api/send"])", ""},
        // Read no further than method and path: a broken rest is refused by the worker, at once.
        {R"({"method":"POST","path":"/api/send","body":)", "Wird noch gesendet …"},
        {"", ""},
        {std::string(100000, '[') + R"({"method":"POST","path":"/api/send"})", ""},
    };
    // substr keeps failure output short, given the multi-megabyte arguments.
    for (const Case& c : cases) EXPECT_EQ(app::api_call_change(c.args), c.want) << c.args.substr(0, 120);
}
