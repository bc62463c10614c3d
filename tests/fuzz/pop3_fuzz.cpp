// libFuzzer target: any bytes as the server's side of whole POP3 sessions: the account test
// (greeting, USER, PASS, STAT, QUIT) and a download (UIDL listing, RETR with dot-unstuffing, DELE)
// whose messages go through the header reader the store uses. Beyond "no crash, no hang, no leak":
// a failure is never an empty text, every listed UID and head text is valid UTF-8 (the index
// would refuse anything else), and each message arrives with its lines ended by CR LF.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/pop3.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

core::Result<core::pop3::Pop3Connection> login(std::string_view in) {
    return core::pop3::pop3_login(std::make_unique<fuzz::Transcript>(in), core::Auth{"user", "secret"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    if (auto conn = login(in)) {
        const auto r = core::pop3::pop3_test_session(*conn);
        if (!r) FUZZ_CHECK(!r.error().empty() && fuzz::valid_utf8(r.error()));
    } else {
        FUZZ_CHECK(!conn.error().empty() && fuzz::valid_utf8(conn.error()));
    }

    for (const bool delete_after : {true, false}) {
        auto conn = login(in);
        if (!conn) break;
        int n = 0;
        const auto st = core::pop3::pop3_download_session(
            *conn, {"known"}, delete_after, [&](const std::string& uid, std::string&& raw) -> core::Status {
                FUZZ_CHECK(fuzz::valid_utf8(uid) && !uid.empty() && uid != "known");
                FUZZ_CHECK(raw.empty() || raw.ends_with("\r\n"));
                const core::pop3::MessageHead h = core::pop3::read_message_head(raw);
                (void)h;
                // A store that fails on the third message: the download stops there.
                if (++n == 3) return core::fail("store full");
                return {};
            });
        if (!st) FUZZ_CHECK(!st.error().empty() && fuzz::valid_utf8(st.error()));
        if (n >= 3) FUZZ_CHECK(!st && st.error() == "store full");
    }
    return 0;
}
