#pragma once
// The account editor's body turned into an account, and the save that runs key generation
// outside the vault lock. Exposed for the tests; the routes are in routes.h.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/accounts.h"
#include "core/result.h"
#include "src/lib/app_state.h"
#include "src/lib/router/router.h"

namespace app::router {

// Makes a key pair for (name, email); the routes pass core::pgp::generate_keypair.
using KeyPairMaker = std::function<core::Result<core::Pgp>(std::string_view name, std::string_view email)>;

// A non-negative integer number up to 65535, or a text of an optional "+" and ASCII digits only
// (leading zeros allowed) up to 65535; anything else is nullopt.
std::optional<std::uint16_t> parse_port(const Json& value);

// A copy of the first stored account with this id.
std::optional<core::Account> clone_account_by_id(const core::UnlockedStore& store, std::string_view id);

// The complete account from the editor's body, filling defaults and keeping what the body leaves
// out of `existing`. Stops at the first missing required field; `make_keys` runs only when the
// body asks for a key pair and the account has none.
core::Result<core::Account> account_from_json(const Json& body, const std::optional<core::Account>& existing,
                                              const KeyPairMaker& make_keys);

// POST /api/accounts with the key pair maker given.
ApiResult save_account(AppState& app, const Json& body, const KeyPairMaker& make_keys);

}  // namespace app::router
