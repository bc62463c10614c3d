#pragma once
// Typed records over json::Node: keys matched exactly, unknown keys skipped, a known key twice is
// "duplicate field `k`", a missing required key "missing field `k`", a value of the wrong kind
// "invalid type: <found>, expected <what>". Positions are appended when the node came from text.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"

namespace core::json {

inline std::unexpected<std::string> invalid_type(const Node& n, std::string_view expected) {
    return fail("invalid type: " + describe(n) + ", expected " + std::string(expected) + at(n.end));
}

Result<std::string> read_string(const Node& n);
Result<bool> read_bool(const Node& n);
Result<std::uint16_t> read_u16(const Node& n);
Result<std::uint32_t> read_u32(const Node& n);
Result<std::uint64_t> read_u64(const Node& n);

// A list read whole: the first bad element's error fails it.
template <class T, class F>
Result<std::vector<T>> read_list(const Node& n, F&& read_one) {
    if (n.kind != Node::Kind::array) return invalid_type(n, "a sequence");
    std::vector<T> out;
    out.reserve(n.items.size());
    for (const Node& e : n.items) out.push_back(TRY(read_one(e)));
    return out;
}

// One field of record R: its key, whether it must be present, and how to read its value.
template <class R>
struct Field {
    std::string_view key;
    bool required;
    std::function<Status(R&, const Node&)> read;
};

// Walks the object's members in order (so the first fault in text order is reported), then
// checks the required keys in declared order. `rec` starts with the record's defaults.
template <class R>
Result<R> read_record(const Node& n, std::string_view struct_name, const std::vector<Field<R>>& fields, R rec = {}) {
    if (n.kind != Node::Kind::object) return invalid_type(n, "struct " + std::string(struct_name));
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t m = 0; m < n.members.size(); ++m) {
        const auto& [key, value] = n.members[m];
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].key != key) continue;
            if (seen[f]) return fail("duplicate field `" + key + "`" + at(n.key_ends[m]));
            seen[f] = true;
            TRY(fields[f].read(rec, value));
            break;
        }
    }
    for (std::size_t f = 0; f < fields.size(); ++f)
        if (fields[f].required && !seen[f])
            return fail("missing field `" + std::string(fields[f].key) + "`" + at(n.end));
    return rec;
}

// The record as an object (read_record) or as an array of its field values by position. An
// array that ends early gives the remaining fields their defaults and fails at the first
// required one, "invalid length i, expected struct R with N elements"; a longer one fails with
// "invalid length n, expected fewer elements in array".
template <class R>
Result<R> read_record_or_array(const Node& n, std::string_view struct_name, const std::vector<Field<R>>& fields,
                               R rec = {}) {
    if (n.kind != Node::Kind::array) return read_record(n, struct_name, fields, std::move(rec));
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (f < n.items.size()) {
            TRY(fields[f].read(rec, n.items[f]));
        } else if (fields[f].required) {
            return fail("invalid length " + std::to_string(f) + ", expected struct " + std::string(struct_name) +
                        " with " + std::to_string(fields.size()) + " elements" + at(n.end));
        }
    }
    if (n.items.size() > fields.size())
        return fail("invalid length " + std::to_string(n.items.size()) + ", expected fewer elements in array" +
                    at(n.end));
    return rec;
}

// Field helpers: a member pointer and the kind of value it takes.
template <class R>
Field<R> string_field(std::string_view key, bool required, std::string R::*m) {
    return {key, required, [m](R& r, const Node& n) -> Status {
                r.*m = TRY(read_string(n));
                return {};
            }};
}
template <class R>
Field<R> optional_string_field(std::string_view key, std::optional<std::string> R::*m) {
    return {key, false, [m](R& r, const Node& n) -> Status {
                if (n.kind == Node::Kind::null) {
                    r.*m = std::nullopt;
                    return {};
                }
                r.*m = TRY(read_string(n));
                return {};
            }};
}
template <class R>
Field<R> bool_field(std::string_view key, bool required, bool R::*m) {
    return {key, required, [m](R& r, const Node& n) -> Status {
                r.*m = TRY(read_bool(n));
                return {};
            }};
}

// A nested record (or list), read with its own reader; null counts as absent for the optional form.
template <class R, class T, class F>
Field<R> record_field(std::string_view key, bool required, T R::*m, F read) {
    return {key, required, [m, read](R& r, const Node& n) -> Status {
                r.*m = TRY(read(n));
                return {};
            }};
}
template <class R, class T, class F>
Field<R> optional_record_field(std::string_view key, std::optional<T> R::*m, F read) {
    return {key, false, [m, read](R& r, const Node& n) -> Status {
                if (n.kind == Node::Kind::null) r.*m = std::nullopt;
                else r.*m = TRY(read(n));
                return {};
            }};
}

}  // namespace core::json
