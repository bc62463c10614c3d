// Sending, drafts and POP3 sync.
// Still to come: answers as an unknown route.
#include "src/lib/router/routes.h"

namespace app::router {

ApiResult send(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult draft_save(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult pop3_sync(AppState&, const ApiRequest& req) { return unknown_route(req); }

}  // namespace app::router
