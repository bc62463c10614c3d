/*
 * Declares one handler per route, grouped by the file that defines it, plus unknown_route for
 * requests that match none. Every handler shares the Handler signature, so router.cpp keeps them
 * all as plain function pointers in one table and calls each alike with the shared AppState and
 * the decoded request.
 */
#pragma once
// The handlers of every route group, one file each.

#include "src/lib/app_state.h"
#include "src/lib/router/request.h"
#include "src/lib/router/router.h"

namespace app::router {

using Handler = ApiResult (*)(AppState&, const ApiRequest&);

// vault.cpp
ApiResult vault_status(AppState& app, const ApiRequest& req);
// Fails on an empty passphrase; the key is derived without the vault lock, which is taken only to
// install the opened vault.
ApiResult vault_unlock(AppState& app, const ApiRequest& req);
ApiResult vault_lock(AppState& app, const ApiRequest& req);
// Under the vault lock it drops the vault, deletes the store file and its stale temp files; a
// missing file counts as success.
ApiResult vault_reset(AppState& app, const ApiRequest& req);

// accounts.cpp
ApiResult accounts_list(AppState& app, const ApiRequest& req);
ApiResult accounts_save(AppState& app, const ApiRequest& req);
ApiResult accounts_delete(AppState& app, const ApiRequest& req);
ApiResult accounts_test(AppState& app, const ApiRequest& req);

// address_book.cpp
ApiResult contacts_list(AppState& app, const ApiRequest& req);
ApiResult contacts_save(AppState& app, const ApiRequest& req);
ApiResult contacts_delete(AppState& app, const ApiRequest& req);
ApiResult calendars_list(AppState& app, const ApiRequest& req);
ApiResult calendars_add(AppState& app, const ApiRequest& req);
ApiResult calendars_delete(AppState& app, const ApiRequest& req);
ApiResult agenda(AppState& app, const ApiRequest& req);
ApiResult calendar_event(AppState& app, const ApiRequest& req);

// identity.cpp
ApiResult suite_connect(AppState& app, const ApiRequest& req);
ApiResult suite_login(AppState& app, const ApiRequest& req);

// mail_lists.cpp
ApiResult mailboxes(AppState& app, const ApiRequest& req);
ApiResult inbox(AppState& app, const ApiRequest& req);
ApiResult unified(AppState& app, const ApiRequest& req);
ApiResult search(AppState& app, const ApiRequest& req);
ApiResult newmail(AppState& app, const ApiRequest& req);

// messages.cpp
ApiResult message_open(AppState& app, const ApiRequest& req);
ApiResult message_flag(AppState& app, const ApiRequest& req);
ApiResult message_star(AppState& app, const ApiRequest& req);
ApiResult message_label(AppState& app, const ApiRequest& req);
ApiResult message_move(AppState& app, const ApiRequest& req);
ApiResult message_archive(AppState& app, const ApiRequest& req);
ApiResult message_junk(AppState& app, const ApiRequest& req);
ApiResult message_delete(AppState& app, const ApiRequest& req);

// attachments.cpp
ApiResult attachment_data(AppState& app, const ApiRequest& req);
ApiResult attachment_save(AppState& app, const ApiRequest& req);

// sending.cpp
ApiResult send(AppState& app, const ApiRequest& req);
// Refused for POP3 accounts; the built draft is appended over IMAP to the account's folder with
// the drafts role.
ApiResult draft_save(AppState& app, const ApiRequest& req);
// Only for POP3 accounts; it also needs the store key and the store folder.
ApiResult pop3_sync(AppState& app, const ApiRequest& req);

// "Unbekannte Route: <method> <path>": no route matched, or its handler is still to come.
ApiResult unknown_route(const ApiRequest& req);

}  // namespace app::router
