#include "core/json/value.h"

#include <cstdint>

#include "core/utf8.h"

namespace core::json {
namespace {

// Appends `s` as a JSON string when it is valid UTF-8; false (and `out` as it was) otherwise.
bool append_valid_string(std::string& out, std::string_view s) {
    const std::size_t mark = out.size();
    out.push_back('"');
    std::size_t k = 0;
    while (k < s.size()) {
        std::size_t at = k;
        for (;;) {  // the run that goes as it is
            at = skip_plain_ascii(s, at, '"', '\\', '"');
            if (at == s.size()) break;
            const unsigned char c = static_cast<unsigned char>(s[at]);
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++at;
            } else if (c >= 0x80) {
                const std::size_t n = utf8_sequence(s, at);
                if (n == 0) {
                    out.resize(mark);
                    return false;
                }
                at += n;
            } else {
                break;
            }
        }
        out.append(s.data() + k, at - k);
        if (at == s.size()) break;
        const unsigned char c = static_cast<unsigned char>(s[at]);
        k = at + 1;
        write_escape(out, c);
    }
    out.push_back('"');
    return true;
}

std::string library_dump(const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What the strings and keys of a value hold, plus a few bytes for every other item.
std::size_t text_bytes(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            std::size_t n = 2;
            for (const auto& [key, item] : v.items()) n += key.size() + 4 + text_bytes(item);
            return n;
        }
        case nlohmann::json::value_t::array: {
            std::size_t n = 2;
            for (const nlohmann::json& item : v) n += 1 + text_bytes(item);
            return n;
        }
        case nlohmann::json::value_t::string: return v.get_ref<const std::string&>().size() + 2;
        default: return 8;
    }
}

void append_string(std::string& out, const std::string& s) {
    if (!append_valid_string(out, s)) out += library_dump(nlohmann::json(s));
}

void append_value(std::string& out, const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                append_string(out, key);
                out.push_back(':');
                append_value(out, item);
            }
            out.push_back('}');
            return;
        }
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const nlohmann::json& item : v) {
                if (!first) out.push_back(',');
                first = false;
                append_value(out, item);
            }
            out.push_back(']');
            return;
        }
        case nlohmann::json::value_t::string:
            if (!append_valid_string(out, v.get_ref<const std::string&>())) out += library_dump(v);
            return;
        default:
            out += library_dump(v);
    }
}

}  // namespace

std::string dump_compact(const nlohmann::json& value) {
    std::string out;
    // Room for the whole text at once: a large answer grown by doubling would hold two copies.
    const std::size_t plain = text_bytes(value);
    out.reserve(plain + plain / 8 + 64);
    append_value(out, value);
    return out;
}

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
