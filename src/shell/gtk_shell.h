#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one window with a web view that shows the embedded
// page from the "tavimo" scheme, the page's global script interface, the command channel, a
// navigation guard, and desktop notifications. All of it runs on the main thread; the toolkit
// headers stay inside gtk_shell.cpp.

#include <memory>

#include "src/lib/desktop_shell.h"

namespace shell {

std::unique_ptr<app::DesktopShell> make_gtk_shell();

}  // namespace shell
