#pragma once
// The seam every mail protocol client talks through: the TLS (or plain) socket stream in
// production, a scripted transcript in tests (tests/support/scripted_stream.h).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/net/context.h"
#include "core/result.h"

namespace core::net {

// The texts every stream gives for the two conditions protocol code tells apart.
inline constexpr std::string_view kConnectionLost = "Connection Lost";  // peer closed the stream
inline constexpr std::string_view kLineTooLong = "line too long";       // read_line over max_len

// How much of a size the peer announces (an IMAP literal) is taken at its word and reserved at
// once: the reserved room stays untouched until bytes arrive, and one room of the exact size is
// neither copied nor regrown while a message of up to this size comes in. Beyond it the room
// grows as bytes actually arrive, so a claimed size alone cannot make us hold much.
inline constexpr std::size_t kSizeTakenAtItsWord = 64u << 20;

class LineStream {
public:
    virtual ~LineStream() = default;
    // One line without its CR LF (a bare LF also ends it). A line longer than max_len fails;
    // the peer closing the stream before any byte of the line fails too.
    virtual Result<std::string> read_line(std::size_t max_len) = 0;
    // Exactly n bytes (an IMAP literal, say).
    virtual Result<std::string> read_exact(std::size_t n) = 0;
    // The same n bytes appended to `out`; a stream that can read straight into `out` saves a copy
    // of a large literal.
    virtual Status read_exact_into(std::string& out, std::size_t n) {
        std::string bytes = TRY(read_exact(n));
        out += bytes;
        return {};
    }
    // All bytes, flushed at once.
    virtual Status write(std::string_view bytes) = 0;
    // SMTP STARTTLS: drops every byte already buffered, then runs the TLS handshake on the same
    // socket, checking `host` against net.anchors.
    virtual Status start_tls(const Net& net, std::string_view host) = 0;
};

}  // namespace core::net
