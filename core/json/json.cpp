/*
 * Reads JSON text into Node trees with a recursive-descent Parser that tracks line and column, so
 * errors and object keys carry positions. It checks for trailing commas, leading zeros, invalid
 * UTF-8, bad escapes and surrogates, and caps nesting at kMaxDepth. Integers are held as magnitude
 * plus sign when they fit in 64 bits, and all other numbers become finite doubles. from_value
 * converts an nlohmann::json value into the same Node shape without positions. describe,
 * write_string and format_float render values back into text for messages.
 */
#include "core/json/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace core::json {
namespace {

class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}

    // Whitespace is allowed around the single top-level value; anything else after it is an error,
    // and empty input fails as an EOF while parsing a value.
    Result<Node> document() {
        skip_ws();
        Node root;
        TRY_STATUS(value(root, 0));
        skip_ws();
        if (i_ < t_.size()) return err("trailing characters");
        return root;
    }

private:
    // The whole input; each Node's strings are copied out of it, so the text need not outlive the
    // result.
    std::string_view t_;
    // Read offset into t_; line_ is 1-based, and line_start_ is the offset where the current line
    // begins, from which columns are derived.
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;

    Pos pos() const { return {line_, i_ - line_start_}; }
    // Errors point at the offending character (1-based column), as a reader would count it.
    std::unexpected<std::string> err(std::string what) const {
        // Example: in "[1,x]" the error at x has i_ 3 and line_start_ 0, so the column is 3, plus
        // 1 because a character is present, giving 4. At end of input no character is pointed at,
        // so the column stays at the count of characters read on that line.
        Pos p = pos();
        if (i_ < t_.size()) ++p.column;
        return fail(what + at(p));
    }
    void skip_ws() {
        while (i_ < t_.size()) {
            char c = t_[i_];
            // Only LF starts a new line; CR is skipped as plain whitespace, so CR LF counts as one
            // line.
            if (c == '\n') {
                ++i_;
                ++line_;
                line_start_ = i_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else {
                break;
            }
        }
    }
    bool literal(std::string_view word) {
        // substr clamps at the end of input, so a truncated word such as "nul" fails the
        // comparison and i_ does not move.
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // Dispatches on the first character. Containers recurse with depth + 1, and out.end records
    // the position just past the value.
    Status value(Node& out, int depth) {
        if (i_ >= t_.size()) return err("EOF while parsing a value");
        char c = t_[i_];
        switch (c) {
            case 'n':
                if (!literal("null")) return err("expected ident");
                out.kind = Node::Kind::null;
                break;
            case 't':
                if (!literal("true")) return err("expected ident");
                out.kind = Node::Kind::boolean;
                out.b = true;
                break;
            case 'f':
                if (!literal("false")) return err("expected ident");
                out.kind = Node::Kind::boolean;
                out.b = false;
                break;
            case '"':
                out.kind = Node::Kind::string;
                TRY_STATUS(string(out.s));
                break;
            case '[': {
                // Checked before the bracket is consumed, so the root container is depth 0 and at
                // most kMaxDepth containers can nest.
                if (depth >= kMaxDepth) return err("recursion limit exceeded");
                ++i_;
                out.kind = Node::Kind::array;
                skip_ws();
                // An empty list is only recognised right after the bracket; after a comma a ']' is
                // parsed as a value and fails, so trailing commas are rejected.
                if (i_ < t_.size() && t_[i_] == ']') {
                    ++i_;
                    break;
                }
                for (;;) {
                    skip_ws();
                    out.items.emplace_back();
                    TRY_STATUS(value(out.items.back(), depth + 1));
                    skip_ws();
                    if (i_ >= t_.size()) return err("EOF while parsing a list");
                    if (t_[i_] == ',') {
                        ++i_;
                        continue;
                    }
                    if (t_[i_] == ']') {
                        ++i_;
                        break;
                    }
                    return err("expected `,` or `]`");
                }
                break;
            }
            case '{': {
                if (depth >= kMaxDepth) return err("recursion limit exceeded");
                ++i_;
                out.kind = Node::Kind::object;
                skip_ws();
                if (i_ < t_.size() && t_[i_] == '}') {
                    ++i_;
                    break;
                }
                // After a comma a '}' fails as "key must be a string", so a trailing comma is
                // rejected here too.
                for (;;) {
                    skip_ws();
                    if (i_ >= t_.size()) return err("EOF while parsing an object");
                    if (t_[i_] != '"') return err("key must be a string");
                    std::string key;
                    TRY_STATUS(string(key));
                    // key_ends stays parallel to members: entry k is the position just past the
                    // closing quote of key k.
                    out.key_ends.push_back(pos());
                    skip_ws();
                    if (i_ >= t_.size()) return err("EOF while parsing an object");
                    if (t_[i_] != ':') return err("expected `:`");
                    ++i_;
                    skip_ws();
                    // Members are kept in order in a vector, so a duplicate key keeps both
                    // entries.
                    out.members.emplace_back(std::move(key), Node{});
                    TRY_STATUS(value(out.members.back().second, depth + 1));
                    skip_ws();
                    if (i_ >= t_.size()) return err("EOF while parsing an object");
                    if (t_[i_] == ',') {
                        ++i_;
                        continue;
                    }
                    if (t_[i_] == '}') {
                        ++i_;
                        break;
                    }
                    return err("expected `,` or `}`");
                }
                break;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    TRY_STATUS(number(out));
                    break;
                }
                return err("expected value");
        }
        out.end = pos();
        return {};
    }

    Status number(Node& out) {
        std::size_t start = i_;
        bool neg = false;
        // Follows JSON number syntax: an optional minus, then 0 or a digit run starting 1 to 9, an
        // optional fraction and an optional exponent, each needing at least one digit.
        if (t_[i_] == '-') {
            neg = true;
            ++i_;
        }
        if (i_ >= t_.size()) return err("EOF while parsing a value");
        if (t_[i_] == '0') {
            ++i_;
            // A leading zero followed by a digit, such as "01", is invalid.
            if (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') return err("invalid number");
        } else if (t_[i_] >= '1' && t_[i_] <= '9') {
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        } else {
            return err("invalid number");
        }
        bool is_float = false;
        if (i_ < t_.size() && t_[i_] == '.') {
            is_float = true;
            ++i_;
            if (i_ >= t_.size() || t_[i_] < '0' || t_[i_] > '9') return err("invalid number");
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            is_float = true;
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size() || t_[i_] < '0' || t_[i_] > '9') return err("invalid number");
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        }
        std::string_view digits = t_.substr(start, i_ - start);
        if (!is_float) {
            std::string_view mag = neg ? digits.substr(1) : digits;
            std::uint64_t u = 0;
            auto r = std::from_chars(mag.data(), mag.data() + mag.size(), u);
            // A negative magnitude may reach 2^63, so "-9223372036854775808" stays an integer; a
            // positive one may use all 64 bits. "-0" is stored without the negative flag.
            if (r.ec == std::errc() && (!neg || u <= (std::uint64_t{1} << 63))) {
                out.kind = Node::Kind::integer;
                out.negative = neg && u != 0;
                out.u = u;
                return {};
            }
        }
        // Too large for 64 bits, or written with a fraction or exponent: a floating-point number.
        std::string buf(digits);
        out.kind = Node::Kind::floating;
        // strtod needs a terminated string, which the view lacks, hence the copy. Example:
        // "18446744073709551616" is too large for from_chars and becomes a double, while "1e999"
        // becomes infinite and is refused.
        out.f = std::strtod(buf.c_str(), nullptr);
        if (!std::isfinite(out.f)) return err("number out of range");
        return {};
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    Result<std::uint32_t> hex4() {
        // With fewer than four characters left, i_ moves to the end so the error reports the EOF
        // position.
        if (t_.size() - i_ < 4) {
            i_ = t_.size();
            return err("EOF while parsing a string");
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hex(t_[i_]);
            // i_ still points at the bad character, so the error's column names it.
            if (h < 0) return err("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
            ++i_;
        }
        return v;
    }
    // cp is at most 0x10FFFF here: one hex4 gives at most 0xFFFF, and a surrogate pair at most
    // 0x10FFFF. Example: U+00E9 becomes C3 A9.
    static void put_utf8(std::string& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Length of the valid UTF-8 sequence at p, 0 when invalid.
    std::size_t utf8_len(std::size_t p) const {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(t_[k]); };
        unsigned char c = b(p);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) return 1;
        // Lead bytes C0, C1 and F5 to FF never start a valid sequence; C0 and C1 could only encode
        // overlong forms.
        if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
        else return 0;
        if (t_.size() - p < n) return 0;
        for (std::size_t k = 1; k < n; ++k) {
            if ((b(p + k) & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (b(p + k) & 0x3F);
        }
        // Rejects overlong 3- and 4-byte forms, code points above U+10FFFF and surrogates.
        // Example: ED A0 80 decodes to 0xD800 and is refused.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        return n;
    }

    Status string(std::string& s) {
        ++i_;  // opening quote
        for (;;) {
            if (i_ >= t_.size()) return err("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return {};
            }
            // Raw bytes below 0x20 must be escaped in JSON strings; i_ still points at the byte,
            // so the error names its column.
            if (c < 0x20) return err("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                ++i_;
                if (i_ >= t_.size()) return err("EOF while parsing a string");
                char e = t_[i_++];
                switch (e) {
                    case '"': s += '"'; break;
                    case '\\': s += '\\'; break;
                    case '/': s += '/'; break;
                    case 'b': s += '\b'; break;
                    case 'f': s += '\f'; break;
                    case 'n': s += '\n'; break;
                    case 'r': s += '\r'; break;
                    case 't': s += '\t'; break;
                    case 'u': {
                        std::uint32_t cp = TRY(hex4());
                        // A low surrogate with no high surrogate before it is refused, under the
                        // message text as written.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return err("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (t_.substr(i_, 2) != "\\u") return err("unexpected end of hex escape");
                            i_ += 2;
                            std::uint32_t lo = TRY(hex4());
                            if (lo < 0xDC00 || lo > 0xDFFF) return err("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        }
                        put_utf8(s, cp);
                        break;
                    }
                    default:
                        // Steps back so the error column points at the letter after the backslash
                        // rather than past it.
                        --i_;
                        return err("invalid escape");
                }
                continue;
            }
            // Unescaped bytes are copied only after their UTF-8 sequence is validated, so every
            // parsed string is valid UTF-8.
            std::size_t n = utf8_len(i_);
            if (n == 0) return err("invalid unicode code point");
            s.append(t_.substr(i_, n));
            i_ += n;
        }
    }
};

std::string format_float(double f) {
    char buf[64];
    // Fallback when no shorter precision reads back the same value; a NaN never compares equal to
    // itself, so it always ends here.
    std::snprintf(buf, sizeof buf, "%.17g", f);
    // Shortest text that reads back the same.
    for (int prec = 1; prec <= 17; ++prec) {
        char b2[64];
        std::snprintf(b2, sizeof b2, "%.*g", prec, f);
        if (std::strtod(b2, nullptr) == f) return b2;
    }
    return buf;
}

}  // namespace

Node::~Node() = default;

Result<Node> parse(std::string_view text) { return Parser(text).document(); }

Node from_value(const nlohmann::json& v) {
    Node n;
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        // A discarded value is treated as null, and a binary value below becomes an empty
        // sequence, since Node has no kind for either.
        case nlohmann::json::value_t::discarded:
            n.kind = Node::Kind::null;
            break;
        case nlohmann::json::value_t::boolean:
            n.kind = Node::Kind::boolean;
            n.b = v.get<bool>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            n.kind = Node::Kind::integer;
            n.u = v.get<std::uint64_t>();
            break;
        case nlohmann::json::value_t::number_integer: {
            std::int64_t i = v.get<std::int64_t>();
            n.kind = Node::Kind::integer;
            n.negative = i < 0;
            // Builds the magnitude without negating i itself, which would overflow for the most
            // negative value. Example: i = -2^63 gives -(i + 1) = 2^63 - 1, then + 1 = 2^63.
            n.u = i < 0 ? static_cast<std::uint64_t>(-(i + 1)) + 1 : static_cast<std::uint64_t>(i);
            break;
        }
        case nlohmann::json::value_t::number_float:
            n.kind = Node::Kind::floating;
            n.f = v.get<double>();
            break;
        case nlohmann::json::value_t::string:
            n.kind = Node::Kind::string;
            n.s = v.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            n.kind = Node::Kind::array;
            for (const auto& e : v) n.items.push_back(from_value(e));
            break;
        case nlohmann::json::value_t::object:
            n.kind = Node::Kind::object;
            for (const auto& [k, e] : v.items()) {
                n.members.emplace_back(k, from_value(e));
                // Converted values have no source text, so each key gets a value-initialized
                // position, keeping key_ends the same length as members.
                n.key_ends.push_back({});
            }
            break;
        case nlohmann::json::value_t::binary:
            n.kind = Node::Kind::array;
            break;
    }
    return n;
}

std::string at(const Pos& p) {
    // A line of 0 means no known position, so no " at line ..." suffix is added.
    if (p.line == 0) return "";
    return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

std::string describe(const Node& n) {
    switch (n.kind) {
        case Node::Kind::null: return "null";
        case Node::Kind::boolean: return std::string("boolean `") + (n.b ? "true" : "false") + "`";
        // The sign comes from the negative flag, so a stored magnitude 5 with the flag set reads
        // "integer `-5`".
        case Node::Kind::integer: return "integer `" + std::string(n.negative ? "-" : "") + std::to_string(n.u) + "`";
        case Node::Kind::floating: return "floating point `" + format_float(n.f) + "`";
        case Node::Kind::string: {
            std::string out = "string ";
            write_string(out, n.s);
            return out;
        }
        case Node::Kind::array: return "sequence";
        case Node::Kind::object: return "map";
    }
    return "value";
}

void write_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
    }
}

void write_string(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Only control bytes, quotes and backslashes are escaped; '/' and bytes from 0x80 up are
        // written as they are.
        if (c < 0x20 || c == '"' || c == '\\') write_escape(out, c);
        else out += ch;
    }
    out += '"';
}

}  // namespace core::json
