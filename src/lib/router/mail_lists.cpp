// Folders, message lists, the unified inbox, search and new-mail counts.
// Still to come: answers as an unknown route.
#include "src/lib/router/routes.h"

namespace app::router {

ApiResult mailboxes(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult inbox(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult unified(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult search(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult newmail(AppState&, const ApiRequest& req) { return unknown_route(req); }

}  // namespace app::router
