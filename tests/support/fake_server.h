#pragma once
// A scripted server on 127.0.0.1 for the faults a real server will not produce (a stalled
// handshake, a close mid-answer, a line of absurd length, a wrong certificate). It runs on its own
// thread and plays one script per accepted connection, in order; everything the client sends is
// recorded. Every wait is bounded, so a test that goes wrong fails instead of hanging.
//
// Script steps, one text each:
//   "S:text"   send text + CR LF            "R:bytes"  send the bytes as they are
//   "C"        read one line of the client  "B:n"      read n bytes of the client
//   "W"        wait until the client closes "X"        close the connection now
//   "T"        TLS handshake now (plain connections, for STARTTLS)
//   "P:ms"     pause

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/net/context.h"
#include "tests/support/test_env.h"

namespace testing_support {

class FakeServer {
public:
    struct Options {
        bool tls = true;             // TLS from the first byte
        bool stall_handshake = false;  // accept TCP, then never speak TLS (waits for the close)
        std::string cert_file;       // default: the test CA's server.crt / server.key
        std::string key_file;
        std::chrono::milliseconds wait_limit{10'000};  // per read and for each accept
    };
    using Script = std::vector<std::string>;

    FakeServer(Options options, std::vector<Script> connections);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits for every script to finish; then the bytes each connection received.
    const std::vector<std::string>& received();
    // The client lines of one connection ("C" steps), without their CR LF.
    std::vector<std::string> lines(std::size_t connection);
    // How many connections arrived (waits for the scripts like received()).
    std::size_t accepted();
    // How many connections have arrived so far, without waiting.
    std::size_t arrived() const { return accepted_; }

private:
    void run();
    Options options_;
    std::vector<Script> scripts_;
    std::vector<std::string> received_;
    std::vector<std::vector<std::string>> lines_;
    std::atomic<std::size_t> accepted_ = 0;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The CA of the test_ca fixture as PEM text.
std::string test_ca_pem();
// A context for loopback tests: the test CA as the only anchor, short time-outs.
core::Net loopback_net(std::chrono::milliseconds io_timeout = scaled(std::chrono::milliseconds(5000)));

}  // namespace testing_support
