// The vault routes: status, unlock, lock, reset; and the logo lookup of the account editor.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "src/lib/router/helpers.h"
#include "src/lib/router/routes.h"

namespace app::router {

ApiResult vault_status(AppState& app, const ApiRequest&) {
    std::lock_guard lock(app.vault_mutex);
    struct stat st{};
    bool has_store = ::stat(app.store_path.c_str(), &st) == 0;
    return Json{{"hasStore", has_store}, {"unlocked", app.vault.has_value()}};
}

ApiResult vault_unlock(AppState& app, const ApiRequest& req) {
    std::string passphrase = body_string(req.body, "passphrase");
    if (passphrase.empty()) return core::fail("Passphrase fehlt");
    // The derivation runs without the lock, once: open_store hands out the key it derived.
    auto [store, key] = TRY(core::open_store(app.store_path, passphrase));
    Json accounts = Json::array();
    for (const auto& a : store.accounts) accounts.push_back(core::account_summary_json(a));
    {
        std::lock_guard lock(app.vault_mutex);
        app.vault = Vault{std::move(passphrase), std::move(store), key};
    }
    return Json{{"accounts", std::move(accounts)}, {"unlocked", true}};
}

ApiResult vault_lock(AppState& app, const ApiRequest&) {
    std::lock_guard lock(app.vault_mutex);
    app.vault.reset();
    return Json{{"unlocked", false}};
}

// A file that is there but cannot be deleted is reported: answering ok would leave the user's
// vault on disk while the page believes it gone. A missing file is fine. The temp files killed
// saves left are older vaults under the same passphrase: they go too. Under the lock, so that no
// save is writing one meanwhile.
ApiResult vault_reset(AppState& app, const ApiRequest&) {
    std::lock_guard lock(app.vault_mutex);
    app.vault.reset();
    const bool removed = ::unlink(app.store_path.c_str()) == 0 || errno == ENOENT;
    const std::string err = removed ? std::string() : core::last_os_error();
    core::remove_stale_temp_files(app.store_path);
    if (!removed) return core::fail(err);
    return Json{{"ok", true}};
}

core::Result<std::optional<std::string>> account_logo(AppState& app, std::string_view id) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    const core::Account* a = core::find_account(app.vault->store, id);
    if (!a || !a->logo) return std::optional<std::string>{};
    return std::optional<std::string>(*a->logo);
}

}  // namespace app::router
