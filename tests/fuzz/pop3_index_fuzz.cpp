// libFuzzer target: any bytes as the plaintext of a POP3 account's index.json through the store's
// index reader, and as the sealed box of a message or index file. An index that is read writes
// back to a text that reads as the same index; removing a head keeps every other head.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/pop3_store.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto index = core::pop3::parse_index(text)) {
        const auto again = core::pop3::parse_index(core::pop3::serialize_index(*index));
        FUZZ_CHECK(again && *again == *index);
        if (!index->heads.empty()) {
            const std::uint64_t num = index->heads.front().num;
            const auto kept = core::pop3::remove_head_by_num(index->heads, num);
            const auto others = std::count_if(index->heads.begin(), index->heads.end(),
                                              [&](const auto& h) { return h.num != num; });
            FUZZ_CHECK(static_cast<std::ptrdiff_t>(kept.size()) == others);
            for (const auto& h : kept) FUZZ_CHECK(h.num != num);
        }
    } else {
        FUZZ_CHECK(!index.error().empty());
    }
    if (const auto box = core::deserialize_sealed(text)) {
        static const core::StoreKey key{};
        FUZZ_CHECK(!core::open_sealed(key, *box));
    }
    return 0;
}
