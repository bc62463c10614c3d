/*
 * Maps request paths and clicked addresses onto the embedded tables and the shell's navigation
 * rules. Every lookup is a linear scan by exact path through find; resolve_asset tries its
 * fallbacks in a fixed order, and the navigation helpers build on is_own_page.
 */
#include "src/shell/assets.h"

#include <string>

#include "core/ascii.h"
#include "src/shell/bridge.h"

namespace shell {
namespace {

const app::Asset* find(std::span<const app::Asset> table, std::string_view path) {
    for (const app::Asset& a : table)
        if (a.path == path) return &a;
    return nullptr;
}

}  // namespace

std::string_view bridge_script() {
    const app::Asset* a = find(embedded::shell_scripts(), "/bridge.js");
    return a ? a->body() : std::string_view{};
}

const app::Asset* resolve_asset(std::span<const app::Asset> table, std::string_view path) {
    // Only one trailing slash goes: "/" becomes empty, whose candidates are "", ".html" and then
    // "/index.html", which matches.
    if (path.ends_with('/')) path.remove_suffix(1);
    const std::string p(path);
    for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")})
        if (const app::Asset* a = find(table, candidate)) return a;
    return nullptr;
}

bool is_own_page(std::string_view uri) {
    return uri.starts_with(kPageOrigin) && uri.substr(kPageOrigin.size()).starts_with('/');
}

bool is_allowed_navigation(std::string_view uri) {
    return is_own_page(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

NavigationVerdict navigation_verdict(std::string_view uri, NavigationKind kind) {
    switch (kind) {
    case NavigationKind::load:
        return is_allowed_navigation(uri) ? NavigationVerdict::follow : NavigationVerdict::ignore;
    case NavigationKind::link_click:
        return NavigationVerdict::mail_link;
    case NavigationKind::other:
        break;
    }
    return NavigationVerdict::ignore;
}

MailLinkAction mail_link_action(std::string_view uri, std::string_view page_uri) {
    if (is_web_address(uri)) return {MailLinkAction::web, std::string(uri)};
    // A bare "mailto:" with nothing after it is no action; the scheme matches in any case.
    if (uri.size() > 7 && core::ascii_iequals(uri.substr(0, 7), "mailto:")) return {MailLinkAction::mailto, std::string(uri)};
    page_uri = page_uri.substr(0, page_uri.find('#'));
    if (!page_uri.empty() && uri.size() > page_uri.size() && uri.starts_with(page_uri) && uri[page_uri.size()] == '#')
        return {MailLinkAction::fragment, std::string(uri.substr(page_uri.size()))};
    return {};
}

}  // namespace shell
