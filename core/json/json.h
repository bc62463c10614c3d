#pragma once
// A strict RFC 8259 reader into a small tree that keeps member order, duplicate keys and the
// position where each value ends (for error texts), and the compact writer's string escaping.
// Used for our own file formats; the router's answers use nlohmann::json.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace core::json {

inline constexpr int kMaxDepth = 128;

struct Pos {
    std::size_t line = 0;  // 1-based; 0 = no position (read from a JSON value)
    std::size_t column = 0;
};

struct Node {
    enum class Kind { null, boolean, integer, floating, string, array, object };
    Kind kind = Kind::null;
    bool b = false;
    bool negative = false;   // integer: sign, magnitude in u
    std::uint64_t u = 0;
    double f = 0;
    std::string s;
    std::vector<Node> items;                     // array
    std::vector<std::pair<std::string, Node>> members;  // object, in text order, duplicates kept
    std::vector<Pos> key_ends;                   // object: where each member's key ended
    Pos end;                                     // where this value ended

    // The destructor is defined out of line: clang would otherwise instantiate the member list's
    // destructor while Node is still incomplete.
    Node() = default;
    Node(const Node&) = default;
    Node(Node&&) noexcept = default;
    Node& operator=(const Node&) = default;
    Node& operator=(Node&&) noexcept = default;
    ~Node();
};

// Parses one JSON text: whitespace around it allowed, nothing else. A leading BOM is an error.
Result<Node> parse(std::string_view text);
// The same tree from an already parsed value (no positions).
Node from_value(const nlohmann::json& v);

// " at line L column C", or "" when the position is unknown.
std::string at(const Pos& p);
// serde-style description of a value for "invalid type: {}, expected {}".
std::string describe(const Node& n);

// Appends `s` as a JSON string: quote, backslash and controls below U+0020 escaped, UTF-8 as is.
void write_string(std::string& out, std::string_view s);
// Appends the escape of one such byte: \" \\ \b \f \n \r \t, else \u00xx (lower-case hex).
void write_escape(std::string& out, unsigned char c);

}  // namespace core::json
