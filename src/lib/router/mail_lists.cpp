// Folders, message lists, the unified inbox, search and new-mail counts. IMAP accounts ask their
// server; POP3 accounts only read their sealed local store, which the sync alone fills. None of
// these routes changes anything.
#include "src/lib/router/mail_lists.h"

#include <algorithm>
#include <charconv>

#include "core/imap.h"
#include "core/imap_folders.h"
#include "core/pop3_store.h"
#include "src/lib/router/helpers.h"
#include "src/lib/router/json_forms.h"
#include "src/lib/router/list_helpers.h"
#include "src/lib/router/routes.h"

namespace app::router {
namespace {

// This is the hit cap passed to imap_search. The POP3 local search has no cap.
constexpr std::size_t kSearchLimit = 50;
constexpr std::size_t kUnifiedPerAccount = 15;

bool is_pop3(const core::Account& a) { return a.protocol == "pop3"; }

// An absent or empty mailbox parameter means "INBOX".
std::string folder_or_inbox(const ApiRequest& req) {
    std::string mailbox = query_param(req.query, "mailbox");
    return mailbox.empty() ? std::string("INBOX") : mailbox;
}

std::vector<core::pop3::StoredHead> local_heads(const AppState& app, const core::StoreKey& key,
                                                const core::Account& a) {
    // Heads come newest first, so cutting the list from the end drops the oldest.
    return core::pop3::load_heads_newest_first(key, core::pop3::pop3_dir(store_dir(app), a.id));
}

Json messages_answer(Json rows) { return Json{{"messages", std::move(rows)}}; }

// The accounts as they are now, copied out so that no network exchange runs under the lock.
struct VaultCopy {
    std::vector<core::Account> accounts;
    core::StoreKey key{};
};
// The lock is held only while the accounts and key are copied. Without an open vault the answer is
// kLocked.
core::Result<VaultCopy> copy_vault(AppState& app) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    return VaultCopy{app.vault->store.accounts, app.vault->key};
}

}  // namespace

// Examples: "+25" gives 25, "3" is raised to 10, "9999" is held to 500, "-5" and "" give 40, and
// 20 nines overflow from_chars and give 40.
std::size_t inbox_limit(std::string_view text) {
    constexpr std::size_t kDefault = 40, kMin = 10, kMax = 500;
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return kDefault;
    // The digit check comes before from_chars because from_chars would stop at the first non-digit
    // and accept a prefix such as the 12 of "12x".
    for (char c : text)
        if (c < '0' || c > '9') return kDefault;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return kDefault;  // beyond 64 bits
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, kMin, kMax));
}

Json unified_row(const core::Account& a, const core::imap::MessageSummary& m) {
    // The mailbox is always "INBOX" because the unified view reads only inboxes.
    return Json{{"acct", a.id},       {"acctLabel", a.label}, {"date", m.date},       {"flagged", m.flagged},
                {"from", m.from},     {"fromEmail", m.from_email}, {"mailbox", "INBOX"}, {"seen", m.seen},
                {"subject", m.subject}, {"uid", m.uid}};
}

Json unified_row(const core::Account& a, const core::pop3::StoredHead& h) {
    return Json{{"acct", a.id},     {"acctLabel", a.label}, {"date", h.date},       {"flagged", h.flagged},
                {"from", h.from},   {"fromEmail", ""},      {"mailbox", "INBOX"}, {"seen", h.seen},
                {"subject", h.subject}, {"uid", h.num}};
}

ApiResult mailboxes(AppState& app, const ApiRequest& req) {
    const core::Account a = TRY(account_by_id(app, query_param(req.query, "id")));
    if (is_pop3(a)) {
        // A POP3 store has one folder; answered without the key, so it shows even when the store
        // cannot be opened.
        return Json{{"mailboxes", Json::array({Json{{"name", "Posteingang"}, {"path", "INBOX"}, {"specialUse", "\\Inbox"}}})}};
    }
    auto folders = TRY(core::imap::imap_list_folders(app.net, a));
    return Json{{"mailboxes", mailbox_list_json(folders)}};
}

ApiResult inbox(AppState& app, const ApiRequest& req) {
    const core::Account a = TRY(account_by_id(app, query_param(req.query, "id")));
    if (is_pop3(a)) {
        // The key is fetched only for POP3. A locked vault fails here, after the account lookup.
        const core::StoreKey key = TRY(store_key(app));
        return messages_answer(local_list_json(local_heads(app, key, a)));
    }
    // The limit applies to IMAP only. The POP3 branch lists every stored head.
    const std::size_t count = inbox_limit(query_param(req.query, "limit"));
    auto list = TRY(core::imap::imap_list_messages(app.net, a, folder_or_inbox(req), count));
    return messages_answer(list_to_json(list));
}

ApiResult search(AppState& app, const ApiRequest& req) {
    const core::Account a = TRY(account_by_id(app, query_param(req.query, "id")));
    const std::string q = query_param(req.query, "q");
    // A blank query answers an empty list after the account lookup, so an unknown id still fails
    // first.
    if (is_blank(q)) return messages_answer(Json::array());
    if (is_pop3(a)) {
        const core::StoreKey key = TRY(store_key(app));
        // The needle keeps its blanks: " rechnung" does not find "Rechnung 5".
        return messages_answer(local_search_json(local_heads(app, key, a), unicode_lower(q)));
    }
    auto hits = TRY(core::imap::imap_search(app.net, a, folder_or_inbox(req), q, kSearchLimit));
    return messages_answer(list_to_json(hits));
}

ApiResult unified(AppState& app, const ApiRequest&) {
    // Network exchanges run on the copy without the lock. POP3 stores are read with the key as it
    // was at copy time.
    const VaultCopy copy = TRY(copy_vault(app));
    Json rows = Json::array();
    // One account after the other; an IMAP account that fails adds nothing and says nothing.
    for (const core::Account& a : copy.accounts) {
        if (is_pop3(a)) {
            auto heads = local_heads(app, copy.key, a);
            // Keeping the first 15 keeps the newest 15.
            if (heads.size() > kUnifiedPerAccount) heads.resize(kUnifiedPerAccount);
            for (const auto& h : heads) rows.push_back(unified_row(a, h));
            continue;
        }
        auto list = core::imap::imap_list_messages(app.net, a, "INBOX", kUnifiedPerAccount);
        // An IMAP error is skipped, so a partial list can look complete.
        if (!list) continue;
        for (const auto& m : *list) rows.push_back(unified_row(a, m));
    }
    return messages_answer(std::move(rows));
}

ApiResult newmail(AppState& app, const ApiRequest&) {
    // Only the accounts are kept. Each POP3 account asks store_key again.
    const std::vector<core::Account> accounts = TRY(copy_vault(app)).accounts;
    Json per_account = Json::object();
    std::uint32_t total = 0;
    for (const core::Account& a : accounts) {
        std::uint32_t count = 0;
        if (is_pop3(a)) {
            // Locked meanwhile: the whole answer is "locked", nothing half-counted.
            const core::StoreKey key = TRY(store_key(app));
            for (const auto& h : local_heads(app, key, a))
                if (!h.seen) ++count;
        } else {
            // An IMAP failure counts as zero unseen.
            count = core::imap::imap_unseen_count(app.net, a, "INBOX").value_or(0);
        }
        // Accounts sharing an id overwrite each other's entry here, while total still adds both
        // counts.
        per_account[a.id] = count;
        total += count;
    }
    return Json{{"perAccount", std::move(per_account)}, {"unseen", total}};
}

}  // namespace app::router
