#pragma once
// How the message and attachment routes name one message: the account, the folder and the
// number, read from a query or a body by the same rules everywhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/accounts.h"
#include "core/result.h"
#include "src/lib/app_state.h"

namespace app::router {

inline constexpr const char* kBadQueryUid = "uid ungültig";
inline constexpr const char* kMissingUid = "uid fehlt";

// An optional "+", then ASCII digits only, at most 4294967295.
std::optional<std::uint32_t> parse_query_uid(std::string_view text);
// The body's `key` when it is a JSON integer from 0 to 4294967295 (never a float or a string).
std::optional<std::uint64_t> body_unsigned(const nlohmann::json& body, std::string_view key);
std::optional<std::uint32_t> body_uid(const nlohmann::json& body);
// The body's boolean `key`, or `fallback` when it is absent or not a boolean.
bool body_bool(const nlohmann::json& body, std::string_view key, bool fallback);

// The key and the local folder of a POP3 account's store ("locked" without a key).
struct LocalStore {
    core::StoreKey key;
    std::filesystem::path dir;
};
core::Result<LocalStore> local_store(AppState& app, const core::Account& account);

}  // namespace app::router
