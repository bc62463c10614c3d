#pragma once
// E-mail addresses of outgoing mail: the addr-spec of RFC 5322 (section 3.4.1) with the UTF-8
// local and domain parts of RFC 6531/6532, and the mailbox forms `addr-spec` and
// `[display-name] <addr-spec>`. Comments and folding white space are not accepted; controls
// (CR, LF and NUL included) never pass, so a parsed address is safe on an SMTP command line.
// Format characters (Unicode Cf) never pass in a local part or domain: nobody could see them.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace core::smtp {

inline constexpr std::string_view kMissingParts = "Missing domain or user";
inline constexpr std::string_view kInvalidUser = "Invalid email user";
inline constexpr std::string_view kInvalidDomain = "Invalid email domain";
inline constexpr std::string_view kInvalidInput = "Invalid input";

// Checks `text` as one addr-spec exactly as given (nothing trimmed). Splits at the last "@":
// none gives kMissingParts, a bad local part kInvalidUser, a bad domain kInvalidDomain.
Status check_address(std::string_view text);

struct Mailbox {
    std::string name;     // display name, unquoted; empty when there is none
    std::string address;  // a checked addr-spec, as written
    bool operator==(const Mailbox&) const = default;
};

// One mailbox: `addr-spec`, or a display name (atoms, dots, blanks and quoted strings) followed
// by `<addr-spec>`. Nothing is trimmed outside what the grammar allows between name and "<".
// Errors: the texts of check_address, or kInvalidInput for a malformed display name.
Result<Mailbox> parse_mailbox(std::string_view text);

inline constexpr std::string_view kInvalidEntry = "Ungültige Adresse: ";

// An address list as users type and paste it (RFC 5322 address-list, read liberally): entries
// are separated by ",", ";" and line breaks outside quoted strings, comments, angle brackets and
// domain literals; a group "Name: a, b;" gives its members; comments are dropped; a line break
// followed by a blank is folding, not a separator: the break goes, the blank stays. A comment
// still open at the end fails like an open quote. Empty entries are skipped. A group's name must
// be a phrase (words, quoted strings, dots): before any other text the ":" belongs to the entry,
// which is then no mailbox. The first entry that is no mailbox fails the whole list with
// kInvalidEntry followed by the entry as typed.
Result<std::vector<Mailbox>> parse_mailbox_list(std::string_view text);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// Unicode white space at both ends removed (the router's and the page's notion of trimming).
std::string_view trim_unicode(std::string_view text);

}  // namespace core::smtp
