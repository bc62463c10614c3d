// Attachment data and saving into Downloads.
// Still to come: answers as an unknown route.
#include "src/lib/router/routes.h"

namespace app::router {

ApiResult attachment_data(AppState&, const ApiRequest& req) { return unknown_route(req); }
ApiResult attachment_save(AppState&, const ApiRequest& req) { return unknown_route(req); }

}  // namespace app::router
