/*
 * Serves fixed bodies over HTTP on a loopback port chosen by the kernel. The constructor binds and
 * listens, then starts one thread that accepts connections one at a time, answers each with the
 * body mapped to the request path or a 404, and closes it. The destructor stops that thread by
 * closing the listening socket.
 */
#pragma once
// A minimal in-process HTTP server for the agenda benches: GET path → body, one request per
// connection, until destroyed. In-process, so the figures hold the router, the HTTP client and
// the agenda, not the speed of a test double.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace bench_feeds {

class FeedServer {
public:
    explicit FeedServer(std::map<std::string, std::string> bodies) : bodies_(std::move(bodies)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // sin_port stays zero from the value-initialisation, so bind takes any free port and
        // getsockname reads it back.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started only after the socket listens, since serve accepts on fd_ at once.
        thread_ = std::thread([this] { serve(); });
    }
    // Closing the socket makes a blocked accept fail, so serve returns and join cannot hang.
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
            // The path is the text between the first two spaces of the request line; without a
            // second space the answer is a 404.
            const std::size_t sp = req.find(' '), sp2 = req.find(' ', sp + 1);
            auto it = sp2 == std::string::npos ? bodies_.end() : bodies_.find(req.substr(sp + 1, sp2 - sp - 1));
            const std::string body = it == bodies_.end() ? "" : it->second;
            const std::string head = std::string(it == bodies_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                     "\r\nContent-Type: text/calendar\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
            const std::string all = head + body;
            // Loops because write may send only part of the answer.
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

}  // namespace bench_feeds
