#pragma once
// TCP connections: resolve, try every address in the resolver's order with a bounded connect, then
// blocking I/O governed by the socket's read and write time-outs.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace core::net {

// An owned socket descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Connects to host:port. `host` is a DNS name or an IP literal (an IPv6 literal with or without
// brackets). Each resolved address gets at most `connect_timeout`. Texts:
//   "could not resolve to any addresses"      the name resolved to nothing
//   the resolver's own text                   e.g. "Name or service not known"
//   the OS text of the last failed address    e.g. "Connection refused (os error 111)",
//                                             "Connection timed out (os error 110)" after the limit
Result<Fd> tcp_connect(std::string_view host, std::uint16_t port, std::chrono::milliseconds connect_timeout);

// SO_RCVTIMEO and SO_SNDTIMEO; a failure to set them is ignored (the connection still works).
void set_io_timeouts(int fd, std::chrono::milliseconds timeout);

// The host without the brackets of an IPv6 literal ("[::1]" -> "::1").
std::string_view strip_brackets(std::string_view host);
// True for an IPv4 or IPv6 address literal (brackets allowed).
bool is_ip_literal(std::string_view host);

}  // namespace core::net
