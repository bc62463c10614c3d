// Process entry: start-up on the desktop shell of this platform.

#include <cstdio>
#include <cstdlib>

#include "src/lib/startup.h"
#include "src/shell/app_context.h"
#include "src/shell/gtk_shell.h"

int main() {
    auto shell = shell::make_gtk_shell();
    const int code = app::run(*shell, shell::build_app_context);
    // Ends the process without waiting for requests that are still running (every change is
    // already on disk) and without running destructors under their feet.
    std::fflush(nullptr);
    std::_Exit(code);
}
