// libFuzzer target: any bytes through the strict Base64 decoder. A strict decoder accepts exactly
// the canonical encodings, so whatever it accepts encodes back to the same text, and the input
// read as bytes always survives an encode and decode.

#include <cstdint>
#include <string_view>

#include "core/base64.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = core::base64_decode(text)) {
        FUZZ_CHECK(core::base64_encode(std::span<const std::uint8_t>(*bytes)) == text);
    } else {
        FUZZ_CHECK(!bytes.error().empty());
    }
    const auto back = core::base64_decode(core::base64_encode(text));
    FUZZ_CHECK(back && std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) == text);
    return 0;
}
