#include "src/lib/router/router.h"

namespace app::router {

ApiResult route_api(AppState&, std::string_view method, std::string_view path_and_query, const Json&) {
    std::string_view path = path_and_query.substr(0, path_and_query.find('?'));
    return core::fail("Unbekannte Route: " + std::string(method) + " " + std::string(path));
}

core::Result<std::optional<std::string>> account_logo(AppState&, std::string_view) { return core::fail("locked"); }

}  // namespace app::router
