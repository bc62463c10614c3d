#include "src/shell/assets.h"

#include <string>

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

}  // namespace shell
