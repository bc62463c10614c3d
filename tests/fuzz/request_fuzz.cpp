// libFuzzer target: the router's request decoding. The first line is the path with its query as
// the page sends it, the rest the body's JSON text. Beyond "no crash": every decoded key and value
// is valid UTF-8, the route path is the text before the first "?", and the UTF-8 helpers agree.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "src/lib/router/list_helpers.h"
#include "src/lib/router/request.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = in.find('\n');
    const std::string_view target = in.substr(0, nl);
    const std::string_view body_text = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

    nlohmann::json body;
    if (auto v = core::json::parse_value(body_text)) body = std::move(*v);
    const auto req = app::router::decode_request("POST", target, body);
    FUZZ_CHECK(req.path == target.substr(0, target.find('?')));
    FUZZ_CHECK(req.body == body);
    for (const auto& [k, v] : req.query) {
        FUZZ_CHECK(fuzz::valid_utf8(k) && fuzz::valid_utf8(v));
        FUZZ_CHECK(app::router::query_param(req.query, k) == v);
    }
    for (const char* key : {"id", "accountId", "folder", "uid", "q"}) {
        (void)app::router::query_param(req.query, key);
        const std::string s = app::router::body_string(req.body, key);
        FUZZ_CHECK(fuzz::valid_utf8(s));
    }

    for (const char* key : {"to", "cc", "bcc"})
        if (const auto list = app::router::parse_address_list(req.body, key))
            for (const std::string& a : *list)
                FUZZ_CHECK(!a.empty() && !app::router::is_blank(a) && app::router::trim_unicode(a) == a);
    (void)app::router::parse_attachments(req.body);
    if (fuzz::valid_utf8(target)) {
        FUZZ_CHECK(fuzz::valid_utf8(app::router::unicode_lower(target)));
        FUZZ_CHECK(fuzz::valid_utf8(app::router::trim_unicode(target)));
        // One list, handed on whole and trimmed: the mail engine reads its entries.
        for (const std::string& a : app::router::address_list_from_text(target))
            FUZZ_CHECK(!a.empty() && a == app::router::trim_unicode(target));
    }

    const std::string decoded = app::router::percent_decode(target);
    FUZZ_CHECK(fuzz::valid_utf8(decoded) && app::router::is_valid_utf8(decoded));
    const std::string lossy = app::router::utf8_lossy(in);
    FUZZ_CHECK(fuzz::valid_utf8(lossy) && app::router::utf8_lossy(lossy) == lossy);
    FUZZ_CHECK(app::router::is_valid_utf8(in) == fuzz::valid_utf8(in));
    FUZZ_CHECK(app::router::is_valid_utf8(in) == (lossy == in));
    return 0;
}
