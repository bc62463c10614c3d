/*
 * Runs TLS with OpenSSL over a socket that is already connected. handshake builds a client context
 * limited to TLS 1.2 and 1.3 that trusts only the given anchors, checks the host name or IP, and
 * plugs in a custom BIO whose reads and writes call recv and send on the descriptor. The BIO
 * records errno and end of stream in SockState; read, write and handshake consult it to turn
 * OpenSSL's error codes into OS texts. The socket stays with its owner, and the channel frees only
 * its SSL objects.
 */
#include "core/net/tls.h"

#include <cerrno>
#include <climits>
#include <string>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/net/tcp.h"
#include "core/net/trust_roots.h"
#include "core/os_error.h"

namespace core::net {

namespace {

// State of our socket BIO: OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE
// when the peer has gone; ours sends with MSG_NOSIGNAL and keeps the errno for our texts.
struct SockState {
    // Not owned: the BIO has no destroy hook, so freeing it never closes the descriptor.
    int fd = -1;
    int err = 0;     // errno of the last failed call
    // Set when recv returned 0; reported through BIO_CTRL_EOF.
    bool eof = false;
};

SockState* state_of(BIO* b) { return static_cast<SockState*>(BIO_get_data(b)); }

int sock_write(BIO* b, const char* data, int len) {
    SockState* s = state_of(b);
    // The retry flags are cleared on each call, so only this call's EAGAIN marks it retryable.
    BIO_clear_retry_flags(b);
    for (;;) {
        ssize_t n = ::send(s->fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
        // A partial send is returned as it is, and OpenSSL calls again for the rest.
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        s->err = errno;
        // Here EAGAIN means SO_SNDTIMEO ran out. The retry flag makes SSL_get_error report
        // SSL_ERROR_WANT_WRITE, which callers map to a time-out text.
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
        return -1;
    }
}

int sock_read(BIO* b, char* data, int len) {
    SockState* s = state_of(b);
    BIO_clear_retry_flags(b);
    for (;;) {
        ssize_t n = ::recv(s->fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            s->eof = true;
            return 0;
        }
        if (errno == EINTR) continue;
        s->err = errno;
        // In the same way, an SO_RCVTIMEO time-out becomes SSL_ERROR_WANT_READ.
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
        return -1;
    }
}

long sock_ctrl(BIO* b, int cmd, long, void*) {
    switch (cmd) {
    // Writes go straight to the socket, so there is never anything to flush.
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return state_of(b)->eof ? 1 : 0;  // lets OpenSSL see a clean peer close
    default: return 0;
    }
}

int sock_create(BIO* b) {
    // This marks the BIO usable; its SockState is attached afterwards with BIO_set_data.
    BIO_set_init(b, 1);
    return 1;
}

const BIO_METHOD* sock_method() {
    // Built once and never changed: a constant table, shared by every connection.
    static BIO_METHOD* m = [] {
        // A static local is initialised once, even when the first calls come at the same time.
        BIO_METHOD* mm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tavimo socket");
        BIO_meth_set_write(mm, sock_write);
        BIO_meth_set_read(mm, sock_read);
        BIO_meth_set_ctrl(mm, sock_ctrl);
        BIO_meth_set_create(mm, sock_create);
        return mm;
    }();
    return m;
}

std::string queue_text() {
    // Reports the oldest queued error and drops the rest, so the next operation starts with an
    // empty queue.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown TLS error";
    const char* reason = ERR_reason_error_string(e);
    if (reason) return reason;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

}  // namespace

struct TlsChannel::Impl {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    // Held inside the heap-allocated Impl, so the BIO's pointer to it stays valid when the channel
    // moves.
    SockState sock;
    ~Impl() {
        // ssl is freed first: it also frees the BIO it owns, and the context must outlive it.
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
    }
};

TlsChannel::TlsChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsChannel::~TlsChannel() = default;

Result<std::unique_ptr<TlsChannel>> TlsChannel::handshake(int fd, const TrustAnchors* anchors, std::string_view host) {
    if (!anchors) return fail("IO error: no trust anchors configured");
    // Otherwise, errors left on this thread by earlier calls would be reported as this
    // handshake's.
    ERR_clear_error();
    auto impl = std::make_unique<Impl>();
    impl->sock.fd = fd;
    impl->ctx = SSL_CTX_new(TLS_client_method());
    if (!impl->ctx) return fail(queue_text());
    SSL_CTX_set_min_proto_version(impl->ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(impl->ctx, TLS1_3_VERSION);
    // A peer that closes without close_notify then reads as an ordinary end of stream, not an
    // error.
    SSL_CTX_set_options(impl->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // With no callback, a failed chain or name check aborts SSL_connect and leaves its reason in
    // the verify result.
    SSL_CTX_set_verify(impl->ctx, SSL_VERIFY_PEER, nullptr);
    X509_STORE* store = anchors->new_store();
    if (!store) return fail(queue_text());
    SSL_CTX_set_cert_store(impl->ctx, store);  // the context owns it now

    impl->ssl = SSL_new(impl->ctx);
    if (!impl->ssl) return fail(queue_text());
    std::string name(strip_brackets(host));
    if (is_ip_literal(name)) {
        // No SNI for addresses (RFC 6066); the certificate must list the IP.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(impl->ssl), name.c_str()) != 1) return fail(queue_text());
    } else {
        if (SSL_set_tlsext_host_name(impl->ssl, name.c_str()) != 1) return fail("IO error: " + queue_text());
        // SNI tells the server which certificate to present, and set1_host makes verification
        // require that name in it.
        if (SSL_set1_host(impl->ssl, name.c_str()) != 1) return fail("IO error: " + queue_text());
    }
    BIO* bio = BIO_new(sock_method());
    if (!bio) return fail(queue_text());
    BIO_set_data(bio, &impl->sock);
    SSL_set_bio(impl->ssl, bio, bio);  // the SSL owns the BIO

    int r = SSL_connect(impl->ssl);
    if (r != 1) {
        int e = SSL_get_error(impl->ssl, r);
        // On a blocking socket these come only from the BIO's retry flags, that is, from an
        // io_timeout that ran out.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return fail("WouldBlock hit during handshake");
        }
        long verify = SSL_get_verify_result(impl->ssl);
        if (e == SSL_ERROR_SSL && verify != X509_V_OK) {
            std::string reason = queue_text();
            return fail("IO error: " + reason + " (" + X509_verify_cert_error_string(verify) + ")");
        }
        if (e == SSL_ERROR_SYSCALL) {
            ERR_clear_error();
            // An errno recorded by the BIO names the OS failure; without one, the peer closed in
            // mid-handshake.
            if (impl->sock.err != 0) return fail("IO error: " + os_error_text(impl->sock.err));
            return fail("IO error: connection closed during handshake");
        }
        return fail("IO error: " + queue_text());
    }
    return std::unique_ptr<TlsChannel>(new TlsChannel(std::move(impl)));
}

Result<std::size_t> TlsChannel::read(char* dst, std::size_t n) {
    // Cleared first, so a stale errno from an earlier call cannot name this call's failure.
    impl_->sock.err = 0;
    // SSL_read takes an int count; a larger request gets fewer bytes, and the caller's loop asks
    // again.
    int want = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    int r = SSL_read(impl_->ssl, dst, want);
    if (r > 0) return static_cast<std::size_t>(r);
    int e = SSL_get_error(impl_->ssl, r);
    switch (e) {
    // A close_notify reads as 0 bytes, which SocketStream turns into kConnectionLost.
    case SSL_ERROR_ZERO_RETURN: return std::size_t{0};
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        ERR_clear_error();
        return fail(os_error_text(impl_->sock.err ? impl_->sock.err : EAGAIN));
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        // With no errno the stream simply ended, so it is reported as 0 bytes, like a close.
        if (impl_->sock.err == 0) return std::size_t{0};
        return fail(os_error_text(impl_->sock.err));
    default: return fail(queue_text());
    }
}

Status TlsChannel::write(std::string_view bytes) {
    while (!bytes.empty()) {
        impl_->sock.err = 0;
        // Sent in chunks of at most INT_MAX bytes, and the loop sends the rest.
        int want = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
        int r = SSL_write(impl_->ssl, bytes.data(), want);
        if (r > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(r));
            continue;
        }
        int e = SSL_get_error(impl_->ssl, r);
        ERR_clear_error();
        // A write cut off by a time-out reports the EAGAIN text; a syscall failure with no errno
        // recorded reports EPIPE.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_SYSCALL)
            return fail(os_error_text(impl_->sock.err ? impl_->sock.err : (e == SSL_ERROR_SYSCALL ? EPIPE : EAGAIN)));
        return fail(e == SSL_ERROR_ZERO_RETURN ? "Connection Lost" : queue_text());
    }
    return {};
}

}  // namespace core::net
