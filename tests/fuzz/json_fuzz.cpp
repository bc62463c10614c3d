// libFuzzer target: any bytes through the strict JSON reader and the value reader on top of it.
// Beyond "no crash, no hang, no leak": an accepted text reads the same as nlohmann's reading of
// it, a refused one is refused by nlohmann too unless for a rule of ours (BOM, depth, range), the
// error names a position, and strings survive the writer's escaping. The structural scanner that
// passes others' text through agrees with the reader on the grammar and on an object's members.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/json.h"
#include "core/json/scan.h"
#include "core/json/value.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check_strings(const core::json::Node& n) {
    using Kind = core::json::Node::Kind;
    if (n.kind == Kind::string) {
        FUZZ_CHECK(fuzz::valid_utf8(n.s));
        std::string text;
        core::json::write_string(text, n.s);
        const auto back = core::json::parse(text);
        FUZZ_CHECK(back && back->kind == Kind::string && back->s == n.s);
    }
    for (const auto& e : n.items) check_strings(e);
    FUZZ_CHECK(n.key_ends.size() == n.members.size() || n.kind != Kind::object);
    for (const auto& [k, v] : n.members) {
        FUZZ_CHECK(fuzz::valid_utf8(k));
        check_strings(v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto node = core::json::parse(text);
    const auto theirs = nlohmann::json::parse(text, nullptr, false);
    if (node) {
        check_strings(*node);
        (void)core::json::describe(*node);
        const nlohmann::json ours = core::json::to_value(*node);
        FUZZ_CHECK(!theirs.is_discarded() && ours == theirs);
        // The value reader's tree of the same value reads back to the same value.
        FUZZ_CHECK(core::json::to_value(core::json::from_value(ours)) == ours);
        const auto value = core::json::parse_value(text);
        FUZZ_CHECK(value && *value == ours);
    } else {
        const std::string& e = node.error();
        FUZZ_CHECK(e.find(" at line ") != std::string::npos);
        // nlohmann also takes a text up to a NUL as the whole text.
        const bool our_rule = text.starts_with("\xEF\xBB\xBF") || e.starts_with("recursion limit exceeded") ||
                              e.starts_with("number out of range") || text.find('\0') != std::string_view::npos;
        FUZZ_CHECK(theirs.is_discarded() || our_rule);
        FUZZ_CHECK(!core::json::parse_value(text));
    }

    const bool grammar = core::json::is_json_text(text);
    if (node) {
        FUZZ_CHECK(grammar);
    } else if (grammar) {
        // What the scanner leaves to the reader: ranges, depth, surrogates and UTF-8.
        const std::string& e = node.error();
        FUZZ_CHECK(e.starts_with("recursion limit exceeded") || e.starts_with("number out of range") ||
                   e.starts_with("lone leading surrogate") || e.starts_with("unexpected end of hex escape") ||
                   e.starts_with("invalid unicode code point"));
    }
    if (const auto members = core::json::raw_object_members(text)) {
        FUZZ_CHECK(grammar);
        for (const auto& m : *members) FUZZ_CHECK(core::json::is_json_text(m.key) && core::json::is_json_text(m.value));
        if (node) {
            FUZZ_CHECK(node->kind == core::json::Node::Kind::object && node->members.size() == members->size());
            for (std::size_t i = 0; i < members->size(); ++i) {
                const auto key = core::json::parse((*members)[i].key);
                FUZZ_CHECK(key && key->s == node->members[i].first);
            }
        }
    } else if (node) {
        FUZZ_CHECK(node->kind != core::json::Node::Kind::object);
    }
    return 0;
}
