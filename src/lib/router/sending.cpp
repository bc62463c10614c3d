// Sending, drafts and POP3 sync: the body is read here, everything after the hand-over is the mail
// engine's. The vault lock is held only to copy the account (and the store key); the SMTP, IMAP and
// POP3 exchanges run without it.
#include "core/imap_folders.h"
#include "core/pop3.h"
#include "core/smtp_client.h"
#include "src/lib/router/helpers.h"
#include "src/lib/router/list_helpers.h"
#include "src/lib/router/routes.h"

namespace app::router {
namespace {

// A key is taken only as a non-empty text, unchanged (not trimmed).
std::optional<std::string> recipient_key(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find("recipientPublicKeyArmored");
    if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

bool encrypt_wanted(const Json& body) {
    if (!body.is_object()) return false;
    auto it = body.find("encrypt");
    return it != body.end() && it->is_boolean() && it->get<bool>();
}

// What a send and a draft both read: recipients, text, attachments and the thread (its References
// text a view into `body`). Fails, before anything connects, on a recipient field or entry that is
// no text and on an attachment that cannot be read.
core::Result<core::smtp::SendRequest> written_message(const Json& body) {
    core::smtp::SendRequest r;
    if (body.is_object()) {
        auto to = body.find("to");
        if (to != body.end() && !to->is_string() && !to->is_null()) return core::fail(not_text_field("to"));
    }
    r.to = body_string(body, "to");
    r.subject = body_string(body, "subject");
    r.body = body_string(body, "body");
    r.cc = TRY(parse_address_list(body, "cc"));
    r.bcc = TRY(parse_address_list(body, "bcc"));
    r.attachments = TRY(parse_attachments(body));
    r.inReplyTo = body_string(body, "inReplyTo");
    r.references = body_string_view(body, "references");
    return r;
}

}  // namespace

ApiResult send(AppState& app, const ApiRequest& req) {
    core::Account account = TRY(account_by_id(app, body_string(req.body, "id")));
    core::smtp::SendRequest r = TRY(written_message(req.body));
    r.encrypt = encrypt_wanted(req.body);
    r.recipientPublicKeyArmored = recipient_key(req.body);
    core::smtp::SendOutcome out = TRY(core::smtp::send_mail(app.net, account, std::move(r)));
    return Json{{"encrypted", out.encrypted}, {"ok", out.ok}};
}

ApiResult draft_save(AppState& app, const ApiRequest& req) {
    core::Account account = TRY(account_by_id(app, body_string(req.body, "id")));
    if (account.is_pop3()) return core::fail("Entwürfe gibt es nur bei IMAP-Konten");
    std::string draft = TRY(core::smtp::build_draft(app.net, account, TRY(written_message(req.body))));
    std::string folder = TRY(core::imap::imap_append_to_role(app.net, account, "drafts", draft));
    return Json{{"folder", folder}, {"ok", true}};
}

ApiResult pop3_sync(AppState& app, const ApiRequest& req) {
    core::Account account = TRY(account_by_id(app, body_string(req.body, "id")));
    if (!account.is_pop3()) return core::fail("Synchronisieren gilt nur für POP3-Konten");
    core::StoreKey key = TRY(store_key(app));
    std::uint64_t stored = TRY(core::pop3::pop3_sync(app.net, account, key, store_dir(app)));
    return Json{{"new", stored}, {"ok", true}};
}

}  // namespace app::router
