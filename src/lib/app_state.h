#pragma once
// The application's shared state: created once at start-up, borrowed by every request.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/accounts.h"
#include "core/net/context.h"
#include "src/lib/app_dirs.h"

namespace app {

// The unlocked vault: only between a successful unlock (or identity login) and a lock or reset.
struct Vault {
    std::string passphrase;
    core::UnlockedStore store;
    core::StoreKey key;
};

struct AppState {
    std::filesystem::path store_path;  // accounts.json in the per-user data folder
    core::Net net;                     // trust anchors and time-outs for every connection
    std::mutex vault_mutex;            // guards `vault`; never held across network or key derivation
    std::optional<Vault> vault;        // empty = locked
    // This process's hold on the data folder, taken before anything is written there. Every write
    // of the engine (vault, POP3 store, their clean-up of crash debris) relies on being alone.
    DataFolderLock folder_lock;
};

}  // namespace app
