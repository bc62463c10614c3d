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

// Where the value of an address field starting at `line` begins (after its ":"), or npos.
std::size_t address_value_start(std::string_view raw, std::size_t line) {
    std::size_t k = line;
    while (k < raw.size() && raw[k] != ':' && raw[k] != ' ' && raw[k] != '\t' && raw[k] != '\n') ++k;
    if (!is_address_field(raw.substr(line, k - line))) return std::string_view::npos;
    while (k < raw.size() && (raw[k] == ' ' || raw[k] == '\t')) ++k;
    return k < raw.size() && raw[k] == ':' ? k + 1 : std::string_view::npos;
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
    for (std::size_t line = 0; line < raw.size();) {
        const std::size_t start = address_value_start(raw, line);
        const std::size_t end = start == std::string_view::npos ? raw.find('\n', line) : field_end(raw, line);
        if (start != std::string_view::npos && start <= end) {
            const std::string_view value = raw.substr(start, end - start);
            // Cheap first: a field needs more ":" than the bound before it can nest past it.
            if (static_cast<std::size_t>(std::count(value.begin(), value.end(), ':')) > kMaxGroupNesting &&
                group_nesting(value) > kMaxGroupNesting) {
                if (!out) out.emplace().bytes = std::string(raw);
                std::string& bytes = out->bytes;
                std::replace(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                             bytes.begin() + static_cast<std::ptrdiff_t>(end), ':', ' ');
                out->fields.push_back({unfolded_trimmed(std::string_view(bytes).substr(start, end - start)),
                                       unfolded_trimmed(value)});
            }
        }
        if (end == std::string_view::npos) break;
        line = end + 1;
    }
    return out;
}

}  // namespace core
