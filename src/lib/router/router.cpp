#include "src/lib/router/router.h"

#include <exception>

#include "src/lib/router/routes.h"

namespace app::router {
namespace {

struct Route {
    std::string_view method, path;
    Handler handler;
};

// The whole API at a glance: one line per route.
constexpr Route kRoutes[] = {
    {"GET", "/api/status", vault_status},
    {"POST", "/api/unlock", vault_unlock},
    {"POST", "/api/lock", vault_lock},
    {"POST", "/api/reset", vault_reset},
    {"GET", "/api/accounts", accounts_list},
    {"POST", "/api/accounts", accounts_save},
    {"DELETE", "/api/accounts", accounts_delete},
    {"POST", "/api/accounts/test", accounts_test},
    {"GET", "/api/contacts", contacts_list},
    {"POST", "/api/contacts", contacts_save},
    {"DELETE", "/api/contacts", contacts_delete},
    {"GET", "/api/calendars", calendars_list},
    {"POST", "/api/calendars", calendars_add},
    {"DELETE", "/api/calendars", calendars_delete},
    {"GET", "/api/agenda", agenda},
    {"POST", "/api/calendar/event", calendar_event},
    {"POST", "/api/suite/connect", suite_connect},
    {"POST", "/api/suite/login", suite_login},
    {"GET", "/api/mailboxes", mailboxes},
    {"GET", "/api/inbox", inbox},
    {"GET", "/api/unified", unified},
    {"GET", "/api/search", search},
    {"GET", "/api/newmail", newmail},
    {"GET", "/api/message", message_open},
    {"POST", "/api/message/flag", message_flag},
    {"POST", "/api/message/star", message_star},
    {"POST", "/api/message/label", message_label},
    {"POST", "/api/message/move", message_move},
    {"POST", "/api/message/archive", message_archive},
    {"POST", "/api/message/junk", message_junk},
    {"POST", "/api/message/delete", message_delete},
    {"POST", "/api/attachment/data", attachment_data},
    {"POST", "/api/attachment/save", attachment_save},
    {"POST", "/api/send", send},
    {"POST", "/api/draft/save", draft_save},
    {"POST", "/api/pop3/sync", pop3_sync},
};
static_assert(std::size(kRoutes) == 36);

}  // namespace

ApiResult route_api(AppState& app, std::string_view method, std::string_view path_and_query, Json body) {
    ApiRequest req = decode_request(method, path_and_query, std::move(body));
    for (const Route& r : kRoutes) {
        if (r.method != req.method || r.path != req.path) continue;
        // A library that throws must not take the worker down; the vault lock is released by
        // its guard on the way out and stays usable.
        try {
            return r.handler(app, req);
        } catch (const std::exception& e) {
            return core::fail(std::string("Interner Fehler: ") + e.what());
        }
    }
    return unknown_route(req);
}

ApiResult unknown_route(const ApiRequest& req) { return core::fail("Unbekannte Route: " + req.method + " " + req.path); }

}  // namespace app::router
