// libFuzzer target: any bytes as a server's side of an IMAP session, through the operations that
// parse the most (message list, opening the raw bytes, the folder list). Beyond "no crash, no
// hang, no leak": every text handed on is valid UTF-8, rows only carry requested UIDs, and a
// failure is never an empty text.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/imap.h"
#include "core/imap_folders.h"

namespace {

// The server's bytes, then the peer's close; what the client writes is dropped.
class Transcript : public core::net::LineStream {
public:
    explicit Transcript(std::string_view in) : in_(in) {}
    core::Result<std::string> read_line(std::size_t max_len) override {
        if (pos_ >= in_.size()) return core::fail("Connection Lost");
        std::size_t nl = in_.find('\n', pos_);
        if (nl == std::string_view::npos) return core::fail("Connection Lost");
        std::string line(in_.substr(pos_, nl - pos_));
        pos_ = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max_len) return core::fail("line too long");
        return line;
    }
    core::Result<std::string> read_exact(std::size_t n) override {
        if (in_.size() - pos_ < n) return core::fail("Connection Lost");
        std::string out(in_.substr(pos_, n));
        pos_ += n;
        return out;
    }
    core::Status write(std::string_view) override { return {}; }
    core::Status start_tls(const core::Net&, std::string_view) override { return core::fail("no TLS here"); }

private:
    std::string_view in_;
    std::size_t pos_ = 0;
};

void require_utf8(const std::string& s) {
    if (core::imap::utf8_lossy(s) != s) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    core::imap::ImapPeer peer;
    peer.auth = {"u", "p"};
    peer.open = [in]() -> core::Result<std::unique_ptr<core::net::LineStream>> {
        return std::unique_ptr<core::net::LineStream>(std::make_unique<Transcript>(in));
    };
    if (auto rows = core::imap::imap_list_messages(peer, "INBOX", 5)) {
        if (rows->size() > 5) std::abort();
        for (const auto& r : *rows) {
            for (const auto* t : {&r.from, &r.from_email, &r.subject, &r.date}) require_utf8(*t);
            for (const auto& k : r.keywords) require_utf8(k);
        }
    } else if (rows.error().empty()) {
        std::abort();
    }
    if (auto raw = core::imap::imap_raw_message(peer, "INBOX", 3); !raw && raw.error().empty()) std::abort();
    if (auto folders = core::imap::imap_list_folders(peer)) {
        for (const auto& f : *folders) {
            require_utf8(f.name);
            require_utf8(f.delimiter);
        }
    }
    return 0;
}
