// libFuzzer target: any bytes through the address parser of outgoing mail (the addr-spec, the
// mailbox forms, address lists, Unicode trimming). Beyond "no crash": a parsed address holds no control (it goes
// on an SMTP command line as it is), passes the addr-spec check again, and is valid UTF-8, as is
// the display name; trimming gives a part of its input and changes nothing a second time.

#include <cstdint>
#include <string_view>

#include "core/address.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (core::smtp::check_address(text)) {
        for (unsigned char c : text) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        FUZZ_CHECK(fuzz::valid_utf8(text));
    }
    if (const auto m = core::smtp::parse_mailbox(text)) {
        for (unsigned char c : m->address) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        FUZZ_CHECK(core::smtp::check_address(m->address));
        FUZZ_CHECK(fuzz::valid_utf8(m->address) && fuzz::valid_utf8(m->name));
        for (unsigned char c : m->name) FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0');
    } else {
        const std::string& e = m.error();
        FUZZ_CHECK(e == core::smtp::kMissingParts || e == core::smtp::kInvalidUser ||
                   e == core::smtp::kInvalidDomain || e == core::smtp::kInvalidInput);
    }

    // An address list gives mailboxes as safe as one parsed alone, or names the entry it refuses.
    if (const auto list = core::smtp::parse_mailbox_list(text)) {
        for (const auto& box : *list) {
            for (unsigned char c : box.address) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
            FUZZ_CHECK(core::smtp::check_address(box.address));
            for (unsigned char c : box.name) FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0');
        }
    } else {
        FUZZ_CHECK(list.error().starts_with(core::smtp::kInvalidEntry));
    }

    const std::string_view t = core::smtp::trim_unicode(text);
    FUZZ_CHECK(t.data() >= text.data() && t.data() + t.size() <= text.data() + text.size());
    FUZZ_CHECK(core::smtp::trim_unicode(t) == t);
    if (fuzz::valid_utf8(text)) FUZZ_CHECK(fuzz::valid_utf8(t));
    return 0;
}
