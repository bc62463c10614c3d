// Opening a message and the actions on it. IMAP accounts act on the server, one operation each;
// POP3 accounts open, mark, star and delete in their local store only and never reach the server.
// Each route checks its inputs in its own fixed order: the first failing check is the answer.
#include "core/imap.h"
#include "core/imap_folders.h"
#include "core/pop3_store.h"
#include "core/render.h"
#include "src/lib/router/helpers.h"
#include "src/lib/router/json_forms.h"
#include "src/lib/router/message_address.h"
#include "src/lib/router/routes.h"

namespace app::router {
namespace {

const Json kOk = Json{{"ok", true}};

// flag and star are twins: the same checks, one store setter and one IMAP operation each.
using LocalSetter = core::Status (*)(const core::StoreKey&, const std::filesystem::path&, std::uint64_t, bool);
using ImapSetter = core::Status (*)(const core::Net&, const core::Account&, std::string_view, std::uint32_t, bool);

ApiResult set_flag(AppState& app, const ApiRequest& req, std::string_view field, LocalSetter local, ImapSetter imap) {
    const core::Account account = TRY(account_by_id(app, body_string(req.body, "id")));
    const auto uid = body_uid(req.body);
    if (!uid) return core::fail(kMissingUid);
    const bool value = body_bool(req.body, field, true);
    if (account.is_pop3()) {
        const LocalStore store = TRY(local_store(app, account));
        TRY(local(store.key, store.dir, *uid, value));
    } else {
        TRY(imap(app.net, account, body_string(req.body, "mailbox"), *uid, value));
    }
    return kOk;
}

// archive and junk: refused for POP3 before the uid is looked at.
ApiResult move_to_role(AppState& app, const ApiRequest& req, std::string_view role, const char* pop3_refusal) {
    const core::Account account = TRY(account_by_id(app, body_string(req.body, "id")));
    if (account.is_pop3()) return core::fail(pop3_refusal);
    const std::string mailbox = body_string(req.body, "mailbox");
    const auto uid = body_uid(req.body);
    if (!uid) return core::fail(kMissingUid);
    std::string target = TRY(core::imap::imap_move_to_role(app.net, account, mailbox, *uid, role));
    return Json{{"ok", true}, {"target", std::move(target)}};
}

// The message moves into the answer: a large mail's texts are not copied on the way.
Json message_answer(core::render::RenderedMessage message) {
    Json answer = Json::object();
    answer["message"] = rendered_message_to_json(std::move(message));
    return answer;
}

}  // namespace

ApiResult message_open(AppState& app, const ApiRequest& req) {
    const core::Account account = TRY(account_by_id(app, query_param(req.query, "id")));
    const auto uid = parse_query_uid(query_param(req.query, "uid"));
    if (!uid) return core::fail(kBadQueryUid);
    if (account.is_pop3()) {
        const LocalStore store = TRY(local_store(app, account));
        std::string raw = TRY(core::pop3::read_local_message(store.key, store.dir, *uid));
        core::render::RenderedMessage message = TRY(core::render::render_message(account, *uid, std::move(raw)));
        // The message is shown even when its seen mark cannot be written.
        (void)core::pop3::set_local_seen(store.key, store.dir, *uid, true);
        return message_answer(std::move(message));
    }
    std::string mailbox = query_param(req.query, "mailbox");
    if (mailbox.empty()) mailbox = "INBOX";
    core::render::RenderedMessage message = TRY(core::imap::imap_get_message(app.net, account, mailbox, *uid));
    return message_answer(std::move(message));
}

ApiResult message_flag(AppState& app, const ApiRequest& req) {
    return set_flag(app, req, "seen", core::pop3::set_local_seen, core::imap::imap_set_seen);
}

ApiResult message_star(AppState& app, const ApiRequest& req) {
    return set_flag(app, req, "flagged", core::pop3::set_local_flagged, core::imap::imap_set_flagged);
}

ApiResult message_label(AppState& app, const ApiRequest& req) {
    const core::Account account = TRY(account_by_id(app, body_string(req.body, "id")));
    if (account.is_pop3()) return core::fail("Schlagwörter gibt es aktuell nur bei IMAP-Konten");
    const auto uid = body_uid(req.body);
    if (!uid) return core::fail(kMissingUid);
    const bool on = body_bool(req.body, "on", true);
    TRY(core::imap::imap_set_keyword(app.net, account, body_string(req.body, "mailbox"), *uid,
                                     body_string(req.body, "label"), on));
    return kOk;
}

ApiResult message_move(AppState& app, const ApiRequest& req) {
    const core::Account account = TRY(account_by_id(app, body_string(req.body, "id")));
    if (account.is_pop3()) return core::fail("Verschieben ist bei POP3-Konten nicht verfügbar");
    const std::string mailbox = body_string(req.body, "mailbox");
    const auto uid = body_uid(req.body);
    if (!uid) return core::fail(kMissingUid);
    TRY(core::imap::imap_move(app.net, account, mailbox, *uid, body_string(req.body, "target")));
    return kOk;
}

ApiResult message_archive(AppState& app, const ApiRequest& req) {
    return move_to_role(app, req, "archive", "Archivieren ist bei POP3-Konten nicht verfügbar");
}

ApiResult message_junk(AppState& app, const ApiRequest& req) {
    return move_to_role(app, req, "junk", "Junk-Ordner gibt es nur bei IMAP-Konten");
}

// POP3: the stored copy is removed for good whatever `permanent` says; the server is not told.
ApiResult message_delete(AppState& app, const ApiRequest& req) {
    const core::Account account = TRY(account_by_id(app, body_string(req.body, "id")));
    const auto uid = body_uid(req.body);
    if (!uid) return core::fail(kMissingUid);
    if (account.is_pop3()) {
        const LocalStore store = TRY(local_store(app, account));
        TRY(core::pop3::delete_local_message(store.key, store.dir, *uid));
        return kOk;
    }
    const std::string mailbox = body_string(req.body, "mailbox");
    if (body_bool(req.body, "permanent", false)) {  // only the JSON value true
        TRY(core::imap::imap_delete(app.net, account, mailbox, *uid));
    } else {
        TRY(core::imap::imap_move_to_role(app.net, account, mailbox, *uid, "trash"));
    }
    return kOk;
}

}  // namespace app::router
