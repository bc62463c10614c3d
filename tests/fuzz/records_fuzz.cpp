// libFuzzer target: any bytes through the typed record readers: the vault file and its payload,
// accounts, calendars and contacts from text and from parsed values (request bodies), the sealed
// box, the identity service's answers and the restored account set (records also as arrays). A
// record that is read writes back to a text (and a value) that reads as the same record; a
// refusal is never an empty text.

#include <cstdint>
#include <string_view>

#include "core/accounts.h"
#include "core/identity.h"
#include "core/json/value.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

template <class R>
void refused_with_text(const R& r) {
    if (!r) FUZZ_CHECK(!r.error().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto a = core::deserialize_account(text)) {
        const auto again = core::deserialize_account(core::serialize_account(*a));
        FUZZ_CHECK(again && *again == *a);
        const auto from_value = core::account_from_value(core::to_json_value(*a));
        FUZZ_CHECK(from_value && *from_value == *a);
        FUZZ_CHECK(!core::account_summary_json(*a).dump().empty());
    } else {
        refused_with_text(a);
    }
    refused_with_text(core::deserialize_account_list(text));
    if (const auto p = core::deserialize_payload(text)) {
        const auto again = core::deserialize_payload(core::serialize_payload(p->accounts, p->calendars, p->contacts));
        FUZZ_CHECK(again && again->accounts == p->accounts && again->calendars == p->calendars &&
                   again->contacts == p->contacts);
    } else {
        refused_with_text(p);
    }
    if (const auto f = core::deserialize_store_file(text)) {
        // Never opens: the key is not the one it was sealed with, and the box is checked first.
        static const core::StoreKey key{};
        FUZZ_CHECK(!core::open_sealed(key, f->sealed));
    } else {
        refused_with_text(f);
    }
    if (const auto s = core::deserialize_sealed(text)) {
        const auto again = core::deserialize_sealed(core::serialize_sealed(*s));
        FUZZ_CHECK(again && again->iv == s->iv && again->ct == s->ct);
    } else {
        refused_with_text(s);
    }

    // Request bodies and the identity service's answers arrive as parsed values.
    const auto value = core::json::parse_value(text);
    if (!value) return 0;
    if (const auto a = core::account_from_value(*value)) {
        const auto again = core::account_from_value(core::to_json_value(*a));
        FUZZ_CHECK(again && *again == *a);
    }
    if (const auto c = core::calendar_list_from_value(*value)) {
        const auto again = core::calendar_list_from_value(core::to_json_value(*c));
        FUZZ_CHECK(again && *again == *c);
    }
    if (const auto c = core::contact_list_from_value(*value)) {
        const auto again = core::contact_list_from_value(core::to_json_value(*c));
        FUZZ_CHECK(again && *again == *c);
    }
    // The restored account set, whose records may also be arrays of their field values.
    if (const auto a = core::parse_account(*value)) {
        const auto again = core::parse_account(core::to_json_value(*a));
        FUZZ_CHECK(again && *again == *a);
    } else {
        refused_with_text(a);
    }
    refused_with_text(core::parse_account_list(*value));
    refused_with_text(core::parse_calendar_list(*value));
    refused_with_text(core::parse_contact_list(*value));
    refused_with_text(core::parse_host_port(*value));
    refused_with_text(core::parse_auth(*value));
    refused_with_text(core::parse_pgp(*value));
    refused_with_text(core::parse_calendar(*value));
    refused_with_text(core::parse_contact(*value));
    refused_with_text(core::account_list_from_value(*value));
    refused_with_text(core::calendar_from_value(*value));
    refused_with_text(core::contact_from_value(*value));
    refused_with_text(core::host_port_from_value(*value));
    refused_with_text(core::auth_from_value(*value));
    refused_with_text(core::pgp_from_value(*value));
    refused_with_text(core::deserialize_sealed(*value));
    refused_with_text(core::salt_answer_from_value(*value));
    refused_with_text(core::keychain_answer_from_value(*value));
    return 0;
}
