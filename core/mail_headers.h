#pragma once
// The shown texts of a parsed message's headers: subject, mailboxes with their names and the file
// names of parts decoded by our own decoder (core/header_words.h), never by the MIME library's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmime/gmime.h>

#include "core/gmime_ptr.h"

namespace core {

// Received bytes as a parsed message, nothing when they hold none. Address fields that nest group
// starts too deep for the library (core/received_fields.h) reach it neutralised; header_mailboxes
// reads those from the text as received. Sets the library up itself.
GPtr<GMimeMessage> parse_received_message(std::string_view raw);
// The same without a copy of a large message: the message reads `raw` in place, which must
// outlive it.
GPtr<GMimeMessage> parse_received_message_in_place(std::string_view raw);

// The options every message is parsed with. The library's own decoder of encoded words, whose
// results are never shown, searches the rest of a header for the end of each word that
// sticks to other text; it is told to take only words that stand between blanks, which costs
// what the header's size costs.
GMimeParserOptions* message_parser_options();

struct HeaderMailbox {
    std::string name;  // display name as shown (shown_header_text), "" when none
    std::string addr;  // the address as written (valid UTF-8); "" for a lone "Name <>"
};

// Every mailbox of every `field` header (From, To, Cc, ...) in order, the members of a group in
// its place: the one reading of names behind the opened message and the POP3 head. The library
// parses the unfolded list with the comments of names removed; encoded words reach the names
// undecoded, each one word, and are decoded here. An entry "Name <>" (a bounce's sender) gives
// that name with an empty address, "Name <@>" and the like their address as written, in their
// place among the others; a comment never closed before an "<address>" loses only its "(".
// A field parse_received_message neutralised is read by mailboxes_of_text from the text as
// received.
std::vector<HeaderMailbox> header_mailboxes(GMimeMessage* message, const char* field);

// A received name, address or file name as it is shown: its format characters (Unicode Cf:
// zero-width spaces and joiners, bidi embeddings, overrides, isolates and marks, U+FEFF, ...)
// written as their code point, "[U+202E]", never applied: applied they hide letters or turn the
// text around ("invoice[U+202E]fdp.exe" is no PDF). With `keep_joiners` (names, file names) a
// ZWNJ or ZWJ between two non-ASCII characters stays: Persian, Indic scripts and emoji sequences
// are written with them.
std::string visible_format_chars(std::string_view text, bool keep_joiners);

// Our own reading of an address list as received (unfolded): entries end at "," and ";" outside
// quotes, comments and angle brackets; a group's name ("name:") is dropped and its members read
// in its place, however deep groups nest; comments go; "Name <addr>" gives both, a bare entry
// its address. Entries without an address are left out. Linear in the text, no recursion.
std::vector<HeaderMailbox> mailboxes_of_text(std::string_view list);

// The sender a row reads from received header bytes: the first mailbox header_mailboxes reads of
// From (of a group, its first member), as the opened message and the POP3 row read it; nothing
// when there is none.
std::optional<HeaderMailbox> first_sender(std::string_view header_bytes);

// What a row (an IMAP list row, a search hit, a POP3 row) shows of a mailbox: its display name,
// else its address.
std::string name_or_address(const HeaderMailbox& mailbox);

// A header text (a subject or a display name) as every place shows it: folding line breaks
// removed, raw 8-bit bytes converted as raw_header_as_utf8 does, encoded words decoded. IMAP rows
// pass the server's envelope texts through it too.
std::string shown_header_text(std::string_view raw);

// The first `field` header as it stands: line breaks of its folding removed, blanks trimmed at
// both ends, bytes not decoded or converted; "" when absent.
std::string unfolded_header(GMimeMessage* message, const char* field);

// 8-bit header bytes that are not UTF-8 converted as the parser converts them (its fallback
// charsets); the encoded words, being ASCII, stay as they are.
std::string raw_header_as_utf8(std::string_view text);

// The first `field` header's text decoded (the subject); "" when absent.
std::string decoded_header(GMimeMessage* message, const char* field);

// The `param` parameter of a part's Content-Type or Content-Disposition (`field`) as shown (a
// file name); nullopt when absent. An RFC 2231 value with its charset as the library decodes it;
// encoded words in any other value decoded by ours.
std::optional<std::string> decoded_parameter(GMimeObject* part, const char* field, const char* param);

}  // namespace core
