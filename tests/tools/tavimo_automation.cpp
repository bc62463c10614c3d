// build/tavimo-automation (test-only, never installed): the program's own shell and start-up, with
// two differences for the WebDriver journeys: WebKitWebDriver may drive its one web view, and the
// engine trusts the test root instead of the built-in roots. A script of its own records the page's
// script errors and policy violations in window.__pageErrors for the journeys to read.
//   tavimo-automation [--trust-pem FILE] [--identity-url URL] [--seed-vault PASSPHRASE] [--link-log FILE]
//                     [--menu-log FILE] [--late-link-answers] [--mail-timeout-ms N]
// --seed-vault writes an empty vault under that passphrase when the data folder has none yet, so a
// journey can start as a returning user. --link-log appends each web address the page hands to the
// shell to FILE, one a line, instead of starting the desktop's browser; with --late-link-answers
// the shell hears only once the window is gone that no browser started, as from a slow desktop. --menu-log appends the labels
// of each context menu the view shows to FILE as one line, separated by " | " ("-" a separator; an
// empty line when it shows none).
// --mail-timeout-ms sets the engine's IMAP, POP3 and SMTP read and write time-outs, so that a
// journey can meet a server that stopped answering without waiting a real minute.
// WebKitWebDriver starts it (webkitgtk:browserOptions) with WEBKIT_INSPECTOR_SERVER set.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/accounts.h"
#include "src/lib/startup.h"
#include "src/shell/app_context.h"
#include "src/shell/gtk_shell.h"
#include "tests/tools/tool_net.h"

namespace {

// Script errors, unhandled rejections, console.error and Content-Security-Policy violations of the
// top frame, in the order they happened.
constexpr const char* kPageWatch = R"js(
(() => {
  const seen = [];
  Object.defineProperty(window, '__pageErrors', { value: seen });
  addEventListener('error', e => {
    if (e instanceof ErrorEvent) seen.push(`error: ${e.message} (${e.filename}:${e.lineno})`);
  }, true);
  addEventListener('unhandledrejection', e => {
    const r = e.reason;
    seen.push(`unhandled rejection: ${r && r.message ? r.message : String(r)}`);
  });
  document.addEventListener('securitypolicyviolation', e => {
    seen.push(`csp: ${e.violatedDirective} blocked ${e.blockedURI}`);
  }, true);
  const consoleError = console.error.bind(console);
  console.error = (...args) => { seen.push(`console.error: ${args.map(String).join(' ')}`); consoleError(...args); };
})();
)js";

}  // namespace

int main(int argc, char** argv) {
    std::string trust_pem, identity_url, seed_passphrase, link_log, menu_log;
    bool seed = false, late_links = false;
    long mail_timeout_ms = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trust-pem" && i + 1 < argc)
            trust_pem = argv[++i];
        else if (a == "--identity-url" && i + 1 < argc)
            identity_url = argv[++i];
        else if (a == "--seed-vault" && i + 1 < argc)
            seed = true, seed_passphrase = argv[++i];
        else if (a == "--link-log" && i + 1 < argc)
            link_log = argv[++i];
        else if (a == "--menu-log" && i + 1 < argc)
            menu_log = argv[++i];
        else if (a == "--mail-timeout-ms" && i + 1 < argc)
            mail_timeout_ms = std::atol(argv[++i]);
        else if (a == "--late-link-answers")
            late_links = true;
        else {
            std::cerr << "usage: tavimo-automation [--trust-pem FILE] [--identity-url URL] [--seed-vault "
                         "PASSPHRASE] [--link-log FILE] [--menu-log FILE] [--late-link-answers] [--mail-timeout-ms N]\n";
            return 2;
        }
    }
    auto net = tools::make_test_net(trust_pem, identity_url);
    if (!net) {
        std::cerr << net.error() << "\n";
        return 2;
    }
    shell::ShellOptions options;
    options.allow_automation = true;
    options.extra_user_script = kPageWatch;
    // The answers held back until the window is gone.
    auto late = std::make_shared<std::vector<std::function<void()>>>();
    if (!link_log.empty()) {
        options.open_link = [link_log, late, late_links](const std::string& url,
                                                         std::function<void(core::Status)> done) {
            std::ofstream out(link_log, std::ios::app);
            out << url << "\n";
            core::Status taken = out.flush() ? core::Status{} : core::fail("Linkprotokoll nicht schreibbar");
            if (!late_links) return done(taken);
            late->push_back([done = std::move(done)] { done(core::fail("Kein Browser gestartet")); });
        };
        options.window_gone = [late] {
            for (auto& answer : *late) answer();
            late->clear();
        };
    }
    if (!menu_log.empty()) {
        options.context_menu_shown = [menu_log](const std::vector<std::string>& labels) {
            std::string line;
            for (const std::string& label : labels) line += (line.empty() ? "" : " | ") + (label.empty() ? "-" : label);
            std::ofstream(menu_log, std::ios::app) << line << "\n";
        };
    }
    auto shell = shell::make_gtk_shell(std::move(options));
    const int code = app::run(*shell, shell::build_app_context, [&, net = *net](app::DesktopShell& s) -> core::Status {
        auto ready = app::setup_app_state(s);
        if (!ready) return ready;
        app::AppState& state = *s.shared_state().get();
        if (seed && !std::filesystem::exists(state.store_path)) {
            core::UnlockedStore empty;
            empty.salt = core::random_salt();
            TRY(core::save_store(state.store_path, seed_passphrase, empty));
        }
        core::Net& state_net = state.net;
        state_net.anchors = net.anchors;
        if (!net.identity_base_url.empty()) state_net.identity_base_url = net.identity_base_url;
        if (mail_timeout_ms > 0)
            state_net.mail_io_timeout = state_net.smtp_timeout = std::chrono::milliseconds(mail_timeout_ms);
        return ready;
    });
    std::fflush(nullptr);
    std::_Exit(code);
}
