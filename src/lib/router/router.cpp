#include "src/lib/router/router.h"

#include <exception>

#include "src/lib/router/routes.h"

namespace app::router {
namespace {

struct Route {
    std::string_view method, path;
    Handler handler;
    // Empty for a route that only reads. A route that changes something (the vault, a mailbox, a
    // file, a message on its way) says what the window shows while one of its requests runs: the
    // shell waits for such requests before the window closes or the vault locks.
    std::string_view under_way;
};
constexpr std::string_view kReads;

// The whole API at a glance: one line per route.
constexpr Route kRoutes[] = {
    {"GET", "/api/status", vault_status, kReads},
    {"POST", "/api/unlock", vault_unlock, kReads},
    {"POST", "/api/lock", vault_lock, kReads},
    {"POST", "/api/reset", vault_reset, "Konto-Konfiguration wird noch gelöscht …"},
    {"GET", "/api/accounts", accounts_list, kReads},
    {"POST", "/api/accounts", accounts_save, "Konto wird noch gespeichert …"},
    {"DELETE", "/api/accounts", accounts_delete, "Konto wird noch entfernt …"},
    {"POST", "/api/accounts/test", accounts_test, kReads},
    {"GET", "/api/contacts", contacts_list, kReads},
    {"POST", "/api/contacts", contacts_save, "Kontakt wird noch gespeichert …"},
    {"DELETE", "/api/contacts", contacts_delete, "Kontakt wird noch gelöscht …"},
    {"GET", "/api/calendars", calendars_list, kReads},
    {"POST", "/api/calendars", calendars_add, "Kalender wird noch gespeichert …"},
    {"DELETE", "/api/calendars", calendars_delete, "Kalender wird noch entfernt …"},
    {"GET", "/api/agenda", agenda, kReads},
    {"POST", "/api/calendar/event", calendar_event, "Termin wird noch eingetragen …"},
    {"POST", "/api/suite/connect", suite_connect, "Konto wird noch gespeichert …"},
    {"POST", "/api/suite/login", suite_login, "Konten werden noch gespeichert …"},
    {"GET", "/api/mailboxes", mailboxes, kReads},
    {"GET", "/api/inbox", inbox, kReads},
    {"GET", "/api/unified", unified, kReads},
    {"GET", "/api/search", search, kReads},
    {"GET", "/api/newmail", newmail, kReads},
    {"GET", "/api/message", message_open, kReads},
    {"POST", "/api/message/flag", message_flag, "Lesestatus wird noch gespeichert …"},
    {"POST", "/api/message/star", message_star, "Stern wird noch gespeichert …"},
    {"POST", "/api/message/label", message_label, "Schlagwort wird noch gespeichert …"},
    {"POST", "/api/message/move", message_move, "Wird noch verschoben …"},
    {"POST", "/api/message/archive", message_archive, "Wird noch archiviert …"},
    {"POST", "/api/message/junk", message_junk, "Wird noch als Spam verschoben …"},
    {"POST", "/api/message/delete", message_delete, "Wird noch gelöscht …"},
    {"POST", "/api/attachment/data", attachment_data, kReads},
    {"POST", "/api/attachment/save", attachment_save, "Anhang wird noch gespeichert …"},
    {"POST", "/api/send", send, "Wird noch gesendet …"},
    {"POST", "/api/draft/save", draft_save, "Entwurf wird noch gespeichert …"},
    {"POST", "/api/pop3/sync", pop3_sync, "Postfach wird noch abgerufen …"},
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

std::string_view change_under_way(std::string_view method, std::string_view path_and_query) {
    const ApiRequest req = decode_request(method, path_and_query, nullptr);
    for (const Route& r : kRoutes)
        if (r.method == req.method && r.path == req.path) return r.under_way;
    return kReads;
}

ApiResult unknown_route(const ApiRequest& req) { return core::fail("Unbekannte Route: " + req.method + " " + req.path); }

}  // namespace app::router
