#pragma once
// The local API router: one entry for every request of the page, plus the logo lookup that the
// shell answers on the main thread.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/net/context.h"
#include "core/result.h"
#include "src/lib/app_state.h"

namespace app::router {

using Json = nlohmann::json;
using ApiResult = core::Result<Json>;

// Runs on a worker thread; takes the vault lock only to copy records out or to change and save.
// `body` is JSON null when the page sent none. Taken by value: a body with attachments can be
// megabytes, and a caller that moves it in keeps no second copy while the route runs.
ApiResult route_api(AppState& app, std::string_view method, std::string_view path_and_query, Json body);

// What the window says while a request of this method and path is under way ("Wird noch gelöscht
// …"), when its route changes something; empty for a route that only reads and for an unknown one.
// Cheap and pure: the shell asks it on the main thread for every request as it arrives.
std::string_view change_under_way(std::string_view method, std::string_view path_and_query);

// The account's logo text, nullopt when it has none; "locked" / "Konto unbekannt" as errors.
core::Result<std::optional<std::string>> account_logo(AppState& app, std::string_view id);

}  // namespace app::router
