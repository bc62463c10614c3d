// POST /api/suite/login against the two key derivations it cannot avoid (the identity's and the new
// vault's), each round on a fresh data folder, taken in turns so that load falls on both alike.
//   identity_bench_client URL CA_PEM ROUNDS   prints "<login seconds> <derivations seconds>"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/identity.h"
#include "src/lib/router/router.h"
#include "tests/tools/tool_net.h"

namespace {

// Takes the samples by value, so sorting leaves the caller's vector as it is. It picks index
// size/2, which for an even count is the upper of the two middle values: four sorted samples give
// the third.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time of one call of f in seconds, taken on the steady clock so that changes to the system
// clock cannot bend it.
template <class F>
double seconds(F&& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Needs exactly URL, CA_PEM and ROUNDS. Returns 2 on a wrong count and 1 when the net cannot
    // be built or seeding fails.
    if (argc != 4) return 2;
    // The CA_PEM argument is passed before the URL, the reverse of their order on the command
    // line.
    auto net = tools::make_test_net(argv[2], argv[1]);
    if (!net) return 1;
    const int rounds = std::atoi(argv[3]);
    const std::string email = "bench@example.org", pass = "Bench Passphrase";
    // The process id in the folder name keeps concurrent runs apart. Every seed and device folder
    // sits below it and is removed at the end.
    const auto root = std::filesystem::temp_directory_path() / ("tavimo-bench-identity-" + std::to_string(::getpid()));

    // One upload of a realistic account set: 10 accounts with key pairs, calendars and contacts.
    {
        app::AppState seed;
        seed.store_path = root / "seed" / "accounts.json";
        seed.net = *net;
        std::filesystem::create_directories(seed.store_path.parent_path());
        if (!app::router::route_api(seed, "POST", "/api/unlock", {{"passphrase", pass}})) return 1;
        for (int i = 0; i < 10; ++i) {
            core::Account a;
            a.id = core::new_id();
            a.label = "Konto " + std::to_string(i);
            a.address = "a" + std::to_string(i) + "@example.org";
            a.imap = {"imap.example.org", 993, true};
            a.smtp = {"smtp.example.org", 587, false};
            a.auth = {"user", "pass"};
            a.pgp = core::Pgp{std::string(700, 'P'), std::string(900, 'S')};
            // The accounts go in after the unlock route and before the connect route, so connect
            // sees all ten.
            seed.vault->store.accounts.push_back(a);
            seed.vault->store.contacts.push_back({core::new_id(), "Kontakt", "k@example.org"});
            seed.vault->store.calendars.push_back({core::new_id(), "Kal", "https://x.example.org/ical/a.ics", ""});
        }
        if (!app::router::route_api(seed, "POST", "/api/suite/connect", {{"email", email}})) return 1;
    }
    auto salt = core::fetch_salt(*net, net->identity_base_url, email);
    // Both the fetch result and the value it holds must be present before it is dereferenced twice
    // in the loop.
    if (!salt || !*salt) return 1;

    std::vector<double> login_t, kdf_t;
    for (int i = 0; i < rounds; ++i) {
        // Each round gets a new AppState and its own folder device<i>, so no login finds local
        // data left by an earlier round.
        app::AppState device;
        device.store_path = root / ("device" + std::to_string(i)) / "accounts.json";
        device.net = *net;
        std::filesystem::create_directories(device.store_path.parent_path());
        // A failed login aborts, because a return inside the lambda would only leave the lambda.
        login_t.push_back(seconds([&] {
            if (!app::router::route_api(device, "POST", "/api/suite/login", {{"email", email}, {"passphrase", pass}}))
                std::abort();
        }));
        // The baseline runs the same two derivations the login needs: the identity keys from the
        // account's fetched salt, and a store key from a fresh random salt. Both results are
        // discarded.
        kdf_t.push_back(seconds([&] {
            (void)core::derive_identity_keys(pass, **salt);
            (void)core::derive_store_key(pass, core::random_salt());
        }));
    }
    std::printf("%.4f %.4f\n", median(login_t), median(kdf_t));
    std::filesystem::remove_all(root);
    return 0;
}
