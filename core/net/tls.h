#pragma once
// The TLS client on a connected socket (OpenSSL): TLS 1.2 or 1.3, the server checked against the
// given anchors only and against the host name or IP literal. Every channel builds its own
// configuration. Writes never raise SIGPIPE.

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace core::net {

class TrustAnchors;

class TlsChannel {
public:
    // Runs the handshake on `fd` (owned by the caller, which must outlive the channel). Texts:
    //   "WouldBlock hit during handshake"     the socket's time-out expired mid-handshake
    //   "IO error: " + the failure's text     e.g. "IO error: certificate verify failed
    //                                         (unable to get local issuer certificate)",
    //                                         "IO error: certificate verify failed (hostname mismatch)",
    //                                         "IO error: Connection reset by peer (os error 104)"
    static Result<std::unique_ptr<TlsChannel>> handshake(int fd, const TrustAnchors* anchors, std::string_view host);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Up to n bytes; 0 means the peer closed. Errors: the OS text (a time-out is
    // "Resource temporarily unavailable (os error 11)") or OpenSSL's reason text.
    Result<std::size_t> read(char* dst, std::size_t n);
    // All bytes. Same error texts ("Broken pipe (os error 32)" for a closed peer).
    Status write(std::string_view bytes);

    struct Impl;

private:
    explicit TlsChannel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace core::net
