#pragma once
// The layout of a parsed message: which part is its text body, which its HTML body, and which
// parts are its attachments, in the one order that the list and the extraction share.
// Every GMime pointer here is borrowed from the message and lives as long as it does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmime/gmime.h>

#include "core/render.h"

namespace core::render {

struct MessageLayout {
    GMimePart* text = nullptr;  // first inline text/plain part
    GMimePart* html = nullptr;  // first inline text/html part
    std::vector<GMimeObject*> attachments;
    std::vector<std::string> boundaries;  // per attachment: its multipart's boundary, "" at the top
    std::string_view raw;                 // the parsed bytes (borrowed), for nested messages
};

// Walks the MIME tree in document order (iteratively). Multiparts are descended into; a nested
// message is one attachment and is not descended into; a text/plain or text/html leaf that is not
// marked as an attachment and has no file name is a body candidate, and the first of each type
// becomes the body; every other leaf is an attachment. A nested multipart the parser left without
// parts but with unread text (past its nesting bound) is an attachment of that text.
MessageLayout layout_of(GMimeMessage* message, std::string_view raw);

// The attachment at `index` of the layout.
AttachmentInfo attachment_info_of_part(const MessageLayout& layout, std::size_t index);
// The name and content type of attachment_info_of_part, without decoding the content.
std::string attachment_name(GMimeObject* part);
std::string attachment_content_type(GMimeObject* part);
// A lower-case media subtype fit to stand in a data URI or a file name ("png", "svg+xml").
bool is_subtype_token(std::string_view s);
std::vector<AttachmentInfo> collect_attachment_infos(const MessageLayout& layout);

// The attachment's content with the transfer encoding removed; for a nested message its bytes
// exactly as they stand in the raw message. Empty for a multipart.
Bytes decoded_content(const MessageLayout& layout, std::size_t index);

// A text part's content converted to UTF-8 (its charset when the converter knows it; anything
// left invalid becomes U+FFFD).
std::string text_of_part(GMimePart* part);
// What text_of_part gives, when it stands in the parsed bytes as they are (no transfer encoding
// to undo, well-formed UTF-8 to be read as such); nullopt when only a conversion gives it.
std::optional<std::string_view> text_in_place(GMimePart* part);
// Charset conversion (core/charset.h).
using core::convert_to_utf8;
using core::iconv_charset;

}  // namespace core::render
