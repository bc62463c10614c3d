#pragma once
// A LineStream fed from a transcript: the server's bytes are given up front, everything the client
// writes is recorded. Lets protocol code be tested byte for byte without a socket.

#include <string>
#include <vector>

#include "core/net/line_stream.h"

namespace testing_support {

class ScriptedStream : public core::net::LineStream {
public:
    // `server` is the raw byte stream the client will read (lines joined with "\r\n" by the
    // caller, or use lines() below). `sent` receives every byte the client writes.
    ScriptedStream(std::string server, std::string* sent) : in_(std::move(server)), sent_(sent) {}

    core::Result<std::string> read_line(std::size_t max_len) override;
    core::Result<std::string> read_exact(std::size_t n) override;
    core::Status write(std::string_view bytes) override;
    // Recorded as "<STARTTLS>" in the sent bytes; drops nothing (a transcript has no buffer).
    core::Status start_tls(const core::Net& net, std::string_view host) override;

    // The text returned when the script runs out, as the real stream reports a closed peer.
    static constexpr const char* kEof = "Connection Lost";

private:
    std::string in_;
    std::size_t pos_ = 0;
    std::string* sent_;
};

// Joins lines with CR LF, each line ended.
std::string lines(const std::vector<std::string>& ls);

}  // namespace testing_support
