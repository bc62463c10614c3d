// imap_bench_client list|open|fetch|route PORT USER PASS CA_FILE UID REPS
// Runs one of our IMAP operations REPS times (after one uncounted warm-up run) against 127.0.0.1
// and prints the median wall time in milliseconds. The raw baseline (bench/imap_raw.py) sends the same commands.
// "route" is GET /api/message through the router (account from an unlocked vault, answer written
// as the JSON text the page receives), against the raw "open" fetch.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/imap.h"
#include "core/net/trust_roots.h"
#include "src/lib/commands.h"
#include "src/lib/router/router.h"

int main(int argc, char** argv) {
    if (argc != 8) {
        std::cerr << "usage: imap_bench_client list|open|fetch|route PORT USER PASS CA_FILE UID REPS\n";
        return 2;
    }
    const std::string mode = argv[1];
    std::ifstream ca(argv[5]);
    std::stringstream pem;
    pem << ca.rdbuf();
    auto anchors = core::net::TrustAnchors::from_pem(pem.str());
    if (!anchors) {
        std::cerr << anchors.error() << "\n";
        return 1;
    }
    core::Net net;
    net.anchors = *anchors;
    core::Account account;
    account.imap = {"127.0.0.1", static_cast<std::uint16_t>(std::stoi(argv[2])), true};
    account.auth = {argv[3], argv[4]};
    const auto uid = static_cast<std::uint32_t>(std::stoul(argv[6]));
    const int reps = std::stoi(argv[7]);
    app::AppState state;
    state.net = net;
    account.id = "bench";
    state.vault = app::Vault{};
    state.vault->store.accounts = {account};

    std::vector<double> ms;
    // One more run than asked: the first warms up the process (library set-up) and is not counted,
    // as in the baseline.
    for (int i = 0; i <= reps; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        std::string error;
        std::size_t size = 0;
        if (mode == "list") {
            auto r = core::imap::imap_list_messages(net, account, "INBOX", 500);
            if (r) size = r->size();
            else error = r.error();
        } else if (mode == "open") {
            auto r = core::imap::imap_get_message(net, account, "Big", uid);
            if (r) size = r->body.size() + r->attachments.size();
            else error = r.error();
        } else if (mode == "route") {
            auto r = app::router::route_api(state, "GET", "/api/message?id=bench&mailbox=Big&uid=" + std::to_string(uid),
                                            nullptr);
            if (r) size = app::dump_json(*r).size();
            else error = r.error();
        } else {
            auto r = core::imap::imap_raw_message(net, account, "Big", uid);
            if (r) size = r->size();
            else error = r.error();
        }
        auto t1 = std::chrono::steady_clock::now();
        if (!error.empty() || size == 0) {
            std::cerr << mode << " failed: " << error << "\n";
            return 1;
        }
        if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f\n", ms[ms.size() / 2]);
    return 0;
}
