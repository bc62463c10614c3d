#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one window with a web view that shows the embedded
// page from the "tavimo" scheme, the page's global script interface, the command channel, a
// navigation guard, desktop notifications, and a window close that waits for the changes under way
// (which the shell tracks itself, so that no reload of the page forgets them) and then asks the
// page (compose may hold typed text). All of it runs on the main thread; the toolkit headers stay
// inside gtk_shell.cpp.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

#include "src/lib/desktop_shell.h"

namespace shell {

// What only a test build of the shell changes; the shipped program takes the defaults.
struct ShellOptions {
    // WebKitWebDriver may start an automation session, which gets the window's one web view.
    bool allow_automation = false;
    // Injected at document start in the top frame of our own pages, after the bridge.
    std::string extra_user_script;
    // Takes the web addresses of clicked mail links in place of the desktop's browser, and says
    // through `done` (at once or later, on the main thread) whether it took them.
    std::function<void(const std::string& url, std::function<void(core::Status)> done)> open_link;
    // Runs when the window is gone, before the program ends.
    std::function<void()> window_gone;
    // Hears the labels of each context menu the view is about to show ("" for a separator; none
    // when it shows nothing).
    std::function<void(const std::vector<std::string>& labels)> context_menu_shown;
};

std::unique_ptr<app::DesktopShell> make_gtk_shell(ShellOptions options = {});

}  // namespace shell
