// Account routes: list, save, delete, test.
#include "src/lib/router/accounts.h"

#include <mutex>
#include <string>

#include "core/imap.h"
#include "core/pgp.h"
#include "core/pop3.h"
#include "src/lib/router/helpers.h"
#include "src/lib/router/json_forms.h"
#include "src/lib/router/list_helpers.h"
#include "src/lib/router/routes.h"

namespace app::router {
namespace {

constexpr const char* kIdMissing = "id fehlt";

// The member `key` of `obj` when `obj` is an object holding it; else null.
const Json* member(const Json* obj, std::string_view key) {
    if (!obj || !obj->is_object()) return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &*it;
}

// A string member of at least one character.
std::optional<std::string> text_of(const Json* obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> flag_of(const Json* obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::uint16_t port_of(const Json* obj, std::uint16_t fallback) {
    const Json* v = member(obj, "port");
    if (!v) return fallback;
    return parse_port(*v).value_or(fallback);
}

// The id the body names, when it is a string.
std::optional<std::string> body_id(const Json& body) {
    const Json* v = member(&body, "id");
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

}  // namespace

std::optional<std::uint16_t> parse_port(const Json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < 0 || n > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(n);
    }
    if (!value.is_string()) return std::nullopt;  // fractions and exponents are floats: refused
    std::string_view s = value.get_ref<const std::string&>();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        if (n > 65535) return std::nullopt;  // leading zeros never get here; big values stop early
    }
    return static_cast<std::uint16_t>(n);
}

std::optional<core::Account> clone_account_by_id(const core::UnlockedStore& store, std::string_view id) {
    const core::Account* a = core::find_account(store, id);
    if (!a) return std::nullopt;
    return *a;
}

core::Result<core::Account> account_from_json(const Json& body, const std::optional<core::Account>& existing,
                                              const KeyPairMaker& make_keys) {
    const Json* imap = member(&body, "imap");
    const Json* smtp = member(&body, "smtp");
    const Json* auth = member(&body, "auth");

    core::Account a;
    auto address = text_of(&body, "address");
    if (!address) return core::fail("Adresse fehlt");
    auto imap_host = text_of(imap, "host");
    if (!imap_host) return core::fail("IMAP-Host fehlt");
    auto smtp_host = text_of(smtp, "host");
    if (!smtp_host) return core::fail("SMTP-Host fehlt");
    auto user = text_of(auth, "user");
    if (!user) return core::fail("Benutzer fehlt");
    a.address = std::move(*address);
    a.imap.host = std::move(*imap_host);
    a.smtp.host = std::move(*smtp_host);
    a.auth.user = std::move(*user);

    a.label = text_of(&body, "label").value_or(a.address);
    a.imap.port = port_of(imap, 993);
    a.imap.secure = flag_of(imap, "secure").value_or(true);
    a.smtp.port = port_of(smtp, 587);
    a.smtp.secure = flag_of(smtp, "secure").value_or(false);

    if (auto pass = text_of(auth, "pass")) a.auth.pass = std::move(*pass);
    else if (existing) a.auth.pass = existing->auth.pass;

    // A stored key pair is never replaced; generation only for an account without one.
    if (existing && existing->pgp) {
        a.pgp = existing->pgp;
    } else if (flag_of(&body, "generatePgp").value_or(false)) {
        a.pgp = TRY(make_keys(a.label, a.address));
    }

    if (const Json* sig = member(&body, "signature"); sig && sig->is_string()) a.signature = sig->get<std::string>();
    else if (existing) a.signature = existing->signature;

    const Json* logo = member(&body, "logo");
    if (logo && logo->is_string() && !logo->get_ref<const std::string&>().empty()) a.logo = logo->get<std::string>();
    else if (logo && (logo->is_null() || logo->is_string())) a.logo.reset();
    else if (existing) a.logo = existing->logo;

    const Json* protocol = member(&body, "protocol");
    if (protocol && protocol->is_string() && protocol->get_ref<const std::string&>() == "pop3") {
        a.protocol = "pop3";
        const Json* pop3 = member(&body, "pop3");
        core::HostPort hp;
        hp.host = text_of(pop3, "host").value_or(a.imap.host);
        hp.port = port_of(pop3, 995);
        hp.secure = flag_of(pop3, "secure").value_or(true);
        a.pop3 = std::move(hp);
    } else {
        a.protocol = "imap";
        if (existing) a.pop3 = existing->pop3;
    }

    if (auto keep = flag_of(&body, "pop3LeaveOnServer")) a.pop3LeaveOnServer = *keep;
    else if (existing) a.pop3LeaveOnServer = existing->pop3LeaveOnServer;

    a.id = existing ? existing->id : core::new_id();
    return a;
}

// Key generation runs outside the vault lock so that status, the list and every other route
// keep answering meanwhile: the body is first read under the lock (its errors answered at once);
// when it asks for a key pair the lock is released for the generation, then taken again and the
// body read afresh against the vault as it is then, with the generated pair.
ApiResult save_account(AppState& app, const Json& body, const KeyPairMaker& make_keys) {
    std::optional<core::Pgp> made;
    std::optional<std::string> id = body_id(body);
    for (;;) {
        std::unique_lock lock(app.vault_mutex);
        if (!app.vault) return core::fail(kLocked);
        std::optional<core::Account> existing;
        if (id) existing = clone_account_by_id(app.vault->store, *id);

        bool wants_keys = false;
        KeyPairMaker in_lock = [&](std::string_view, std::string_view) -> core::Result<core::Pgp> {
            if (made) return *made;
            wants_keys = true;
            return core::Pgp{};  // stand-in: this account is dropped and built again
        };
        core::Account account = TRY(account_from_json(body, existing, in_lock));
        if (wants_keys) {
            std::string name = account.label, email = account.address;
            lock.unlock();
            made = TRY(make_keys(name, email));
            continue;
        }

        Json summary = core::account_summary_json(account);
        core::upsert_account(app.vault->store, std::move(account));
        TRY_STATUS(core::save_store_with_key(app.store_path, app.vault->key, app.vault->store));
        return Json{{"account", std::move(summary)}};
    }
}

ApiResult accounts_list(AppState& app, const ApiRequest&) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    return Json{{"accounts", account_summaries_json(app.vault->store.accounts)}};
}

ApiResult accounts_save(AppState& app, const ApiRequest& req) {
    return save_account(app, req.body, core::pgp::generate_keypair);
}

// The account's POP3 store stays: removing the account is only the local configuration.
ApiResult accounts_delete(AppState& app, const ApiRequest& req) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    std::optional<std::string> id = body_id(req.body);
    if (!id) return core::fail(kIdMissing);
    core::remove_account_by_id(app.vault->store, *id);
    TRY_STATUS(core::save_store_with_key(app.store_path, app.vault->key, app.vault->store));
    return Json{{"ok", true}};
}

// Tests the stored settings (not the editor's unsaved ones), on a copy, without the lock.
ApiResult accounts_test(AppState& app, const ApiRequest& req) {
    std::optional<std::string> id = body_id(req.body);
    if (!id) return core::fail(kIdMissing);
    core::Account account = TRY(account_by_id(app, *id));
    if (account.is_pop3()) {
        core::pop3::Pop3TestResult r = TRY(core::pop3::pop3_test(app.net, account));
        return value_or_fallback(pop3_test_to_json(r), Json{{"ok", true}});
    }
    core::imap::ImapTestResult r = TRY(core::imap::imap_test(app.net, account));
    return value_or_fallback(imap_test_to_json(r), Json{{"ok", true}});
}

}  // namespace app::router
