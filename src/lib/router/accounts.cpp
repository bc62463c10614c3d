// Account routes: list, save, delete, test.
// Still to come: answers as an unknown route.
#include "src/lib/router/routes.h"

namespace app::router {

ApiResult accounts_list(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult accounts_save(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult accounts_delete(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult accounts_test(AppState&, const ApiRequest& req) { return unknown_route(req); }

}  // namespace app::router
