#include "src/lib/router/router.h"

#include <exception>

#include "src/lib/router/routes.h"

namespace app::router {
namespace {

struct Route {
    std::string_view method, path;
    Handler handler;  // nullptr: the route's engine part is not built yet
};

// The whole API at a glance: one line per route.
constexpr Route kRoutes[] = {
    {"GET", "/api/status", vault_status},
    {"POST", "/api/unlock", vault_unlock},
    {"POST", "/api/lock", vault_lock},
    {"POST", "/api/reset", vault_reset},
    {"GET", "/api/accounts", nullptr},
    {"POST", "/api/accounts", nullptr},
    {"DELETE", "/api/accounts", nullptr},
    {"POST", "/api/accounts/test", nullptr},
    {"GET", "/api/contacts", nullptr},
    {"POST", "/api/contacts", nullptr},
    {"DELETE", "/api/contacts", nullptr},
    {"GET", "/api/calendars", nullptr},
    {"POST", "/api/calendars", nullptr},
    {"DELETE", "/api/calendars", nullptr},
    {"GET", "/api/agenda", nullptr},
    {"POST", "/api/calendar/event", nullptr},
    {"POST", "/api/suite/connect", nullptr},
    {"POST", "/api/suite/login", nullptr},
    {"GET", "/api/mailboxes", nullptr},
    {"GET", "/api/inbox", nullptr},
    {"GET", "/api/unified", nullptr},
    {"GET", "/api/search", nullptr},
    {"GET", "/api/newmail", nullptr},
    {"GET", "/api/message", nullptr},
    {"POST", "/api/message/flag", nullptr},
    {"POST", "/api/message/star", nullptr},
    {"POST", "/api/message/label", nullptr},
    {"POST", "/api/message/move", nullptr},
    {"POST", "/api/message/archive", nullptr},
    {"POST", "/api/message/junk", nullptr},
    {"POST", "/api/message/delete", nullptr},
    {"POST", "/api/attachment/data", nullptr},
    {"POST", "/api/attachment/save", nullptr},
    {"POST", "/api/send", nullptr},
    {"POST", "/api/draft/save", nullptr},
    {"POST", "/api/pop3/sync", nullptr},
};
static_assert(std::size(kRoutes) == 36);

}  // namespace

ApiResult route_api(AppState& app, std::string_view method, std::string_view path_and_query, const Json& body) {
    ApiRequest req = decode_request(method, path_and_query, body);
    for (const Route& r : kRoutes) {
        if (r.method != req.method || r.path != req.path) continue;
        if (!r.handler) break;
        // A library that throws must not take the worker down; the vault lock is released by
        // its guard on the way out and stays usable.
        try {
            return r.handler(app, req);
        } catch (const std::exception& e) {
            return core::fail(std::string("Interner Fehler: ") + e.what());
        }
    }
    return core::fail("Unbekannte Route: " + std::string(method) + " " + req.path);
}

}  // namespace app::router
