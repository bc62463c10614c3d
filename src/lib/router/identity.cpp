// Identity backup and restore.
// Still to come: answers as an unknown route.
#include "src/lib/router/routes.h"

namespace app::router {

ApiResult suite_connect(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult suite_login(AppState&, const ApiRequest& req) { return unknown_route(req); }

}  // namespace app::router
