#pragma once
// IMAP peers over transcripts: each session an operation opens reads the next server transcript,
// and what the client wrote is kept per session.

#include <memory>
#include <string>
#include <vector>

#include "core/imap_session.h"
#include "tests/support/scripted_stream.h"

namespace imap_testing {

struct Transcripts {
    explicit Transcripts(std::vector<std::vector<std::string>> sessions) {
        for (auto& s : sessions) server.push_back(testing_support::lines(s));
        sent.resize(server.size());
    }
    std::vector<std::string> server;
    std::vector<std::string> sent;
    std::size_t opened = 0;
    // Every client line of every session, in order, CR LF included.
    std::string all_sent() const {
        std::string out;
        for (const auto& s : sent) out += s;
        return out;
    }
};

inline core::imap::ImapPeer scripted_peer(Transcripts& t, core::Auth auth = {"user@x", "pw"}) {
    core::imap::ImapPeer peer;
    peer.auth = std::move(auth);
    peer.open = [&t]() -> core::Result<std::unique_ptr<core::net::LineStream>> {
        if (t.opened >= t.server.size()) return core::fail("no further session scripted");
        std::size_t i = t.opened++;
        return std::unique_ptr<core::net::LineStream>(
            std::make_unique<testing_support::ScriptedStream>(t.server[i], &t.sent[i]));
    };
    return peer;
}

// The client lines of a session in the form they are written: "a1 LOGIN ...\r\n..."
inline std::string wire(const std::vector<std::string>& lines) { return testing_support::lines(lines); }

}  // namespace imap_testing
