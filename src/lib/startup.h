#pragma once
// Start-up: assembles the desktop shell, builds the application context on a thread of its own,
// and hands the main thread to the shell's event loop.

#include <cstddef>
#include <functional>

#include "core/result.h"
#include "src/lib/app_context.h"
#include "src/lib/desktop_shell.h"

namespace app {

inline constexpr int kStartFailureExitCode = 101;
inline constexpr std::size_t kContextThreadStackSize = 8u << 20;  // 8 MiB

using ContextBuilder = std::function<AppContext()>;

// The start-up hook: resolves the data folder ("." when that fails), creates it, takes its lock and
// registers the one AppState (vault locked) with the shell. Fails only when another process holds
// the data folder (lock_data_folder's text); nothing is written then.
core::Status setup_app_state(DesktopShell& shell);

// The process-wide set-up before the first request: SIGPIPE ignored for the whole process (a
// server closing mid-write must fail that request, not end the program) and the MIME library
// initialised before any worker thread reads mail. Every program that runs the router calls it.
void prepare_process();

// The whole start-up sequence; returns the process's exit code: 0 once the event loop has ended,
// 101 when start-up failed, after writing the reason to standard error. prepare_process() first.
// Requests still running when the event loop ends are not waited for: the caller ends the process.
// `setup` is the start-up hook; test builds pass one that adjusts the state setup_app_state made.
int run(DesktopShell& shell, ContextBuilder build_app_context,
        DesktopShell::SetupHook setup = setup_app_state);

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Fails when the thread cannot
// be created or `build` ends with an exception.
core::Result<AppContext> build_on_context_thread(ContextBuilder build);

}  // namespace app
