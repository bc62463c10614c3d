#include "core/received_fields.h"

#include <algorithm>

#include "core/address_syntax.h"
#include "core/ascii.h"

namespace core {
namespace {

// The fields the library parses as address lists while it builds a message.
constexpr std::string_view kAddressFields[] = {"From", "To", "Cc", "Bcc", "Reply-To", "Sender"};

bool is_address_field(std::string_view name) {
    return std::any_of(std::begin(kAddressFields), std::end(kAddressFields),
                       [&](std::string_view f) { return ascii_iequals(f, name); });
}

// The name of the field whose first line starts at `line` and where its value begins (after its
// ":"), or npos when the line begins no field.
struct FieldStart {
    std::string_view name;
    std::size_t value = std::string_view::npos;
};

FieldStart field_at(std::string_view raw, std::size_t line) {
    std::size_t k = line;
    while (k < raw.size() && raw[k] != ':' && raw[k] != ' ' && raw[k] != '\t' && raw[k] != '\n') ++k;
    const std::string_view name = raw.substr(line, k - line);
    while (k < raw.size() && (raw[k] == ' ' || raw[k] == '\t')) ++k;
    if (name.empty() || k >= raw.size() || raw[k] != ':') return {};
    return {name, k + 1};
}

// The end of the field whose first line starts at `line`: the line break before the first line
// that is no continuation (or the end of the text).
std::size_t field_end(std::string_view raw, std::size_t line) {
    std::size_t k = line;
    for (;;) {
        const std::size_t nl = raw.find('\n', k);
        if (nl == std::string_view::npos) return raw.size();
        if (nl + 1 >= raw.size() || (raw[nl + 1] != ' ' && raw[nl + 1] != '\t')) return nl;
        k = nl + 1;
    }
}

std::string unfolded_trimmed(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != '\r' && c != '\n') out += c;
    const std::size_t b = out.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return out.substr(b, out.find_last_not_of(" \t") - b + 1);
}

// Blanks, line breaks and comments (nested, with quoted pairs) from `k` on.
std::size_t skip_cfws(std::string_view v, std::size_t k) {
    std::size_t depth = 0;
    for (; k < v.size(); ++k) {
        const char c = v[k];
        if (depth > 0) {
            if (c == '\\') ++k;
            else if (c == '(') ++depth;
            else if (c == ')') --depth;
        } else if (c == '(') {
            depth = 1;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            break;
        }
    }
    return k;
}

bool is_type_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '+' ||
           c == '.' || c == '_';
}

// What a Content-Type value says of the body that follows its header block. `message` and
// `digest` are read leniently (comments and blanks anywhere between the words), so they hold
// wherever the library could read such a type; `plain_form` strictly ("type/subtype" and nothing
// odd before a parameter), so a form the library might refuse (and replace by its default) counts
// as none.
struct MediaType {
    bool message = false;
    bool digest = false;
    bool plain_form = false;
};

MediaType media_type(std::string_view v) {
    MediaType t;
    std::size_t k = skip_cfws(v, 0);
    const std::size_t type_start = k;
    while (k < v.size() && is_type_char(v[k])) ++k;
    const std::string_view type = v.substr(type_start, k - type_start);
    std::size_t slash = skip_cfws(v, k);
    if (slash >= v.size() || v[slash] != '/') return t;
    const bool tight = slash == k;
    std::size_t s = skip_cfws(v, slash + 1);
    const bool tight_sub = s == slash + 1;
    const std::size_t sub_start = s;
    while (s < v.size() && is_type_char(v[s])) ++s;
    const std::string_view subtype = v.substr(sub_start, s - sub_start);
    t.message = ascii_iequals(type, "message");
    t.digest = ascii_iequals(type, "multipart") && ascii_iequals(subtype, "digest");
    const std::size_t after = v.find_first_not_of(" \t\r\n", s);
    t.plain_form = tight && tight_sub && !type.empty() && !subtype.empty() &&
                   type_start == v.find_first_not_of(" \t\r\n") && (after == std::string_view::npos || v[after] == ';');
    return t;
}

}  // namespace

std::size_t group_nesting(std::string_view value) {
    std::size_t depth = 0, deepest = 0;
    AddressScanner scan(value, {.domain_literals = false});
    while (scan.next()) {
        if (scan.kind() != AddressToken::Text) continue;
        if (scan.byte() == ':') deepest = std::max(deepest, ++depth);
        else if (scan.byte() == ';' && !scan.in_angle() && depth > 0) --depth;
    }
    if (scan.in_quotes() || scan.comment_depth() > 0)
        return std::max<std::size_t>(deepest, static_cast<std::size_t>(std::count(value.begin(), value.end(), ':')));
    return deepest;
}

std::optional<NeutralisedMail> neutralise_nested_groups(std::string_view raw) {
    std::optional<NeutralisedMail> out;
    // One pass over the lines. Only header blocks are read: the message's own, each part's (after
    // any line that begins "--": a boundary we need not know), and each embedded message's (after
    // a header block whose type is message/*, or that has no plain type in a mail that holds a
    // digest, whose parts default to messages). Bodies are skipped, so a text line that merely
    // looks like a field stays as it is.
    bool in_header = true, part_header = false, digest_seen = false;
    bool message = false, typed = false, odd_type = false;  // of the header block in hand
    auto begin_block = [&](bool part) {
        in_header = true;
        part_header = part;
        message = typed = odd_type = false;
    };
    for (std::size_t line = 0; line < raw.size();) {
        const std::size_t nl = raw.find('\n', line);
        const std::size_t next = nl == std::string_view::npos ? raw.size() : nl + 1;
        if (raw.compare(line, 2, "--") == 0) {
            begin_block(true);
            line = next;
            continue;
        }
        if (!in_header) {
            line = next;
            continue;
        }
        if (line == nl || (line + 1 == nl && raw[line] == '\r')) {
            const bool embedded = message || (part_header && digest_seen && (!typed || odd_type));
            begin_block(false);
            in_header = embedded;
            line = next;
            continue;
        }
        const FieldStart field = field_at(raw, line);
        const bool address = field.value != std::string_view::npos && is_address_field(field.name);
        const bool content_type = field.value != std::string_view::npos && ascii_iequals(field.name, "Content-Type");
        if (!address && !content_type) {
            line = next;
            continue;
        }
        const std::size_t start = field.value, end = field_end(raw, line);
        const std::string_view value = raw.substr(start, end - start);
        if (content_type) {
            const MediaType t = media_type(value);
            message = message || t.message;
            digest_seen = digest_seen || t.digest;
            typed = true;
            odd_type = odd_type || !t.plain_form;
        } else if (static_cast<std::size_t>(std::count(value.begin(), value.end(), ':')) > kMaxGroupNesting &&
                   group_nesting(value) > kMaxGroupNesting) {
            // Cheap first: a field needs more ":" than the bound before it can nest past it.
            if (!out) out.emplace().bytes = std::string(raw);
            std::string& bytes = out->bytes;
            std::replace(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end), ':', ' ');
            out->fields.push_back({unfolded_trimmed(std::string_view(bytes).substr(start, end - start)),
                                   unfolded_trimmed(value)});
        }
        line = end == raw.size() ? end : end + 1;
    }
    return out;
}

}  // namespace core
