// POST /api/accounts against its baselines, measured in the same run:
// - a save without key generation against one Argon2id derivation with the vault's parameters
//   (the save must reuse the unlocked key, not derive again);
// - a save with generatePgp against gpg generating the same key kind (Ed25519 + Cv25519) and
//   exporting both halves.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/accounts.h"
#include "src/lib/app_state.h"
#include "src/lib/router/router.h"

namespace {

namespace fs = std::filesystem;
using app::router::Json;

double seconds(const std::function<void()>& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

double median(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

Json account_body(const std::string& label) {
    return Json{{"label", label},
                {"address", "bench@example.org"},
                {"imap", {{"host", "imap.example.org"}, {"port", "993"}}},
                {"smtp", {{"host", "smtp.example.org"}, {"port", "587"}}},
                {"auth", {{"user", "bench"}, {"pass", "secret"}}},
                {"signature", "Bench\nBeispiel AG"}};
}

Json must(app::router::ApiResult r) {
    if (!r) {
        std::fprintf(stderr, "bench_accounts: %s\n", r.error().c_str());
        std::exit(1);
    }
    return std::move(*r);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/tavimo-bench-accounts-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    app::AppState app;
    app.store_path = dir / "accounts.json";
    must(app::router::route_api(app, "POST", "/api/unlock", {{"passphrase", "bench"}}));

    // A realistic vault: 20 accounts with key pairs (made by the route itself), the first save
    // of each also warming up the OpenPGP code.
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        Json body = account_body("Konto " + std::to_string(i));
        body["generatePgp"] = true;
        ids.push_back(must(app::router::route_api(app, "POST", "/api/accounts", body))["account"]["id"]);
    }
    const core::Bytes salt = app.vault->store.salt;

    // Interleaved, so that load from elsewhere on the machine falls on both alike.
    std::vector<double> kdf_t, save_t, write_t;
    for (int round = 0; round < 7; ++round) {
        kdf_t.push_back(seconds([&] { (void)core::derive_store_key("bench", salt); }));
        for (int i = 0; i < 3; ++i) {
            Json body = account_body("Geändert " + std::to_string(round * 3 + i));
            body["id"] = ids[static_cast<std::size_t>(round * 3 + i) % ids.size()];
            body["auth"]["pass"] = "";
            save_t.push_back(seconds([&] { must(app::router::route_api(app, "POST", "/api/accounts", body)); }));
        }
        // The vault file's own write (seal, temp file, fsync, rename, fsync of the folder), for
        // the breakdown: the rest of a save is the route's work.
        write_t.push_back(seconds([&] {
            if (!core::save_store_with_key(app.store_path, app.vault->key, app.vault->store)) std::exit(1);
        }));
    }
    const double kdf = median(kdf_t), save = median(save_t);

    // Each timed save makes a new account with a key pair; removed again untimed, so the vault
    // keeps its size.
    std::vector<double> keygen_t;
    for (int i = 0; i < 21; ++i) {
        Json body = account_body("Neu " + std::to_string(i));
        body["generatePgp"] = true;
        Json saved;
        keygen_t.push_back(seconds([&] { saved = must(app::router::route_api(app, "POST", "/api/accounts", body)); }));
        must(app::router::route_api(app, "DELETE", "/api/accounts", {{"id", saved["account"]["id"]}}));
    }
    const double keygen = median(keygen_t);

    const fs::path home = dir / "gnupg";
    fs::create_directory(home);
    ::chmod(home.c_str(), 0700);
    const std::string gpg = "GNUPGHOME='" + home.string() + "' gpg --batch --no-tty --quiet ";
    auto sh = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; };
    auto gpg_keygen = [&](int n) {
        const std::string uid = "'Neu " + std::to_string(n) + " <bench" + std::to_string(n) + "@example.org>'";
        return sh(gpg + "--passphrase '' --quick-gen-key " + uid + " future-default default never") &&
               sh(gpg + "--armor --export-secret-keys " + uid) && sh(gpg + "--armor --export " + uid);
    };
    if (!gpg_keygen(0)) {  // warm-up: the agent's start
        std::fprintf(stderr, "bench_accounts: gpg failed\n");
        return 1;
    }
    std::vector<double> gpg_t;
    for (int i = 1; i <= 7; ++i) gpg_t.push_back(seconds([&] {
        if (!gpg_keygen(i)) std::exit(1);
    }));
    const double gpg_med = median(gpg_t);
    sh("GNUPGHOME='" + home.string() + "' gpgconf --kill all");
    fs::remove_all(dir);

    std::fprintf(stderr,
                 "# account save %.2f ms (of it the vault file's write %.2f ms), Argon2id %.1f ms; "
                 "save with key pair %.2f ms, gpg %.1f ms\n",
                 save * 1e3, median(write_t) * 1e3, kdf * 1e3, keygen * 1e3, gpg_med * 1e3);
    std::printf("BENCH account_save_vs_kdf %.4f ratio target <= 0.05\n", save / kdf);
    std::printf("BENCH account_save_keygen_vs_gpg %.4f ratio target < 1\n", keygen / gpg_med);
    return 0;
}
