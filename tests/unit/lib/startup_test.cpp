/*
 * Drives app::run against FakeShell, a windowless shell that records each call it receives. run is
 * expected to register the notification plugin, setup hook and dispatcher, build the app context
 * on another thread, and only then call the shell's run; FakeShell::run runs the hook, then sends
 * one api_call through the dispatcher and waits for its reply. The tests check the shared state
 * that start-up registers, how the data folder is chosen, refusal when another process holds the
 * folder's lock, and the exit code and stderr message of each failure.
 */
#include "src/lib/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

using app::AppContext;
using app::DesktopShell;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

// A shell without a window: records what start-up does with it, runs the hook as the real one
// does, and sends one command of the page before its "event loop" ends.
class FakeShell final : public DesktopShell {
public:
    // What app_data_dir answers; it starts as a failure, so each test states the folder it wants.
    core::Result<std::filesystem::path> data_dir = core::fail("no folder");
    core::Status outcome;  // what run() answers after its loop
    // The arguments of the single command sent once the hook succeeds; by default a status
    // request.
    std::string first_command_args = R"({"method":"GET","path":"/api/status"})";

    // The context builder in the first test appends to this same vector, so the shell calls and
    // the build can be checked in one order.
    std::vector<std::string> steps;
    bool ran = false;
    // Starts as a failure so a command that never got a reply is visible in the assertion.
    app::Reply first_reply = core::fail("(not sent)");

    void add_notification_plugin() override { steps.push_back("notification plugin"); }
    void set_setup_hook(SetupHook h) override {
        steps.push_back("setup hook");
        hook_ = std::move(h);
    }
    void set_dispatcher(Dispatcher d) override {
        steps.push_back("dispatcher");
        dispatcher_ = std::move(d);
    }
    // ran is set before the hook, so it is true even when the hook fails; a failing hook is
    // returned at once and no command is sent.
    core::Status run(AppContext context) override {
        steps.push_back("run");
        ran = true;
        context_ = std::move(context);
        if (auto ready = hook_(*this); !ready) return ready;
        send_first_command();
        return outcome;
    }
    core::Result<std::filesystem::path> app_data_dir() const override { return data_dir; }
    const AppContext& context() const override { return context_; }

private:
    // The reply callback may run on another thread, so it stores the reply and signals under the
    // local mutex; waiting is bounded to five seconds so a lost reply fails the test instead of
    // hanging it.
    void send_first_command() {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        app::CommandCall call{"api_call", first_command_args, [&](app::Reply r) {
                                  std::lock_guard l(m);
                                  first_reply = std::move(r);
                                  done = true;
                                  cv.notify_all();
                              }};
        // A dispatcher that rejects the call will never reply, so there is nothing to wait for.
        if (!dispatcher_(call)) return;
        std::unique_lock l(m);
        cv.wait_for(l, 5s, [&] { return done; });
    }

    SetupHook hook_;
    Dispatcher dispatcher_;
    AppContext context_;
};

// Only the identity URL is checked downstream: it must reach state->net unchanged.
AppContext sample_context() {
    AppContext c;
    c.product_name = "Tavimo";
    c.identifier = "ch.example.tavimo";
    c.identity_base_url = "https://id.example/api/identity";
    return c;
}

}  // namespace

TEST(Startup, AssemblesTheShellAndRegistersTheLockedStateBeforeTheFirstCommand) {
    TempDir tmp;
    FakeShell shell;
    shell.data_dir = tmp / "share" / "ch.example.tavimo";
    std::size_t context_stack = 0;
    bool built_elsewhere = false;
    const auto main_thread = pthread_self();

    // The builder records its own stack size and whether it runs off the calling thread, then logs
    // its step between the shell registrations and run.
    const int code = app::run(shell, [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &context_stack);
        pthread_attr_destroy(&attr);
        built_elsewhere = !pthread_equal(pthread_self(), main_thread);
        shell.steps.push_back("context built");
        return sample_context();
    });

    EXPECT_EQ(code, 0);
    EXPECT_EQ(shell.steps, (std::vector<std::string>{"notification plugin", "setup hook", "dispatcher",
                                                     "context built", "run"}));
    EXPECT_TRUE(built_elsewhere);
    // The build thread must have at least the stack size start-up asks for, whatever the default
    // limit is.
    EXPECT_GE(context_stack, app::kContextThreadStackSize);

    // run registers the state with the shell; the vault starts locked and the network settings
    // come from the built context.
    auto state = shell.shared_state().get();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->store_path, tmp / "share" / "ch.example.tavimo" / "accounts.json");
    EXPECT_FALSE(state->vault.has_value());
    EXPECT_TRUE(state->net.anchors) << "the built-in roots";
    EXPECT_EQ(state->net.identity_base_url, "https://id.example/api/identity");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "share" / "ch.example.tavimo").c_str(), &st), 0);
    // Start-up creates the data folder itself, readable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(state->store_path)) << "start-up writes no file";

    // The page's first request finds the state in place and the vault locked.
    ASSERT_TRUE(shell.first_reply) << shell.first_reply.error();
    // The command is sent only after the hook, so this reply proves the state was registered
    // before the page could ask.
    EXPECT_EQ(*shell.first_reply, (nlohmann::json{{"hasStore", false}, {"unlocked", false}}));

    // run leaves SIGPIPE ignored; the handler is read back without changing it.
    struct sigaction sa {};
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN) << "a server closing mid-write must not end the program";
}

// A failed data folder falls back to "./accounts.json"; an existing folder is used as is; an
// uncreatable one still becomes the store path, its error ignored and start-up still returning 0.
TEST(Startup, TheDataFolderFallsBackToTheWorkingDirectoryAndFolderErrorsAreIgnored) {
    TempDir tmp;
    // "." is this test's own folder: the fallback takes the lock of the working directory.
    const auto cwd = std::filesystem::current_path();
    // Moving into the temporary folder keeps the fallback's lock file out of the real working
    // directory.
    std::filesystem::current_path(tmp.path());
    testing_support::write_file(tmp / "file", "x");
    struct Case {
        core::Result<std::filesystem::path> dir;
        std::filesystem::path want;
    };
    const Case cases[] = {
        {core::fail("no HOME"), std::filesystem::path(".") / "accounts.json"},
        {tmp.path(), tmp / "accounts.json"},                             // exists already
        {tmp / "file" / "sub", tmp / "file" / "sub" / "accounts.json"},  // cannot be created
    };
    for (const Case& c : cases) {
        FakeShell shell;
        shell.data_dir = c.dir;
        ASSERT_EQ(app::run(shell, sample_context), 0);
        auto state = shell.shared_state().get();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->store_path, c.want);
    }
    std::filesystem::current_path(cwd);
}

TEST(Startup, ASecondProcessOnTheDataFolderIsRefusedBeforeItWrites) {
    TempDir tmp;
    // Holding the folder lock here makes run meet the same lock another process would hold.
    auto held = app::lock_data_folder(tmp.path());  // as another process would hold it
    ASSERT_TRUE(held && held->held());
    FakeShell shell;
    shell.data_dir = tmp.path();
    testing::internal::CaptureStderr();
    const int code = app::run(shell, sample_context);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, app::kStartFailureExitCode);
    EXPECT_EQ(err, "Fehler beim Start der Tavimo-App: Der Datenordner " + tmp.path().string() +
                       " wird schon von einem anderen Tavimo-Prozess verwendet; dieser Prozess schreibt nichts hinein.\n");
    // With no state registered, no command can reach the vault, and only the lock file exists in
    // the folder.
    EXPECT_FALSE(shell.shared_state().get()) << "no state, so no command can write";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1) << "the lock file only";
}

// The shell failing makes run print a prefix plus the shell's error after the shell ran; the
// context build throwing prints a separate message, and the shell's run is never called.
TEST(Startup, FailuresEndWithCode101AndTheirMessage) {
    struct Case {
        const char* what;
        std::function<AppContext()> build;
        core::Status shell_outcome;
        std::string message;
        bool shell_ran;
    };
    const Case cases[] = {
        {"shell cannot start", sample_context, core::fail("Cannot open display: "),
         "Fehler beim Start der Tavimo-App: Cannot open display: \n", true},
        {"context fails",
         []() -> AppContext { throw std::runtime_error("kein Speicher"); },
         {},
         "Tavimo: der generierte Anwendungskontext ist bei seiner Erzeugung gescheitert: kein Speicher\n",
         false},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        FakeShell shell;
        shell.data_dir = tmp.path();  // not ".": tests running side by side would share its lock
        shell.outcome = c.shell_outcome;
        testing::internal::CaptureStderr();
        const int code = app::run(shell, c.build);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, app::kStartFailureExitCode) << c.what;
        EXPECT_EQ(err, c.message) << c.what;
        EXPECT_EQ(shell.ran, c.shell_ran) << c.what;
    }
}
