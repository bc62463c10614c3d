#include "core/json/value.h"

#include <cstdint>

#include "core/large_buffer.h"
#include "core/utf8.h"

namespace core::json {
namespace {

#if defined(__SSE2__)
// For 16 bytes, a bit for each that is not plain ASCII to be copied as it is: what JSON escapes
// (quote, backslash, controls) and the bytes of 0x80 and above (checked as UTF-8).
inline unsigned string_stops(__m128i w) {
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w);
    const __m128i quoting = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\\')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(controls, quoting), w)));
}
#endif

// Appends `s` as a JSON string when it is valid UTF-8; false (and `out` as it was) otherwise.
// Copied in runs between the bytes JSON escapes: megabytes of mail text go in few appends.
bool append_valid_string(std::string& out, std::string_view s) {
    const std::size_t mark = out.size();
    out.push_back('"');
    std::size_t run = 0, k = 0;
    // Past a byte that is no stop; false when s[k] starts no UTF-8 sequence.
    const auto step = [&]() -> bool {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence(s, k);
            k += n;
            return n != 0;
        }
        if (c < 0x20 || c == '"' || c == '\\') {
            out.append(s.data() + run, k - run);
            if (c == '\r' && k + 1 < s.size() && s[k + 1] == '\n') {  // a mail's line break, in one go
                out.append("\\r\\n", 4);
                run = k += 2;
                return true;
            }
            write_escape(out, c);
            run = ++k;
            return true;
        }
        ++k;
        return true;
    };
#if defined(__SSE2__)
    while (k + 16 <= s.size()) {
        const unsigned stops = string_stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + k)));
        if (!stops) {
            k += 16;
            continue;
        }
        k += static_cast<std::size_t>(__builtin_ctz(stops));
        if (!step()) {
            out.resize(mark);
            return false;
        }
    }
#endif
    while (k < s.size()) {
        if (!step()) {
            out.resize(mark);
            return false;
        }
    }
    out.append(s.data() + run, s.size() - run);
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
    reserve_large(out, plain + plain / 8 + 64);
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
