#pragma once
// Outgoing Internet messages (RFC 5322 + MIME): the headers, a text body with optional
// attachments, and the SMTP envelope taken from the headers. The result is written out once;
// the same bytes go over SMTP and into the stored copy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/accounts.h"
#include "core/address.h"
#include "core/result.h"

namespace core::smtp {

// One file to attach, as the page gave it.
struct OutgoingAttachment {
    std::string name;         // file name shown to the recipient
    std::string contentType;  // may be malformed: then application/octet-stream is written
    Bytes data;               // decoded content
};

struct MessageSpec {
    Mailbox from;
    std::vector<Mailbox> to;
    std::vector<Mailbox> cc;
    std::vector<Mailbox> bcc;  // envelope only: no written byte names them, unless bcc_header
    bool bcc_header = false;   // a draft keeps its Bcc as a header of its own
    std::string message_id;    // "<left@right>"; none written when empty
    std::vector<std::string> in_reply_to, references;  // checked msg-ids, "<…>" each
    std::string subject;
    std::string text;                             // UTF-8
    std::vector<OutgoingAttachment> attachments;  // none: a single text/plain part
};

struct Envelope {
    std::string from;
    std::vector<std::string> to;  // To, then Cc, then Bcc addresses
};

struct Message {
    Envelope envelope;
    std::string formatted;  // CR LF line ends
};

// Fills the span with random bytes (the multipart boundary); production passes the CSPRNG.
using RandomFill = std::function<void(std::span<std::uint8_t>)>;
void crypto_random(std::span<std::uint8_t> out);

// "<random@domain>" for a message sent from `address` (the domain after its last "@").
std::string new_message_id(std::string_view address, const RandomFill& random);

// Header texts are searched for msg-ids of RFC 5322 3.6.4 only: "<" dot-atom-text or a quoted
// string, "@", dot-atom-text or a domain literal, ">"; ASCII, at most 250 characters inside, and
// no "<" or ">" inside. Anything else in the text is passed over. Linear in the text's length
// at worst; reply_references reads a long thread only at its start and its end.

// The first msg-id of a header text (a Message-ID field holds one), or "".
std::string first_message_id(std::string_view text);

// The thread a reply to a parent continues, as a References text: the parent's References when
// they hold a msg-id; otherwise, when its In-Reply-To holds exactly one, that id (RFC 5322
// 3.6.4), so that the reply's References keep the grandparent before the parent.
std::string parent_thread(std::string_view references, std::string_view in_reply_to);

inline constexpr std::size_t kMaxReferences = 50;

// The References of a reply: the msg-ids of the parent's References text, each once, then the
// parent's own `parent_id` (a msg-id, or "" when unknown), at most kMaxReferences: the first id
// (the thread's root), the newest ones in their order (an id that repeats stands at its newest
// place), `parent_id` last.
std::vector<std::string> reply_references(std::string_view references, std::string_view parent_id);

// "Mon, 02 Jan 2006 15:04:05 +0000" (UTC).
std::string format_date(std::chrono::system_clock::time_point t);

inline constexpr std::string_view kNoRecipient = "missing destination address, invalid envelope";

// Builds and writes the message. Fails with kNoRecipient when there is neither a To, a Cc nor a
// Bcc. `random` is only asked for a boundary when there are attachments.
Result<Message> build_message(const MessageSpec& spec, std::chrono::system_clock::time_point date,
                              const RandomFill& random);

}  // namespace core::smtp
