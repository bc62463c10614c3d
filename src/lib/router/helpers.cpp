/*
 * Small helpers shared by the routes: copies taken from the vault under its lock, and the folders
 * and error texts the routes use.
 */
#include "src/lib/router/helpers.h"

#include <cstdlib>

#include "core/os_error.h"
#include "src/lib/router/request.h"

namespace app::router {

core::Result<core::Account> account_by_id(AppState& app, std::string_view id) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    const core::Account* a = core::find_account(app.vault->store, id);
    if (!a) return core::fail(kUnknownAccount);
    return *a;
}

core::Result<core::StoreKey> store_key(AppState& app) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    return app.vault->key;
}

std::filesystem::path store_dir(const AppState& app) {
    const auto& p = app.store_path;
    // "/" (its own root) and "data/" (no file name) both give ".". "data/accounts.json" gives
    // "data".
    if (p.empty() || p == p.root_path() || !p.has_filename()) return ".";
    return p.parent_path();  // empty for a bare file name: the current folder
}

std::filesystem::path home_or_current_dir() {
    const char* home = std::getenv("HOME");
    // Falling back to "." keeps every path built from it valid UTF-8.
    if (!home || !is_valid_utf8(home)) return ".";
    return home;
}

std::string io_error_text(const std::error_code& ec) {
    // System and generic errors use os_error_text, so they read like the other OS error texts.
    // Other categories keep their own message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return core::os_error_text(ec.value());
    return ec.message();
}

}  // namespace app::router
