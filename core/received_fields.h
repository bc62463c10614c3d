#pragma once
// The address fields of received mail, checked by our own scanner before the MIME library sees
// them. The library reads a group start ("name:") by calling itself once more: one From of
// "a:" repeated 42,000 times (84 KB) ends an 8 MiB stack. A field that nests group starts deeper
// than kMaxGroupNesting reaches the library neutralised, and its mailboxes are read by our own
// reader (core/mail_headers.h) from the text as received.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// One neutralised field: its value as the library holds it and as received, both unfolded and
// trimmed of blanks at both ends.
struct NeutralisedField {
    std::string neutral;
    std::string original;
};

struct NeutralisedMail {
    std::string bytes;  // the mail with the fields neutralised; exactly as long as the input
    std::vector<NeutralisedField> fields;
};

// Deepest nesting of group starts in an address field's value, as a parser that knows no domain
// literals might see it: every ":" outside quotes and comments opens a group, a ";" outside
// quotes, comments and angle brackets closes one. A quote or comment left open makes every ":"
// count.
std::size_t group_nesting(std::string_view value);

// From, To, Cc, Bcc, Reply-To and Sender fields of each header block (the message's, each part's,
// each embedded message's) whose group_nesting passes kMaxGroupNesting get every ":" of their
// value replaced by a blank; bodies stay as they are. Nothing when no field needed it. One pass,
// linear in the input.
std::optional<NeutralisedMail> neutralise_nested_groups(std::string_view raw);

}  // namespace core
