/*
 * Runs the start-up sequence: process set-up, the shell's plugin, hook and command dispatcher, the
 * application context built on its own thread, then the shell's event loop. The context thread
 * returns its result through a ContextThread on the caller's stack, read only after pthread_join.
 * setup_app_state, the default hook, locks the data folder before registering the one shared
 * AppState with network settings taken from the context.
 */
#include "src/lib/startup.h"

#include <pthread.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "core/net/trust_roots.h"
#include "core/charset.h"
#include "src/lib/app_dirs.h"
#include "src/lib/commands.h"
#include "src/lib/worker_pool.h"

namespace app {
namespace {

struct ContextThread {
    ContextBuilder build;
    std::optional<AppContext> context;
    std::string failure;
};

void* context_thread_main(void* arg) {
    auto* t = static_cast<ContextThread*>(arg);
    pthread_setname_np(pthread_self(), "app-context");
    try {
        // Every exception is caught, because one escaping a thread's start routine would end the
        // process; failure is set only when context stays empty.
        t->context = t->build();
    } catch (const std::exception& e) {
        t->failure = e.what();
    } catch (...) {
        t->failure = "unbekannter Fehler";
    }
    return nullptr;
}

core::Net production_net(const AppContext& context) {
    core::Net net;
    // The program's only roots: nothing at run time can add one or turn checking off.
    net.anchors = core::net::TrustAnchors::builtin();
    net.identity_base_url = context.identity_base_url;
    return net;
}

}  // namespace

core::Result<AppContext> build_on_context_thread(ContextBuilder build) {
    ContextThread t{std::move(build), std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextThreadStackSize);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &t);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return core::fail("Tavimo: der Thread für den Anwendungskontext konnte nicht erstellt werden (" +
                          std::string(std::strerror(rc)) + ")");
    // After the join the thread no longer touches t, which lives on this stack, and its writes are
    // visible here.
    pthread_join(thread, nullptr);
    if (!t.context)
        return core::fail("Tavimo: der generierte Anwendungskontext ist bei seiner Erzeugung gescheitert: " +
                          t.failure);
    return std::move(*t.context);
}

core::Status setup_app_state(DesktopShell& shell) {
    // Falls back to the working directory when the shell gives no data folder.
    std::filesystem::path dir = shell.app_data_dir().value_or(std::filesystem::path("."));
    create_private_dirs(dir);
    auto state = std::make_shared<AppState>();
    // Before anything is written: a second process on the same folder must never write.
    state->folder_lock = TRY(lock_data_folder(dir));
    state->store_path = dir / "accounts.json";
    state->net = production_net(shell.context());
    shell.shared_state().manage(std::move(state));
    return {};
}

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    core::init_mime();
}

int run(DesktopShell& shell, ContextBuilder build_app_context, DesktopShell::SetupHook setup) {
    prepare_process();

    shell.add_notification_plugin();
    shell.set_setup_hook(std::move(setup));
    // Both live until the process ends: at exit, requests still running are dropped with it rather
    // than waited for (a server may take its whole time-out to answer).
    auto* pool = new WorkerPool();
    auto* commands = new Commands(shell.shared_state(), *pool);
    // The raw pointer stays valid because commands is never deleted.
    shell.set_dispatcher([commands](CommandCall& call) { return commands->dispatch_command(call); });

    auto context = build_on_context_thread(std::move(build_app_context));
    if (!context) {
        std::cerr << context.error() << std::endl;
        return kStartFailureExitCode;
    }
    // Blocks on the main thread until the event loop ends; the context moves into the shell.
    if (auto ran = shell.run(std::move(*context)); !ran) {
        std::cerr << "Fehler beim Start der Tavimo-App: " << ran.error() << std::endl;
        return kStartFailureExitCode;
    }
    return 0;
}

}  // namespace app
