#pragma once
// The embedded page and the shell's own scripts, and the rules that map a request of the page
// origin to one of them. No toolkit in here: the page test host serves the same table the same way.

#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "src/lib/app_context.h"

namespace shell {

// The origin every page of the program is served under; nothing else may call native commands.
inline constexpr std::string_view kPageScheme = "tavimo";
inline constexpr std::string_view kPageOrigin = "tavimo://localhost";
// The page's background (--bg in ui/index.html). The web view fills itself with it until the page
// paints, so the window never flashes white before the dark page.
inline constexpr std::string_view kPageBackground = "#0b1220";

namespace embedded {
std::span<const app::Asset> page_assets();    // generated from ui/ at build time
std::span<const app::Asset> shell_scripts();  // generated from src/shell/*.js ("/bridge.js")
app::Icon window_icon();                      // generated from icons/32x32.png
}  // namespace embedded

// The global script interface the shell places into the page before the page's own script runs.
std::string_view bridge_script();

// A trailing "/" is dropped; then the path itself, the path + ".html", the path + "/index.html"
// and finally "/index.html" are looked up, so "/" and every unknown path give the start page.
// Null only when the table has no "/index.html".
const app::Asset* resolve_asset(std::span<const app::Asset> table, std::string_view path);

// A document of our own origin: "tavimo://localhost/…".
bool is_own_page(std::string_view uri);
// Where the web view may navigate: our own pages, and the empty documents of frames
// ("about:blank", "about:srcdoc"). Everything else (links, dropped files, redirects) stays out.
bool is_allowed_navigation(std::string_view uri);

// How a navigation came about, as far as it matters here. WebKit does not say which frame a
// navigation is for; it does not need to: the page has no links or forms of its own and the mail's
// frame runs no script, so every link click is one in a mail, and the loads are the shell's start,
// the page's reload and the documents the page puts into the mail's frame.
enum class NavigationKind {
    load,        // a document loaded by the shell or the page (and a reload)
    link_click,  // a user's click on a link
    other,       // a form, history, a link followed without a user's click
};

enum class NavigationVerdict {
    follow,     // the page itself, or the mail frame's own document
    ignore,     // nothing happens
    mail_link,  // ignored, and handed on as a click on a mail's link: see mail_link_action
};

// The mail frame only ever shows the mail it was given and the top frame only the program's own
// pages: no link is ever followed in the view.
NavigationVerdict navigation_verdict(std::string_view uri, NavigationKind kind);

// What a click on a mail's link leads to, from the address the view resolved it to. The mail's
// document resolves relative links against the page (`page_uri`), so a fragment of the page's
// own address is a fragment of the mail.
struct MailLinkAction {
    enum Kind { none, web, mailto, fragment } kind = none;
    std::string text;  // web: the address; mailto: the address; fragment: "#" and the fragment
};
MailLinkAction mail_link_action(std::string_view uri, std::string_view page_uri);

}  // namespace shell
