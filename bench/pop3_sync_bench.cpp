// The POP3 sync against its own Dovecot: time for 1,000 messages against a minimal poplib client
// that retrieves the same messages without keeping them, peak memory against the largest
// message, with and without 1,000 other messages in the mailbox, and the sync of a 10,000-message
// mailbox left on the server with nothing new (STAT, UIDL, LIST and the check of every stored
// copy) against poplib's STAT and UIDL of the same mailbox. Starts, seeds and stops its own
// Dovecot (the test fixtures' scripts) in a temporary folder.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/net/trust_roots.h"
#include "core/pop3.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = TAVIMO_SOURCE_DIR;
constexpr int kMessages = 1000;
constexpr int kMany = 10000;
constexpr std::size_t kLargest = 16 * 1024 * 1024;

int sh(const std::string& cmd, std::string* out = nullptr) {
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        if (out) out->append(buf, n);
    int st = ::pclose(f);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A Dovecot of our own for the length of the run.
struct Dovecot {
    fs::path dir;
    std::map<std::string, std::string> env;

    Dovecot() : dir(fs::temp_directory_path() / ("tavimo-bench-pop3-" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
        const std::string servers = kSource + "/tests/servers/";
        if (sh("bash " + servers + "test-ca.sh " + (dir / "ca").string() + " >/dev/null") != 0 ||
            sh("bash " + servers + "dovecot.sh start " + dir.string() + " >/dev/null") != 0)
            throw std::runtime_error("cannot start Dovecot");
        std::istringstream lines(slurp(dir / "dovecot" / "env"));
        for (std::string l; std::getline(lines, l);)
            if (auto eq = l.find('='); eq != std::string::npos) env[l.substr(0, eq)] = l.substr(eq + 1);
    }
    ~Dovecot() {
        sh("bash " + kSource + "/tests/servers/dovecot.sh stop " + dir.string() + " >/dev/null 2>&1");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A user whose Maildir holds `messages`, delivered straight into new/ (doveadm save would take
    // minutes for a thousand).
    void add_user(const std::string& name, const std::vector<std::string>& messages) {
        std::ofstream(dir / "dovecot" / "users", std::ios::app) << name << "@example.org:{PLAIN}pw::::::\n";
        const fs::path md = dir / "dovecot" / "home" / name / "Maildir";
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(md / sub);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            char file[64];
            std::snprintf(file, sizeof file, "1700000000.M%06zuP1.bench", i);
            std::ofstream(md / "new" / file, std::ios::binary) << messages[i];
        }
        sh("chown -R nobody:nogroup " + (dir / "dovecot" / "home" / name).string());
        for (int i = 0; i < 50; ++i) {
            if (sh("doveadm -c " + env["CONF"] + " user " + name + "@example.org >/dev/null 2>&1") == 0) break;
            ::usleep(100'000);
        }
    }

    core::Account account(const std::string& name) {
        core::Account a;
        a.id = "bench";
        a.protocol = "pop3";
        a.pop3 = core::HostPort{"localhost", static_cast<std::uint16_t>(std::stoi(env["POP3S_PORT"])), true};
        a.auth = {name + "@example.org", "pw"};
        a.pop3LeaveOnServer = true;  // every run finds the same mailbox
        return a;
    }

    core::Net net() {
        core::Net n;
        n.anchors = *core::net::TrustAnchors::from_pem(slurp(dir / "ca" / "ca.crt"));
        return n;
    }
};

// Mail of 2 to 20 KB with the usual headers; some lines need dot-stuffing.
std::vector<std::string> small_messages() {
    std::vector<std::string> out;
    for (int i = 0; i < kMessages; ++i) {
        std::string m = "From: Absender " + std::to_string(i % 37) + " <a" + std::to_string(i) +
                        "@example.org>\r\nTo: bench@example.org\r\nSubject: =?UTF-8?Q?Nachricht_Nr=2E_" +
                        std::to_string(i) + "_=C3=BCber?=\r\nDate: Tue, 2 Jan 2024 09:05:07 +0100\r\n"
                        "Message-ID: <" + std::to_string(i) + "@bench>\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n\r\n";
        const std::size_t size = 2048 + static_cast<std::size_t>((i * 7919) % 18432);
        for (int line = 0; m.size() < size; ++line)
            m += (line % 25 == 0 ? "." : "") + std::string(71, static_cast<char>('a' + line % 26)) + "\r\n";
        out.push_back(std::move(m));
    }
    return out;
}

std::string large_message() {
    std::string m = "From: Gross <g@example.org>\r\nSubject: gross\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    while (m.size() < kLargest) m += std::string(76, 'Q') + "\r\n";
    return m;
}

// Mail of about 1.5 KB.
std::vector<std::string> many_messages() {
    std::vector<std::string> out;
    for (int i = 0; i < kMany; ++i) {
        std::string m = "From: Absender <a" + std::to_string(i) + "@example.org>\r\nTo: bench@example.org\r\n"
                        "Subject: Nachricht " + std::to_string(i) + "\r\nMessage-ID: <" + std::to_string(i) +
                        "@many>\r\n\r\n";
        while (m.size() < 1500) m += std::string(71, static_cast<char>('a' + i % 26)) + "\r\n";
        out.push_back(std::move(m));
    }
    return out;
}

long status_kb(const char* field) {
    std::istringstream in(slurp("/proc/self/status"));
    for (std::string l; std::getline(in, l);)
        if (l.rfind(field, 0) == 0) return std::stol(l.substr(std::string(field).size()));
    return -1;
}

// Peak resident growth of one first sync, in a fresh process of its own (this program, run with
// --peak), so that no heap of this one is reused.
long sync_peak_bytes(Dovecot& d, const std::string& user) {
    std::string out;
    const std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --peak " + d.dir.string() + " " +
                            d.env["POP3S_PORT"] + " " + user;
    if (sh(cmd, &out) != 0) return -1;
    return std::stol(out);
}

// The child's side: one sync of `user`, then the growth of its resident set in bytes.
int measure_peak(const fs::path& dir, const std::string& port, const std::string& user) {
    core::Net net;
    net.anchors = *core::net::TrustAnchors::from_pem(slurp(dir / "ca" / "ca.crt"));
    core::Account a;
    a.id = "bench";
    a.pop3 = core::HostPort{"localhost", static_cast<std::uint16_t>(std::stoi(port)), true};
    a.auth = {user + "@example.org", "pw"};
    a.pop3LeaveOnServer = true;
    const fs::path store = dir / ("store-peak-" + user);
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
    const long before = status_kb("VmRSS:");
    auto n = core::pop3::pop3_sync(net, a, core::StoreKey{}, store);
    const long peak = status_kb("VmHWM:");
    fs::remove_all(store);
    if (!n) return 1;
    std::printf("%ld\n", (peak - before) * 1024);
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--peak") return measure_peak(argv[2], argv[3], argv[4]);
    try {
        Dovecot d;
        const std::vector<std::string> small = small_messages();
        d.add_user("speed", small);
        std::vector<std::string> with_large = small;
        with_large.push_back(large_message());
        d.add_user("mixed", with_large);
        d.add_user("single", {large_message()});

        // Memory first, before this process has a heap of its own.
        const long single = sync_peak_bytes(d, "single");
        const long mixed = sync_peak_bytes(d, "mixed");

        const std::string poplib = "/usr/bin/python3 " + kSource + "/bench/pop3_poplib.py " + d.env["POP3S_PORT"] +
                                   " " + (d.dir / "ca" / "ca.crt").string() + " speed@example.org pw";
        core::Net net = d.net();
        const core::Account account = d.account("speed");
        std::vector<double> raw_t, sync_t;
        // Interleaved so that load from elsewhere falls on both alike; the first round warms up
        // Dovecot's index.
        for (int round = 0; round < 6; ++round) {
            std::string out;
            if (sh(poplib, &out) != 0) throw std::runtime_error("poplib client failed: " + out);
            double secs = 0;
            int count = 0;
            std::sscanf(out.c_str(), "%lf %d", &secs, &count);
            if (count != kMessages) throw std::runtime_error("poplib saw " + std::to_string(count));

            const fs::path store = d.dir / ("store-" + std::to_string(round));
            const auto start = std::chrono::steady_clock::now();
            auto n = core::pop3::pop3_sync(net, account, core::StoreKey{}, store);
            const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!n || *n != kMessages) throw std::runtime_error("sync failed: " + (n ? std::to_string(*n) : n.error()));
            fs::remove_all(store);
            std::fprintf(stderr, "pop3 bench round %d: sync %.3f s, poplib %.3f s\n", round, ours, secs);
            if (round == 0) continue;
            raw_t.push_back(secs);
            sync_t.push_back(ours);
        }
        // A mailbox of 10,000 messages left on the server, all stored here: each sync finds
        // nothing new. Interleaved with poplib's listing of the same mailbox, as above.
        d.add_user("many", many_messages());
        const core::Account many = d.account("many");
        const fs::path many_store = d.dir / "store-many";
        if (auto n = core::pop3::pop3_sync(net, many, core::StoreKey{}, many_store); !n || *n != kMany)
            throw std::runtime_error("first sync of many failed: " + (n ? std::to_string(*n) : n.error()));
        const std::string poplib_many = "/usr/bin/python3 " + kSource + "/bench/pop3_poplib.py " +
                                        d.env["POP3S_PORT"] + " " + (d.dir / "ca" / "ca.crt").string() +
                                        " many@example.org pw ";
        auto poplib_listing = [&](const char* mode) {
            std::string out;
            if (sh(poplib_many + mode, &out) != 0) throw std::runtime_error("poplib listing failed: " + out);
            double secs = 0;
            int count = 0;
            std::sscanf(out.c_str(), "%lf %d", &secs, &count);
            if (count != kMany) throw std::runtime_error("poplib listed " + std::to_string(count));
            return secs;
        };
        std::vector<double> uidl_t, sizes_t, resync_t;
        for (int round = 0; round < 6; ++round) {
            const double uidl = poplib_listing("listing");
            const double sizes = poplib_listing("sizes");
            const auto start = std::chrono::steady_clock::now();
            auto n = core::pop3::pop3_sync(net, many, core::StoreKey{}, many_store);
            const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!n || *n != 0) throw std::runtime_error("resync failed: " + (n ? std::to_string(*n) : n.error()));
            std::fprintf(stderr, "pop3 bench resync round %d: sync %.3f s, poplib STAT+UIDL %.3f s, +LIST %.3f s\n",
                         round, ours, uidl, sizes);
            if (round == 0) continue;
            uidl_t.push_back(uidl);
            sizes_t.push_back(sizes);
            resync_t.push_back(ours);
        }

        std::printf("BENCH pop3_sync_1000_vs_poplib %.2f ratio target <= 1.5\n", median(sync_t) / median(raw_t));
        // The whole sync with nothing new against a minimal client asking the same commands, and
        // what LIST adds to the listing the sync asked before.
        std::printf("BENCH pop3_resync_10000_left_on_server_vs_poplib_same_commands %.2f ratio target <= 5\n",
                    median(resync_t) / median(sizes_t));
        std::printf("BENCH pop3_listing_10000_with_list_vs_without %.2f ratio target <= 1.5\n",
                    median(sizes_t) / median(uidl_t));
        std::printf("BENCH pop3_sync_peak_vs_largest_message %.2f ratio target <= 6\n",
                    static_cast<double>(mixed) / static_cast<double>(kLargest));
        std::printf("BENCH pop3_sync_peak_1001_vs_1_messages %.2f ratio target <= 1.25\n",
                    static_cast<double>(mixed) / static_cast<double>(single));
        std::fprintf(stderr, "pop3 bench: sync %.3f s, poplib %.3f s, peak %ld / %ld bytes\n", median(sync_t),
                     median(raw_t), mixed, single);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pop3 bench: %s\n", e.what());
        return 1;
    }
}
