#include "core/json/value.h"

#include <cstdint>

namespace core::json {

nlohmann::json to_value(const Node& n) {
    switch (n.kind) {
        case Node::Kind::null: return nullptr;
        case Node::Kind::boolean: return n.b;
        case Node::Kind::integer:
            if (!n.negative) return n.u;
            // The reader keeps magnitudes up to 2^63 for negative numbers, so this fits.
            return -static_cast<std::int64_t>(n.u - 1) - 1;
        case Node::Kind::floating: return n.f;
        case Node::Kind::string: return n.s;
        case Node::Kind::array: {
            nlohmann::json out = nlohmann::json::array();
            for (const Node& e : n.items) out.push_back(to_value(e));
            return out;
        }
        case Node::Kind::object: {
            nlohmann::json out = nlohmann::json::object();
            for (const auto& [k, v] : n.members) out[k] = to_value(v);
            return out;
        }
    }
    return nullptr;
}

Result<nlohmann::json> parse_value(std::string_view text) { return to_value(TRY(parse(text))); }

}  // namespace core::json
