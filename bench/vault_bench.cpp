// Vault costs against one Argon2id derivation, measured in the same run:
// unlocking an existing vault should cost one derivation, a save almost nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/accounts.h"
#include "src/lib/app_state.h"
#include "src/lib/router/router.h"

namespace {

template <class F>
double median_seconds(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    auto dir = std::filesystem::temp_directory_path() / ("tavimo-bench-vault-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    app::AppState app;
    app.store_path = dir / "accounts.json";

    // A vault with a realistic handful of records.
    core::UnlockedStore store = *core::unlock_store(app.store_path, "bench");
    for (int i = 0; i < 20; ++i) {
        core::Account a;
        a.id = core::new_id();
        a.label = "Konto " + std::to_string(i);
        a.pgp = core::Pgp{std::string(700, 'P'), std::string(900, 'S')};
        store.accounts.push_back(a);
        store.contacts.push_back({core::new_id(), "Kontakt", "k@example.org"});
    }
    if (!core::save_store(app.store_path, "bench", store)) return 1;

    // Interleaved, so that load from elsewhere on the machine falls on both alike.
    const int runs = 7;
    std::vector<double> kdf_t, unlock_t;
    for (int i = 0; i < runs; ++i) {
        kdf_t.push_back(median_seconds(1, [&] { (void)core::derive_store_key("bench", store.salt); }));
        unlock_t.push_back(median_seconds(1, [&] {
            auto r = app::router::route_api(app, "POST", "/api/unlock", {{"passphrase", "bench"}});
            if (!r) std::abort();
        }));
    }
    std::sort(kdf_t.begin(), kdf_t.end());
    std::sort(unlock_t.begin(), unlock_t.end());
    double kdf = kdf_t[runs / 2], unlock = unlock_t[runs / 2];
    core::StoreKey key = app.vault->key;
    double save = median_seconds(runs, [&] {
        if (!core::save_store_with_key(app.store_path, key, store)) std::abort();
    });
    std::printf("BENCH unlock_vs_kdf %.3f ratio target <= 1.1\n", unlock / kdf);
    std::printf("BENCH save_vs_kdf %.4f ratio target <= 0.05\n", save / kdf);
    std::filesystem::remove_all(dir);
    return 0;
}
