// imap_bench_client list|open|fetch|route|peak PORT USER PASS CA_FILE UID REPS [FOLDER]
// Runs one of our IMAP operations REPS times (after one uncounted warm-up run) against 127.0.0.1
// and prints the median wall time in milliseconds. The raw baseline (bench/imap_raw.py) sends the same commands.
// "route" is GET /api/message through the router (account from an unlocked vault, answer written
// as the JSON text the page receives), against the raw "open" fetch. "peak" runs the route once in
// this fresh process and prints the resident memory it added per byte of the message. FOLDER holds
// the message (default "Big").

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/imap.h"
#include "core/net/trust_roots.h"
#include "src/lib/commands.h"
#include "src/lib/router/router.h"

namespace {

using bench::status_kib;

// The resident memory that one opening adds (fetch, render, the answer as text), per byte of the
// message. The size comes from one raw fetch before, whose memory is given back first.
int measure_peak(app::AppState& state, const core::Net& net, const core::Account& account, const std::string& folder,
                 std::uint32_t uid, const std::string& route_path) {
    std::size_t size = 0;
    if (auto raw = core::imap::imap_raw_message(net, account, folder, uid)) size = raw->size();
    if (size == 0) return 1;
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM) to the current size
    const long before = status_kib("VmRSS:");
    std::size_t answer = 0;
    if (auto r = app::router::route_api(state, "GET", route_path, nullptr)) answer = app::dump_json(*r).size();
    const long peak = status_kib("VmHWM:");
    if (answer < size) return 1;
    std::printf("%.3f\n", static_cast<double>(peak - before) * 1024.0 / static_cast<double>(size));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 && argc != 9) {
        std::cerr << "usage: imap_bench_client list|open|fetch|route|peak PORT USER PASS CA_FILE UID REPS [FOLDER]\n";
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
    const std::string folder = argc == 9 ? argv[8] : "Big";
    const std::string route_path = "/api/message?id=bench&mailbox=" + folder + "&uid=" + std::to_string(uid);
    app::AppState state;
    state.net = net;
    account.id = "bench";
    state.vault = app::Vault{};
    state.vault->store.accounts = {account};

    if (mode == "peak") return measure_peak(state, net, account, folder, uid, route_path);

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
            auto r = core::imap::imap_get_message(net, account, folder, uid);
            if (r) size = r->body.size() + r->attachments.size();
            else error = r.error();
        } else if (mode == "route") {
            auto r = app::router::route_api(state, "GET", route_path, nullptr);
            if (r) size = app::dump_json(*r).size();
            else error = r.error();
        } else {
            auto r = core::imap::imap_raw_message(net, account, folder, uid);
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
