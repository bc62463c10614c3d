#pragma once
// What start-up and the command dispatcher need of a desktop shell (window, web view, event loop).
// The GTK/WebKit layer in src/shell implements it; nothing here knows a toolkit, so another layer
// (a WebView2 one, or a fake in tests) can take its place without touching anything else.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "src/lib/app_context.h"
#include "src/lib/app_state.h"

namespace app {

// The outcome of a command: resolve the page's promise with a JSON value, or reject it with a text.
using Reply = core::Result<nlohmann::json>;

// One command call of the page as the shell hands it to the dispatcher.
struct CommandCall {
    std::string name;       // exactly as the page sent it
    std::string args_json;  // the page's argument object as JSON text, parsed where the command runs
    // Settles the page's promise. Callable once, from any thread: the shell carries the answer back
    // to its main thread itself.
    std::function<void(Reply)> settle;
};

// The shell's registry of shared state: one AppState, registered once by the start-up hook and
// handed to every command. Used on the main thread only.
class SharedState {
public:
    // False (and nothing changes) when a state is registered already.
    bool manage(std::shared_ptr<AppState> state) {
        if (state_) return false;
        state_ = std::move(state);
        return true;
    }
    std::shared_ptr<AppState> get() const { return state_; }

private:
    std::shared_ptr<AppState> state_;
};

class DesktopShell {
public:
    // Runs on the main thread once the event loop is ready, before the window is built and before
    // any command of the page is dispatched. An error makes `run` fail, and no window opens.
    using SetupHook = std::function<core::Status(DesktopShell&)>;
    // Called on the main thread for every command of the page that is not the shell's own; returns
    // whether it took the call. A call that is not taken is rejected as an unknown command.
    using Dispatcher = std::function<bool(CommandCall&)>;

    virtual ~DesktopShell() = default;

    // Gives the page the notification facility (permission query and request, sending).
    virtual void add_notification_plugin() = 0;
    virtual void set_setup_hook(SetupHook hook) = 0;
    virtual void set_dispatcher(Dispatcher dispatcher) = 0;

    // Builds the window from the context and runs the event loop on the calling thread. Fails with
    // the reason when the shell cannot start; returns when the event loop has ended.
    virtual core::Status run(AppContext context) = 0;

    // The per-user application-data folder of the context's identifier; valid once `run` began.
    virtual core::Result<std::filesystem::path> app_data_dir() const = 0;
    // The context the shell holds; valid once `run` began.
    virtual const AppContext& context() const = 0;

    SharedState& shared_state() { return shared_; }

private:
    SharedState shared_;
};

}  // namespace app
