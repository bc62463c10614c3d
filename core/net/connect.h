#pragma once
// Opening a byte stream to a server: TCP, then TLS from the first byte (IMAP, POP3, SMTP on 465,
// HTTPS) or plain TCP that the caller may upgrade with start_tls (SMTP STARTTLS). Protocol-neutral:
// every client gets a LineStream with an 8 KiB read buffer; writes go out at once.
//
// Texts a connection attempt can give, unchanged:
//   "could not resolve to any addresses"  the host resolved to nothing
//   the resolver's text                   e.g. "Name or service not known"
//   the OS text of the last address       e.g. "Connection refused (os error 111)"; a connect that
//                                         outlasts its limit: "Connection timed out (os error 110)"
//   "WouldBlock hit during handshake"     the server stalled the TLS handshake beyond io_timeout
//   "IO error: " + text                   any other handshake failure, e.g. "IO error: certificate
//                                         verify failed (unable to get local issuer certificate)"
//                                         or "... (hostname mismatch)"
// Texts of the stream afterwards:
//   "Connection Lost"                     the peer closed (read_line, read_exact)
//   "line too long"                       read_line beyond its max_len
//   "Resource temporarily unavailable (os error 11)"  a read or write that outlasted io_timeout
//   other OS texts, e.g. "Broken pipe (os error 32)", "Connection reset by peer (os error 104)"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/net/context.h"
#include "core/net/line_stream.h"
#include "core/result.h"

namespace core::net {

// TLS from the first byte; the certificate is checked against net.anchors and `host`.
// `io_timeout` governs every read and write, the handshake included; each resolved address gets
// `connect_timeout` (net.connect_timeout when not given).
Result<std::unique_ptr<LineStream>> connect_tls(const Net& net, std::string_view host, std::uint16_t port,
                                                std::chrono::milliseconds io_timeout,
                                                std::optional<std::chrono::milliseconds> connect_timeout = {});

// Plain TCP; start_tls(net, host) on the stream upgrades it in place.
Result<std::unique_ptr<LineStream>> connect_plain(const Net& net, std::string_view host, std::uint16_t port,
                                                  std::chrono::milliseconds io_timeout,
                                                  std::optional<std::chrono::milliseconds> connect_timeout = {});

}  // namespace core::net
