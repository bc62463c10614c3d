#pragma once
// The encoders behind the MIME builder: transfer encodings of bodies (RFC 2045), encoded words
// for header text (RFC 2047) and encoded parameters (RFC 2231). Pure functions on bytes.

#include <string>
#include <string_view>

namespace core::smtp {

enum class TransferEncoding { seven_bit, quoted_printable, base64 };

// "7bit", "quoted-printable" or "base64".
std::string_view encoding_name(TransferEncoding e);

// The encoding of one body, chosen from its content before anything is encoded. A line is too
// long when two consecutive line feeds lie more than 75 bytes apart (start and end of the content
// count as line feeds). 7bit needs ASCII only, no long line, no NUL and no CR outside CR LF;
// otherwise base64 when more than a third of the bytes are controls other than tab or above
// 0x7E, else quoted-printable. Attachment data (`is_text` false) with a byte of 0x80 or above, or
// with a CR or LF that is not part of a CR LF pair, is always base64: its bytes are sent as they
// are, and a lone line end would not survive the line-based transfer.
TransferEncoding choose_encoding(std::string_view content, bool is_text);

// Every LF that lacks a CR before it gets one.
std::string crlf_line_ends(std::string_view text);

// Quoted-printable of RFC 2045 section 6.7: CR LF pairs stay hard line breaks, every other
// control, "=" and bytes above 0x7E are escaped, blanks before a line end are escaped, and
// encoded lines are at most 76 characters (soft breaks "=" CR LF). Appended to `out`.
void append_quoted_printable(std::string& out, std::string_view data);

// Base64 of RFC 2045 section 6.8 in lines of 76 characters, joined by CR LF (none after the last).
void append_base64_lines(std::string& out, std::string_view data);

// True when `text` can stand in a header as it is: printable ASCII words separated by single
// blanks, no leading or trailing blank, no "=?" (which a reader would take for an encoded word)
// and no word too long to fold.
bool is_plain_header_text(std::string_view text);

// RFC 2047 "B" encoded words of the UTF-8 `text`, each at most 64 characters, split between
// characters (where it can, after whole Base64 groups and after a blank of the text, the blank
// encoded) and joined by CR LF SP (a fold, which RFC 2047 readers drop between encoded words).
std::string encoded_words(std::string_view text);

// A display name for a header: as it is when it is atoms separated by blanks, a quoted string
// when it needs quoting; when it holds controls, non-ASCII or "=?", or is longer than 64 bytes,
// its plain words as atoms and the runs of other words between them as encoded words (encoded
// words alone for a name with controls or irregular blanks).
std::string header_phrase(std::string_view name);

// The parameter `attr` of a structured header, starting with "; " or ";" CR LF SP: a quoted
// string for printable ASCII, else RFC 2231 `attr*=utf-8''…` percent-encoding, split into
// numbered sections `attr*0*=`, `attr*1*=` … when long. Each section stands on a line of its own
// when the header would grow beyond 78 characters; `line_len` is the current line's length and is
// updated.
std::string header_parameter(std::string_view attr, std::string_view value, std::size_t& line_len);

// A MIME type of token syntax (type "/" subtype, then "; attribute=value" pairs whose values
// are tokens or quoted strings), written back in canonical spacing; empty when `text` is not one
// or would not fit on one header line.
std::string canonical_content_type(std::string_view text);

}  // namespace core::smtp
