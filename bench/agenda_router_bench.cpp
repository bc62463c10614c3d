// GET /api/agenda through the router over 20 realistic feeds served on loopback, against
// python3-recurring-ical-events computing the same window from the same feeds (its parse and
// expansion only, without interpreter start-up), measured in the same run. The feeds come from a
// minimal in-process HTTP server, so the figure holds the router, the HTTP client and the agenda,
// not the speed of a test double.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/calendar_feeds.h"
#include "core/calendar.h"
#include "src/lib/router/router.h"
#include "tests/support/test_env.h"

namespace {

using nlohmann::json;

template <class F>
double time_of(F&& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// GET path → body, one request per connection, until destroyed.
class FeedServer {
public:
    explicit FeedServer(std::map<std::string, std::string> bodies) : bodies_(std::move(bodies)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FeedServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            const std::size_t sp = req.find(' '), sp2 = req.find(' ', sp + 1);
            auto it = sp2 == std::string::npos ? bodies_.end() : bodies_.find(req.substr(sp + 1, sp2 - sp - 1));
            const std::string body = it == bodies_.end() ? "" : it->second;
            const std::string head = std::string(it == bodies_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                     "\r\nContent-Type: text/calendar\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
            const std::string all = head + body;
            for (std::size_t off = 0; off < all.size();) {
                const ssize_t n = ::write(c, all.data() + off, all.size() - off);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }
    std::map<std::string, std::string> bodies_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The library's seconds for the window, or a negative number when the script failed.
double library_seconds(const core::cal::AgendaWindow& w, const std::vector<std::string>& files) {
    std::string cmd = "/usr/bin/python3 " + std::string(TAVIMO_SOURCE_DIR) + "/tests/tools/agenda_reference.py " +
                      std::to_string(w.begin_ms) + " " + std::to_string(w.end_ms) + " Europe/Zurich";
    for (const auto& f : files) cmd += " " + f;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) return -1;
    return json::parse(out)["seconds"].get<double>();
}

}  // namespace

int main() {
    testing_support::TempDir dir;
    std::map<std::string, std::string> bodies;
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) {
        const std::string feed = bench_feeds::make_feed(i);
        bodies["/feed" + std::to_string(i) + ".ics"] = feed;
        files.push_back((dir / ("feed" + std::to_string(i) + ".ics")).string());
        testing_support::write_file(files.back(), feed);
    }
    FeedServer server(std::move(bodies));

    using namespace std::chrono;
    const auto now = sys_days{year{2025} / February / day{20}};
    app::AppState app;
    app.store_path = dir / "accounts.json";
    app.net.now = [now] { return system_clock::time_point(now); };
    if (!app::router::route_api(app, "POST", "/api/unlock", {{"passphrase", "bench"}})) {
        std::fprintf(stderr, "agenda bench: unlock failed\n");
        return 1;
    }
    {
        std::lock_guard lock(app.vault_mutex);
        for (int i = 0; i < 20; ++i)
            app.vault->store.calendars.push_back({std::to_string(i), "Kalender " + std::to_string(i),
                                                  server.url("/feed" + std::to_string(i) + ".ics"), ""});
    }
    std::size_t rows = 0, errors = 0;
    auto agenda = [&] {
        auto answer = app::router::route_api(app, "GET", "/api/agenda", nullptr);
        rows = answer ? (*answer)["events"].size() : 0;
        errors = answer ? (*answer)["errors"].size() : 1;
    };
    agenda();  // warm: the zone database is read on first use
    if (errors != 0 || rows == 0) {
        std::fprintf(stderr, "agenda bench: %zu rows, %zu errors\n", rows, errors);
        return 1;
    }
    const auto window = core::cal::agenda_window(duration_cast<milliseconds>(now.time_since_epoch()).count(), 45);
    std::vector<double> ours, theirs;
    for (int i = 0; i < 5; ++i) {
        ours.push_back(time_of(agenda));
        const double s = library_seconds(window, files);
        if (s < 0) {
            std::fprintf(stderr, "agenda bench: the reference script failed\n");
            return 1;
        }
        theirs.push_back(s);
    }
    const double a = median(ours), b = median(theirs);
    std::fprintf(stderr, "agenda bench: %zu rows; router over loopback %.2f ms, recurring_ical_events %.1f ms\n", rows,
                 a * 1e3, b * 1e3);
    std::printf("BENCH agenda_20_feeds_vs_recurring_ical_events %.4f ratio target <= 0.02\n", a / b);
    return 0;
}
