/*
 * Owns socket descriptors through Fd and opens TCP connections. tcp_connect resolves the host,
 * then hands each address in turn to connect_one, which connects without blocking under a poll
 * deadline and then puts the socket back into blocking mode. The caller bounds later reads and
 * writes with set_io_timeouts. Hosts pass through strip_brackets, so a bracketed IPv6 literal
 * resolves like a bare one.
 */
#include "core/net/tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "core/os_error.h"

namespace core::net {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far is closed before this takes the other's; the other is left at
        // -1 so its destructor closes nothing.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

std::string_view strip_brackets(std::string_view host) {
    // Brackets are removed only as a pair at both ends; "[::1" stays as it is.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool is_ip_literal(std::string_view host) {
    // Copied for the NUL terminator that inet_pton needs; buf is sized for the larger IPv6 form.
    std::string h(strip_brackets(host));
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

void set_io_timeouts(int fd, std::chrono::milliseconds timeout) {
    auto ms = timeout.count();
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    // 1500 ms gives 1 s and 500000 µs. A timeout of 0 gives a zero timeval, which the socket API
    // reads as no limit.
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

namespace {

// One address: a non-blocking connect bounded by poll, then back to blocking mode. Returns the
// errno of the failure, or 0.
int connect_one(const addrinfo& ai, std::chrono::milliseconds limit, Fd& out) {
    Fd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
    if (!fd) return errno;
    // A loopback connect may finish at once and skip the wait; EINPROGRESS is the normal start of
    // a non-blocking connect.
    if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return errno;
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The time left is recomputed on each pass, so a poll cut short by a signal does not
            // restart the full limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return ETIMEDOUT;
            pollfd p{fd.get(), POLLOUT, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return errno;
            if (r == 0) return ETIMEDOUT;
            break;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // A writable socket only means the attempt ended; SO_ERROR tells whether it succeeded, for
        // example ECONNREFUSED.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        if (err != 0) return err;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    // Blocking mode lets later reads and writes wait under SO_RCVTIMEO and SO_SNDTIMEO instead of
    // failing at once.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) return errno;
    // Command lines are small and answered before the next is sent: no Nagle delay.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // out is set only on success; on every early return, fd closes the socket.
    out = std::move(fd);
    return 0;
}

}  // namespace

Result<Fd> tcp_connect(std::string_view host, std::uint16_t port, std::chrono::milliseconds connect_timeout) {
    std::string h(strip_brackets(host));
    std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is always the port in decimal, so no service lookup is needed.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(h.c_str(), service.c_str(), &hints, &list);
    // With EAI_SYSTEM the reason is in errno, not in gai_strerror.
    if (rc == EAI_SYSTEM) return fail(last_os_error());
    if (rc != 0) return fail(gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);
    int last_err = 0;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        Fd fd;
        last_err = connect_one(*ai, connect_timeout, fd);
        if (last_err == 0) return fd;
    }
    // An empty list means no address was tried, so last_err would still be 0.
    if (!list) return fail("could not resolve to any addresses");
    return fail(os_error_text(last_err));
}

}  // namespace core::net
