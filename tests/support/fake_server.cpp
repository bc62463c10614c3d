#include "tests/support/fake_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/net/trust_roots.h"
#include "tests/support/test_env.h"

namespace testing_support {

namespace {

// One accepted connection, plain or TLS.
class Conn {
public:
    // Owns fd and closes it on destruction; ctx is shared by every connection and freed only by
    // run().
    Conn(int fd, SSL_CTX* ctx) : fd_(fd), ctx_(ctx) {}
    ~Conn() {
        if (ssl_) SSL_free(ssl_);
        ::close(fd_);
    }
    // Serves both TLS from the first byte and a "T" step on a plain connection; false means the
    // handshake failed.
    bool start_tls() {
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        return SSL_accept(ssl_) == 1;
    }
    bool send(const std::string& b) {
        // SSL_write has no MSG_NOSIGNAL: a client that hangs up mid-reply (as the clients under test
        // do at a cap) would end the test binary with SIGPIPE. This thread's pipe signal is held back
        // for the write and then dropped.
        sigset_t pipe_set, old;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        // With SIGPIPE blocked, a write to a closed peer leaves the signal pending instead of
        // ending the process.
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
        std::size_t off = 0;
        bool ok = true;
        while (ok && off < b.size()) {
            long n = ssl_ ? SSL_write(ssl_, b.data() + off, static_cast<int>(b.size() - off))
                          : ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            // A peer hang-up, an error or the SO_SNDTIMEO time-out all end the loop with false.
            if (n <= 0) ok = false;
            else off += static_cast<std::size_t>(n);
        }
        // A zero timeout makes sigtimedwait only poll, so the loop drains every pending SIGPIPE
        // before the old mask is restored; restoring it first would deliver the signal.
        const timespec now{};
        while (sigtimedwait(&pipe_set, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return ok;
    }
    // One byte at a time keeps TLS and STARTTLS switches exact; speed does not matter here.
    int getc() {
        char c;
        long n = ssl_ ? SSL_read(ssl_, &c, 1) : ::recv(fd_, &c, 1, 0);
        // EOF, an error and the receive time-out all give -1; the unsigned char cast keeps byte
        // 0xFF distinct from it.
        return n == 1 ? static_cast<unsigned char>(c) : -1;
    }

private:
    int fd_;
    SSL_CTX* ctx_;
    SSL* ssl_ = nullptr;
};

}  // namespace

std::string test_ca_pem() { return read_file(testenv() / "ca" / "ca.crt"); }

core::Net loopback_net(std::chrono::milliseconds io_timeout) {
    core::Net net;
    auto anchors = core::net::TrustAnchors::from_pem(test_ca_pem());
    if (!anchors) throw std::runtime_error("test CA missing: " + anchors.error());
    net.anchors = *anchors;
    net.connect_timeout = io_timeout;
    net.mail_io_timeout = io_timeout;
    net.smtp_timeout = io_timeout;
    net.http_timeout = io_timeout;
    return net;
}

FakeServer::FakeServer(Options options, std::vector<Script> connections)
    : options_(std::move(options)), scripts_(std::move(connections)) {
    // Only an empty cert_file triggers the defaults, and key_file is then replaced as well.
    if (options_.cert_file.empty()) {
        options_.cert_file = (testenv() / "ca" / "server.crt").string();
        options_.key_file = (testenv() / "ca" / "server.key").string();
    }
    // Sized up front so run() writes by index and never reallocates while another thread could
    // later read.
    received_.resize(scripts_.size());
    lines_.resize(scripts_.size());
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so bind takes a free port, which getsockname reports.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0)
        throw std::runtime_error("fake server: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, once every member run() uses is set.
    thread_ = std::thread([this] { run(); });
}

FakeServer::~FakeServer() {
    // Ends because every accept and read in run() is bounded by wait_limit.
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
}

const std::vector<std::string>& FakeServer::received() {
    if (thread_.joinable()) thread_.join();
    return received_;
}

std::size_t FakeServer::accepted() {
    received();
    return accepted_;
}

std::vector<std::string> FakeServer::lines(std::size_t connection) {
    received();
    return lines_.at(connection);
}

void FakeServer::run() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, options_.cert_file.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, options_.key_file.c_str(), SSL_FILETYPE_PEM);
    // Also drives the socket time-outs: 2500 ms becomes timeval {2, 500000}.
    const int limit_ms = static_cast<int>(options_.wait_limit.count());
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
        pollfd p{listen_fd_, POLLIN, 0};
        // Stops all remaining scripts; their received_ and lines_ entries stay empty.
        if (::poll(&p, 1, limit_ms) != 1) break;  // the client never came
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        // Counted before any handshake, so stalled and failed TLS connections count too.
        ++accepted_;
        timeval tv{limit_ms / 1000, (limit_ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        Conn c(fd, ctx);
        auto wait_close = [&] {
            while (c.getc() >= 0) {
            }
        };
        // Drains raw bytes until the client closes or the read times out, without replying or
        // playing the script.
        if (options_.stall_handshake) {
            char buf[4096];
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            continue;
        }
        if (options_.tls && !c.start_tls()) {
            // Clears this thread's OpenSSL error queue so the failure does not show up in later
            // calls.
            ERR_clear_error();
            continue;
        }
        // Gets every byte C and B read, CR LF included.
        std::string& got = received_[i];
        for (const std::string& step : scripts_[i]) {
            bool ok = true;
            if (step.starts_with("S:")) {
                ok = c.send(step.substr(2) + "\r\n");
            } else if (step.starts_with("R:")) {
                ok = c.send(step.substr(2));
            } else if (step == "C") {
                // line keeps the text before LF. A peer that ends mid-line still leaves its
                // partial line recorded, but ok turns false.
                std::string line;
                int ch;
                while ((ch = c.getc()) >= 0) {
                    got.push_back(static_cast<char>(ch));
                    if (ch == '\n') break;
                    line.push_back(static_cast<char>(ch));
                }
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines_[i].push_back(line);
                ok = ch >= 0;
            } else if (step.starts_with("B:")) {
                // stoul throws on a count that is not a number.
                std::size_t n = std::stoul(step.substr(2));
                for (std::size_t k = 0; k < n && ok; ++k) {
                    int ch = c.getc();
                    ok = ch >= 0;
                    if (ok) got.push_back(static_cast<char>(ch));
                }
            } else if (step == "W") {
                // Bytes read while waiting are discarded, not recorded.
                wait_close();
            } else if (step == "X") {
                // Leaving the loop destroys c, which closes the socket.
                break;
            } else if (step == "T") {
                ok = c.start_tls();
            } else if (step.starts_with("P:")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(step.substr(2))));
            } else {
                // Thrown on the server thread, so it escapes std::thread and calls std::terminate.
                throw std::logic_error("fake server: unknown step " + step);
            }
            // A failed step ends this connection only; the next accept follows.
            if (!ok) break;
        }
    }
    SSL_CTX_free(ctx);
}

}  // namespace testing_support
