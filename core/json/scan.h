#pragma once
// A structural JSON scanner that keeps bytes as they are: it checks the grammar of RFC 8259 (not
// number ranges, nesting depth or surrogate pairs) and hands out the raw text of an object's
// members. Used where text of others must pass through unchanged, such as the other entries of a
// shared keychain.

#include <optional>
#include <string_view>
#include <vector>

namespace core::json {

struct RawMember {
    std::string_view key;    // the key's string token, quotes included
    std::string_view value;  // the value's text
};

// True when the whole text (white space around allowed) is one JSON value by the grammar.
bool is_json_text(std::string_view text);
// The members of a text that is one JSON object, in text order; nothing when it is not one.
std::optional<std::vector<RawMember>> raw_object_members(std::string_view text);

}  // namespace core::json
