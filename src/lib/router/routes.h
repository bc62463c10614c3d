#pragma once
// The handlers of every route group, one file each.

#include "src/lib/app_state.h"
#include "src/lib/router/request.h"
#include "src/lib/router/router.h"

namespace app::router {

using Handler = ApiResult (*)(AppState&, const ApiRequest&);

// vault.cpp
ApiResult vault_status(AppState& app, const ApiRequest& req);
ApiResult vault_unlock(AppState& app, const ApiRequest& req);
ApiResult vault_lock(AppState& app, const ApiRequest& req);
ApiResult vault_reset(AppState& app, const ApiRequest& req);

}  // namespace app::router
