#pragma once
// The shown texts of a parsed message's headers: subject and mailboxes with their names decoded
// by our own decoder (core/header_words.h), never by the MIME library's.

#include <string>
#include <string_view>
#include <vector>

#include <gmime/gmime.h>

namespace core {

struct HeaderMailbox {
    std::string name;  // decoded display name, "" when none
    std::string addr;  // the address as written (valid UTF-8)
};

// Every mailbox of every `field` header (From, To, Cc, ...) in order, the members of a group in
// its place. The library parses the list; encoded words reach the names undecoded and are
// decoded here.
std::vector<HeaderMailbox> header_mailboxes(GMimeMessage* message, const char* field);

// The first `field` header as it stands: line breaks of its folding removed, blanks trimmed at
// both ends, bytes not decoded or converted; "" when absent.
std::string unfolded_header(GMimeMessage* message, const char* field);

// 8-bit header bytes that are not UTF-8 converted as the parser converts them (its fallback
// charsets); the encoded words, being ASCII, stay as they are.
std::string raw_header_as_utf8(std::string_view text);

// The first `field` header's text decoded (the subject); "" when absent.
std::string decoded_header(GMimeMessage* message, const char* field);

}  // namespace core
