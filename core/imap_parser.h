#pragma once
// IMAP4rev1 responses from bytes (RFC 3501 section 9): no socket here. The session frames one
// response (a line plus the literals it announces, re-joined in wire form) and hands it to
// parse_response; only the responses the client acts on are parsed in full (status lines,
// continuation, CAPABILITY, SEARCH, FETCH, LIST, NAMESPACE); every other untagged response is skipped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace core::imap {

// The parse texts the page may see.
inline constexpr std::string_view kUnparsable = "Unable to parse status response";
inline constexpr std::string_view kUnexpected = "Encountered unexpected parse response";
inline constexpr std::string_view kNotUtf8 = "Unable to parse data as UTF-8 text";

// Caps on what a server can make us hold. A breach is kUnparsable.
struct Limits {
    std::size_t max_line = 16u << 20;      // one line between literals (a SEARCH of a huge folder)
    std::size_t max_literal = 256u << 20;  // one literal (a whole message)
    std::size_t max_answer = 512u << 20;   // every byte of one command's answer together
    int max_depth = 64;                    // nesting of parenthesised lists
};

enum class Outcome { ok, no, bad, preauth, bye };

// A tagged status line, or an untagged OK/NO/BAD/BYE/PREAUTH (tag empty).
struct StatusResponse {
    std::string tag;
    Outcome outcome = Outcome::ok;
    std::string code;  // inside the brackets, e.g. "TRYCREATE" or "CAPABILITY IMAP4rev1 ..."; "" without
    std::string text;  // the human-readable rest (invalid UTF-8 replaced)
};

struct Continuation {
    std::string text;
};

struct CapabilityData {
    std::vector<std::string> names;
};

struct SearchData {
    std::vector<std::uint32_t> uids;
};

struct Address {
    std::optional<std::string> name, adl, mailbox, host;  // raw bytes as sent
};

struct Envelope {
    std::optional<std::string> date, subject;
    std::optional<std::vector<Address>> from;  // nullopt for NIL
};

struct FetchData {
    std::uint32_t seq = 0;
    std::optional<std::uint32_t> uid;
    std::optional<std::vector<std::string>> flags;
    std::optional<Envelope> envelope;
    bool has_body_section = false;    // a BODY[] item was present
    std::optional<std::string> body;  // its data; nullopt for NIL
    std::optional<std::string> header_fields;  // a BODY[HEADER.FIELDS (...)] item's data ("" for NIL)
};

struct ListData {
    std::vector<std::string> attributes;
    std::optional<std::string> delimiter;  // nullopt for NIL
    std::string name;                      // valid UTF-8 (modified UTF-7 is not decoded)
};

// NAMESPACE (RFC 2342): only the first personal namespace is kept; the others' and the shared
// ones are read past.
struct NamespaceData {
    std::optional<std::string> prefix;     // as sent (e.g. "INBOX."); nullopt when personal is NIL
    std::optional<std::string> delimiter;  // nullopt for NIL
    bool operator==(const NamespaceData&) const = default;
};

struct Skipped {};

using Response = std::variant<StatusResponse, Continuation, CapabilityData, SearchData, FetchData, ListData, NamespaceData,
                              Skipped>;

// True when `line` (one line without CR LF) may end in a literal announcement: status lines and
// continuation requests carry free text that can end in "{5}" without being one.
bool may_carry_literal(std::string_view first_line);
// The byte count of a literal announced at the end of `line` ("{123}" or "{123+}").
// Errors: kUnparsable for a count that does not fit.
Result<std::optional<std::size_t>> literal_at_end(std::string_view line);

// One whole response: lines joined by CR LF with each literal's bytes after its announcement,
// without the final CR LF.
Result<Response> parse_response(std::string_view bytes, const Limits& limits);
// The same; a message body that came as a literal takes over the storage of `bytes`.
Result<Response> parse_response(std::string&& bytes, const Limits& limits);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_utf8(std::string_view bytes);

}  // namespace core::imap
