#pragma once
// RFC 4648 Base64, standard alphabet, "=" padding. The decoder is strict: no whitespace, padding
// exactly where the length needs it, zero trailing bits.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace core {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace core
