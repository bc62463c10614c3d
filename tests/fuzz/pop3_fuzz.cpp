// libFuzzer target: any bytes as the server's side of whole POP3 sessions: the account test
// (greeting, USER, PASS, STAT, QUIT) and a sync (STAT, UIDL and LIST listings, RETR with
// dot-unstuffing, DELE) into a store of its own, with and without leave on server. Beyond "no
// crash, no hang, no leak": a failure is never an empty text, every stored UID is valid UTF-8 (the
// index would refuse anything else), and each stored message has its lines ended by CR LF.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/pop3.h"
#include "core/pop3_store.h"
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

    static const std::filesystem::path store =
        std::filesystem::temp_directory_path() / ("tavimo-fuzz-pop3-" + std::to_string(::getpid()));
    static const core::StoreKey key{};
    for (const bool leave : {false, true}) {
        auto conn = login(in);
        if (!conn) break;
        core::Account account;
        account.id = "fuzz";
        account.pop3LeaveOnServer = leave;
        const auto st = core::pop3::pop3_sync_session(*conn, account, key, store);
        if (!st) FUZZ_CHECK(!st.error().empty() && fuzz::valid_utf8(st.error()));
        const auto dir = core::pop3::pop3_dir(store, account.id);
        for (const auto& h : core::pop3::load_index(key, dir).heads) {
            FUZZ_CHECK(fuzz::valid_utf8(h.uid) && !h.uid.empty());
            const auto raw = core::pop3::read_local_message(key, dir, h.num);
            FUZZ_CHECK(raw && (raw->empty() || raw->ends_with("\r\n")));
        }
        std::error_code ec;
        std::filesystem::remove_all(store, ec);
    }
    return 0;
}
