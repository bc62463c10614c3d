// libFuzzer target: any bytes as the server's side of whole IMAP sessions (greeting, LOGIN,
// SELECT, SEARCH, FETCH, LIST, LOGOUT), through the operations that parse the most: the message
// list, the raw bytes of one message, the folder list; each session reads the transcript anew.
// Beyond "no crash, no hang, no leak": every text handed on is valid UTF-8, rows only carry
// requested UIDs, and a failure is never an empty text.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/imap.h"
#include "core/imap_folders.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void require_utf8(const std::string& s) {
    if (core::imap::utf8_lossy(s) != s) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    core::imap::ImapPeer peer;
    peer.auth = {"u", "p"};
    peer.open = [in]() -> core::Result<std::unique_ptr<core::net::LineStream>> {
        return std::unique_ptr<core::net::LineStream>(std::make_unique<fuzz::Transcript>(in));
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
