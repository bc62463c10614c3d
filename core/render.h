#pragma once
// Opening a received message for the reading pane, and handing out single attachments.
//
// Both entry points are pure functions of their arguments: they parse the raw bytes anew on every
// call, keep nothing, touch no file or connection, and may run on several threads at once (one
// parsed message per call). Every text in the results is valid UTF-8.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.h"
#include "core/charset.h"
#include "core/result.h"

namespace core::render {

// One attachment as the reading pane lists it.
struct AttachmentInfo {
    std::string name;          // filename of Content-Disposition, else name of Content-Type, else "Anhang"
    std::string content_type;  // "type/subtype" as written; "type/" without subtype; "" without Content-Type
    std::uint64_t size = 0;    // bytes of the decoded content (exactly what extract_attachment returns)
    bool isImage = false;      // content_type begins with "image/" (case-sensitive)
    bool operator==(const AttachmentInfo&) const = default;
};

// An opened message.
struct RenderedMessage {
    std::string from;        // first From address: "Name <addr>", or the bare address
    std::string to;          // first To address, same form
    std::string recipients;  // every To, then Cc e-mail address, joined by ", "
    std::string subject;     // decoded Subject, "" when absent
    std::string message_id;  // the Message-ID header text as it stands (trimmed), "" when absent
    std::string references;  // the References header text likewise, or the lone In-Reply-To id
                             // when there are none (smtp::parent_thread); a reply threads by both
    std::string date;        // Date in RFC 3339 form, local time of the header; "" when unreadable
    std::string body;        // plain-text body (the plaintext when `encrypted`)
    std::string html;        // sanitised HTML with remote sources moved to data-remote; "" when decrypted
    std::vector<AttachmentInfo> attachments;  // in the order extract_attachment counts them
    std::uint32_t uid = 0;   // copied from the caller
    bool encrypted = false;  // true only when the body was decrypted here
    bool operator==(const RenderedMessage&) const = default;
};

// One extracted attachment.
struct AttachmentData {
    std::string name;          // as AttachmentInfo::name
    std::string content_type;  // as AttachmentInfo::content_type ("" when absent)
    Bytes data;                // decoded content (transfer encoding removed)
    bool operator==(const AttachmentData&) const = default;
};

// What the opened message's inline images may write beyond the message's own size, for images
// the HTML shows more than once.
inline constexpr std::size_t kImageRepeatAllowance = 2u << 20;

inline constexpr std::string_view kUnreadable = "Nachricht nicht lesbar";
inline constexpr std::string_view kNoSuchAttachment = "Anhang nicht gefunden";

// The MIME library's set-up (core/charset.h); the entry points below call it themselves.
using core::init_mime;

// Of `account` only the optional key pair is read: its private key decrypts an OpenPGP body.
// Errors: kUnreadable when the bytes hold no message. Nothing else fails: missing or broken headers
// give "" and a failed decryption shows the message as received.
Result<RenderedMessage> render_message(const Account& account, std::uint32_t uid, std::string_view raw);
// The same, taking the message's bytes: a text body that stands in them as it is shown becomes the
// body without a copy.
Result<RenderedMessage> render_message(const Account& account, std::uint32_t uid, std::string&& raw);
inline Result<RenderedMessage> render_message(const Account& account, std::uint32_t uid,
                                              std::span<const std::uint8_t> raw) {
    return render_message(account, uid,
                          std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

// The attachment at `index` (from 0) of the list render_message gives for the same bytes.
// Errors: kUnreadable, kNoSuchAttachment.
Result<AttachmentData> extract_attachment(std::string_view raw, std::uint64_t index);
inline Result<AttachmentData> extract_attachment(std::span<const std::uint8_t> raw, std::uint64_t index) {
    return extract_attachment(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), index);
}

}  // namespace core::render
