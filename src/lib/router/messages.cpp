// Opening a message and the message actions.
// Still to come: answers as an unknown route.
#include "src/lib/router/routes.h"

namespace app::router {

ApiResult message_open(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult message_flag(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult message_star(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult message_label(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult message_move(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult message_archive(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult message_junk(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult message_delete(AppState&, const ApiRequest& req) { return unknown_route(req); }

}  // namespace app::router
