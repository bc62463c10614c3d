// Contacts, calendar subscriptions, the agenda and event posting.
// Still to come: answers as an unknown route.
#include "src/lib/router/routes.h"

namespace app::router {

ApiResult contacts_list(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult contacts_save(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult contacts_delete(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult calendars_list(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult calendars_add(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult calendars_delete(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult agenda(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult calendar_event(AppState&, const ApiRequest& req) { return unknown_route(req); }

}  // namespace app::router
