#pragma once
// Outside JSON text into the JSON value type, through the strict reader: its error texts
// ("expected value at line 1 column 1"), its depth limit of 128, no BOM. A key given twice keeps its
// last value. The text must already be known to be UTF-8.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/json.h"
#include "core/result.h"

namespace core::json {

nlohmann::json to_value(const Node& n);
Result<nlohmann::json> parse_value(std::string_view text);

// Exactly what value.dump(-1, ' ', false, error_handler_t::replace) writes, with the strings that
// are valid UTF-8 copied in runs instead of byte by byte: an opened mail's answer carries its text
// twice, megabytes each.
std::string dump_compact(const nlohmann::json& value);

}  // namespace core::json
