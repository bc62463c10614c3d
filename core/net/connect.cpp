/*
 * Opens a TCP connection and wraps its descriptor in SocketStream; connect_tls runs the TLS
 * handshake at once, while connect_plain leaves it to a later start_tls. SocketStream keeps one 8
 * KiB buffer whose unread window is beg_ to end_. read_line consumes that window and refills it,
 * and read_exact_into drains it before reading straight into the caller's string. Every read goes
 * through raw_read, which uses the TLS channel when there is one and the bare socket otherwise, so
 * the same buffering serves both.
 */
#include "core/net/connect.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>

#include "core/net/tcp.h"
#include "core/net/tls.h"
#include "core/net/trust_roots.h"
#include "core/large_buffer.h"
#include "core/os_error.h"

namespace core::net {

namespace {

constexpr std::size_t kBufferSize = 8192;

// The socket, optionally wrapped in TLS, behind an 8 KiB read buffer.
class SocketStream final : public LineStream {
public:
    explicit SocketStream(Fd fd) : fd_(std::move(fd)) {}

    Status secure(const TrustAnchors* anchors, std::string_view host) {
        tls_ = TRY(TlsChannel::handshake(fd_.get(), anchors, host));
        return {};
    }

    Result<std::string> read_line(std::size_t max_len) override {
        std::string line;
        for (;;) {
            const char* begin = buf_ + beg_;
            // Only the unread window is searched; when it is empty, memchr scans nothing and the
            // loop refills.
            const char* nl = static_cast<const char*>(std::memchr(begin, '\n', end_ - beg_));
            // take is the count of bytes before the LF, or the whole window when no LF has arrived
            // yet.
            std::size_t take = nl ? static_cast<std::size_t>(nl - begin) : end_ - beg_;
            // max_len + 1 leaves room for the CR that is cut off below.
            if (line.size() + take > max_len + 1) return fail(std::string(kLineTooLong));
            line.append(begin, take);
            if (nl) {
                beg_ += take + 1;
                // With max_len 4, "abcd\r\n" passes the first check with 5 bytes, loses its CR
                // here and returns "abcd". "abcde\n" also passes that check but fails the size
                // check below.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.size() > max_len) return fail(std::string(kLineTooLong));
                return line;
            }
            // The whole window went into line, so fill may overwrite the buffer; a peer close in
            // mid-line fails with kConnectionLost.
            beg_ = end_ = 0;
            TRY_STATUS(fill());
        }
    }

    Result<std::string> read_exact(std::size_t n) override {
        std::string out;
        TRY_STATUS(read_exact_into(out, n));
        return out;
    }

    Status read_exact_into(std::string& out, std::size_t n) override {
        const std::size_t target = out.size() + n;
        // Buffered bytes come first, so nothing that read_line already pulled in is skipped.
        std::size_t have = std::min(n, end_ - beg_);
        out.append(buf_ + beg_, have);
        beg_ += have;
        // Beyond kSizeTakenAtItsWord the string grows (doubling) as bytes arrive.
        if (out.size() < target) reserve_large(out, std::min(target, out.size() + kSizeTakenAtItsWord));
        while (out.size() < target) {
            // The capacity doubles once it is full, capped at target: n of 200 MiB into an empty
            // string asks for 64 MiB, then 128 MiB, then 200 MiB.
            if (out.capacity() <= out.size()) reserve_large(out, std::min(target, 2 * out.capacity()));
            const std::size_t room = std::min(target, out.capacity()) - out.size();
            Status st;
            // Reads into the string's own storage: no zero fill, no second copy.
            out.resize_and_overwrite(out.size() + room, [&](char* p, std::size_t len) {
                // len is the new size, so cur is the old one; returning cur on failure keeps only
                // the bytes actually received.
                const std::size_t cur = len - room;
                auto got = raw_read(p + cur, room);
                if (!got) {
                    st = fail(got.error());
                    return cur;
                }
                if (*got == 0) {
                    st = fail(std::string(kConnectionLost));
                    return cur;
                }
                // A short read is normal; the loop asks again for whatever is still missing.
                return cur + *got;
            });
            TRY_STATUS(st);
        }
        return {};
    }

    Status write(std::string_view bytes) override {
        if (tls_) return tls_->write(bytes);
        while (!bytes.empty()) {
            // With MSG_NOSIGNAL, a closed peer gives EPIPE instead of SIGPIPE. Partial sends loop
            // until every byte is out.
            ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(last_os_error());
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Status start_tls(const Net& net, std::string_view host) override {
        if (tls_) return fail("IO error: TLS is already active");
        // Bytes that arrived before the handshake are not part of the secured stream.
        beg_ = end_ = 0;
        return secure(net.anchors.get(), host);
    }

private:
    Status fill() {
        std::size_t got = TRY(raw_read(buf_, kBufferSize));
        if (got == 0) return fail(std::string(kConnectionLost));
        beg_ = 0;
        end_ = got;
        return {};
    }

    Result<std::size_t> raw_read(char* dst, std::size_t n) {
        if (tls_) return tls_->read(dst, n);
        for (;;) {
            // 0 means the peer closed, which callers turn into kConnectionLost; a wait past
            // SO_RCVTIMEO fails with the EAGAIN text.
            ssize_t r = ::recv(fd_.get(), dst, n, 0);
            if (r >= 0) return static_cast<std::size_t>(r);
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
    }

    // Declared before tls_: the channel uses the descriptor until it is destroyed.
    Fd fd_;
    std::unique_ptr<TlsChannel> tls_;
    char buf_[kBufferSize];
    // The unread bytes are buf_[beg_, end_); both indexes go back to 0 when the window is used up
    // or discarded.
    std::size_t beg_ = 0, end_ = 0;
};

Result<std::unique_ptr<SocketStream>> open_socket(const Net& net, std::string_view host, std::uint16_t port,
                                                  std::chrono::milliseconds io_timeout,
                                                  std::optional<std::chrono::milliseconds> connect_timeout) {
    Fd fd = TRY(tcp_connect(host, port, connect_timeout.value_or(net.connect_timeout)));
    // Set before any handshake, so io_timeout bounds the TLS handshake too.
    set_io_timeouts(fd.get(), io_timeout);
    return std::make_unique<SocketStream>(std::move(fd));
}

}  // namespace

Result<std::unique_ptr<LineStream>> connect_tls(const Net& net, std::string_view host, std::uint16_t port,
                                                std::chrono::milliseconds io_timeout,
                                                std::optional<std::chrono::milliseconds> connect_timeout) {
    auto s = TRY(open_socket(net, host, port, io_timeout, connect_timeout));
    // On failure s is destroyed here, which closes the socket.
    TRY_STATUS(s->secure(net.anchors.get(), host));
    return std::unique_ptr<LineStream>(std::move(s));
}

Result<std::unique_ptr<LineStream>> connect_plain(const Net& net, std::string_view host, std::uint16_t port,
                                                  std::chrono::milliseconds io_timeout,
                                                  std::optional<std::chrono::milliseconds> connect_timeout) {
    auto s = TRY(open_socket(net, host, port, io_timeout, connect_timeout));
    return std::unique_ptr<LineStream>(std::move(s));
}

}  // namespace core::net
