// Identity backup and restore: the whole account set, sealed under the master passphrase, at the
// identity service, and a new local vault built from it.
#include <filesystem>
#include <system_error>

#include "core/identity.h"
#include "core/pop3_store.h"
#include "src/lib/router/helpers.h"
#include "src/lib/router/json_forms.h"
#include "src/lib/router/list_helpers.h"
#include "src/lib/router/routes.h"

namespace app::router {
namespace {

// One unreadable list becomes empty on its own; the other two are still restored.
template <class T, class F>
std::vector<T> restored_list(const Json& entry, const char* key, F parse) {
    if (!entry.is_object()) return {};
    auto it = entry.find(key);
    auto list = parse(it == entry.end() ? Json::array() : *it);
    return list ? std::move(*list) : std::vector<T>{};
}

// Downloaded POP3 mail is sealed under the vault's key; the new vault has a new one. Every store
// below pop3/ is moved to the new key, file by file, so no message becomes unreadable. A file
// that does not open under the old key is left as it is.
void reseal_pop3_stores(const std::filesystem::path& dir, const core::StoreKey& old_key,
                        const core::StoreKey& new_key) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir / "pop3", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) (void)core::pop3::reseal_store(old_key, new_key, it->path());
    }
}

}  // namespace

ApiResult suite_connect(AppState& app, const ApiRequest& req) {
    const std::string email = body_string(req.body, "email");
    if (is_blank(email)) return core::fail("Kelvane-E-Mail fehlt");
    std::string passphrase;
    Json native;
    {
        std::lock_guard lock(app.vault_mutex);
        if (!app.vault) return core::fail(kLocked);
        passphrase = app.vault->passphrase;
        const auto& s = app.vault->store;
        native = native_identity_to_json(s.accounts, s.calendars, s.contacts);
    }
    std::string account_id = TRY(core::identity_upload(app.net, app.net.identity_base_url, email, passphrase, native));
    return Json{{"accountId", std::move(account_id)}, {"ok", true}};
}

ApiResult suite_login(AppState& app, const ApiRequest& req) {
    const std::string email = body_string(req.body, "email");
    std::string passphrase = body_string(req.body, "passphrase");
    if (is_blank(email) || passphrase.empty()) return core::fail("E-Mail und Passphrase nötig");
    Json entry = TRY(core::identity_lookup(app.net, app.net.identity_base_url, email, passphrase));

    core::UnlockedStore store;
    store.salt = core::random_salt();
    store.accounts = restored_list<core::Account>(entry, "accounts", core::parse_account_list);
    store.calendars = restored_list<core::Calendar>(entry, "calendars", core::parse_calendar_list);
    store.contacts = restored_list<core::Contact>(entry, "contacts", core::parse_contact_list);
    Json accounts = account_summaries_json(store.accounts);

    // Both derivations run before the lock is taken: the new vault's key, and, while the vault is
    // locked, the previous file's key under the login passphrase (to carry the POP3 mail over).
    const core::StoreKey key = TRY(core::derive_store_key(passphrase, store.salt));
    std::optional<core::StoreKey> previous_key;
    bool unlocked;
    {
        std::lock_guard lock(app.vault_mutex);
        unlocked = app.vault.has_value();
    }
    std::error_code ec;
    if (!unlocked && std::filesystem::exists(app.store_path, ec)) {
        if (auto previous = core::open_store(app.store_path, passphrase)) previous_key = previous->second;
    }

    std::lock_guard lock(app.vault_mutex);
    if (app.vault) previous_key = app.vault->key;
    TRY_STATUS(core::save_store_with_key(app.store_path, key, store));
    if (previous_key && *previous_key != key) reseal_pop3_stores(store_dir(app), *previous_key, key);
    app.vault = Vault{std::move(passphrase), std::move(store), key};
    return Json{{"accounts", std::move(accounts)}, {"unlocked", true}};
}

}  // namespace app::router
