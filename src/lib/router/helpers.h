#pragma once
// Helpers every route group uses: the vault lock's copies and the folders the routes work in.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/accounts.h"
#include "core/result.h"
#include "src/lib/app_state.h"

namespace app::router {

inline constexpr const char* kLocked = "locked";
inline constexpr const char* kUnknownAccount = "Konto unbekannt";

// A copy of the account with this id: "locked" when the vault is empty, "Konto unbekannt" when no
// account has the id. The lock is released before returning.
core::Result<core::Account> account_by_id(AppState& app, std::string_view id);
// A copy of the vault's key, or "locked".
core::Result<core::StoreKey> store_key(AppState& app);
// The folder of accounts.json ("." when it has none); the POP3 stores lie below it.
std::filesystem::path store_dir(const AppState& app);
// $HOME, or "." when it is unset or not valid UTF-8.
std::filesystem::path home_or_current_dir();
// The display text of a file-system error.
std::string io_error_text(const std::error_code& ec);

}  // namespace app::router
