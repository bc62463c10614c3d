#pragma once
// The embedded page and the shell's own scripts, and the rules that map a request of the page
// origin to one of them. No toolkit in here: the page test host serves the same table the same way.

#include <iterator>
#include <span>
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

}  // namespace shell
