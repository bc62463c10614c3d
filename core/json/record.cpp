/*
 * Reads single tree nodes into strings, booleans and unsigned integers, failing with an
 * invalid-type text on the wrong kind; the unsigned readers share one range check and narrow only
 * after it passes.
 */
#include "core/json/record.h"

namespace core::json {

Result<std::string> read_string(const Node& n) {
    if (n.kind != Node::Kind::string) return invalid_type(n, "a string");
    return n.s;
}

Result<bool> read_bool(const Node& n) {
    if (n.kind != Node::Kind::boolean) return invalid_type(n, "a boolean");
    return n.b;
}

namespace {
Result<std::uint64_t> read_unsigned(const Node& n, std::uint64_t max, std::string_view name) {
    if (n.kind != Node::Kind::integer) return invalid_type(n, name);
    // A negative integer or one above max has the right kind, so it fails as "invalid value", not
    // "invalid type".
    if (n.negative || n.u > max)
        return fail("invalid value: " + describe(n) + ", expected " + std::string(name) + at(n.end));
    return n.u;
}
}  // namespace

Result<std::uint16_t> read_u16(const Node& n) {
    return static_cast<std::uint16_t>(TRY(read_unsigned(n, 0xFFFF, "u16")));
}
Result<std::uint32_t> read_u32(const Node& n) {
    return static_cast<std::uint32_t>(TRY(read_unsigned(n, 0xFFFFFFFFu, "u32")));
}
Result<std::uint64_t> read_u64(const Node& n) { return read_unsigned(n, ~std::uint64_t{0}, "u64"); }

}  // namespace core::json
