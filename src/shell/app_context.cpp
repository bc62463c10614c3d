/*
 * Gathers the generated configuration constants and the embedded files into one app::AppContext,
 * built anew on each call and returned by value; the product name serves as the window's title and
 * as the package's name.
 */
#include "src/shell/app_context.h"

#include <string>

#include "shell/app_config.h"
#include "src/shell/assets.h"

namespace shell {

app::AppContext build_app_context() {
    namespace c = config;
    app::AppContext ctx;
    ctx.product_name = c::kProductName;
    ctx.version = {c::kVersionMajor, c::kVersionMinor, c::kVersionPatch};
    ctx.identifier = c::kIdentifier;
    ctx.identity_base_url = c::kIdentityBaseUrl;
    // These brace lists fill fields by position, so reordering or adding a field in the window or
    // package struct silently shifts these values.
    ctx.window = {std::string(c::kWindowLabel),
                  std::string(c::kWindowUrl),
                  std::string(c::kProductName),
                  c::kWindowWidth,
                  c::kWindowHeight,
                  c::kWindowMinWidth,
                  c::kWindowMinHeight};
    ctx.package = {std::string(c::kProductName), std::string(c::kVersion), std::string(c::kMaker),
                   std::string(c::kDescription), std::string(c::kPackageName)};
    ctx.window_icon = embedded::window_icon();
    ctx.assets = embedded::page_assets();
    ctx.bridge_script = bridge_script();
    return ctx;
}

}  // namespace shell
