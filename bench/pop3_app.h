#pragma once
// The application with one POP3 account and its vault unlocked, for the benchmarks of POP3 routes.

#include <filesystem>
#include <string>
#include <utility>

#include "src/lib/app_state.h"

namespace bench {

// The application with one POP3 account `id` and its vault unlocked, its files below `dir`.
inline void pop3_app(app::AppState& app, const std::filesystem::path& dir, const std::string& id) {
    std::filesystem::create_directories(dir);
    app.store_path = dir / "accounts.json";
    app::Vault v;
    v.key.fill(5);
    core::Account a;
    a.id = id;
    a.protocol = "pop3";
    v.store.accounts.push_back(a);
    app.vault = std::move(v);
}

}  // namespace bench
