#pragma once
// Everything a connection needs, handed down explicitly so that tests can point the engine at a
// loopback server with their own root and short time-outs. The program's composition root always
// fills it with the built-in roots and the compiled-in values; nothing else can change them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace core::net {
class TrustAnchors;  // parsed root certificates (core/net/trust_roots.h)
}

namespace core {

struct Net {
    std::shared_ptr<const net::TrustAnchors> anchors;      // the only roots a server is checked against
    std::chrono::milliseconds connect_timeout{30'000};     // per resolved address
    std::chrono::milliseconds mail_io_timeout{30'000};     // IMAP and POP3 reads and writes
    std::chrono::milliseconds smtp_timeout{60'000};        // SMTP connect, reads and writes
    std::chrono::milliseconds http_timeout{30'000};        // HTTP connect, and no byte moving for that long
    std::chrono::milliseconds http_total_timeout{300'000}; // a whole HTTP exchange, however it trickles
    std::string identity_base_url;                         // https://…/api/identity
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

}  // namespace core
