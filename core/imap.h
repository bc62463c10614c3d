#pragma once
// The message operations on one IMAP folder. Each opens a session of its own (core/imap_session.h),
// works on UIDs only, and closes the session before it returns; nothing is cached or retried.
// Every operation takes the network context first, then the account; an overload taking an
// ImapPeer lets tests drive the same code over transcripts.
//
// Texts of our own: "Ungültiges Schlagwort", "Nachricht nicht gefunden", "Kein Nachrichtentext";
// everything else is the session's or the network layer's text, unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.h"
#include "core/imap_session.h"
#include "core/net/context.h"
#include "core/render.h"
#include "core/result.h"

namespace core::imap {

inline constexpr std::string_view kBadKeyword = "Ungültiges Schlagwort";
inline constexpr std::string_view kNoSuchMessage = "Nachricht nicht gefunden";
inline constexpr std::string_view kNoBody = "Kein Nachrichtentext";

// One row of a message list, from one FETCH item of UID, FLAGS and ENVELOPE; a sender the envelope
// may read otherwise than the header is read from its From header.
struct MessageSummary {
    std::uint32_t uid = 0;
    std::string from;        // display name of the first From address, else from_email
    std::string from_email;  // mailbox@host of that address (mailbox alone without host)
    std::string subject;     // as sent (encoded words left alone), invalid UTF-8 replaced
    std::string date;        // the envelope's date text as sent
    bool seen = false;
    bool answered = false;
    bool flagged = false;
    std::vector<std::string> keywords;  // every flag but the system flags, in server order
    bool operator==(const MessageSummary&) const = default;
};

struct ImapTestResult {
    bool ok = true;
    std::vector<std::string> capabilities;  // "Imap4rev1", "Auth(\"PLAIN\")", "Atom(\"IDLE\")", ...
    bool operator==(const ImapTestResult&) const = default;
};

// ---- helpers (pure) ----

// The last `limit` of an ascending UID list, newest first.
std::vector<std::uint32_t> newest_uids(const std::vector<std::uint32_t>& ascending, std::size_t limit);
// "100,99,98"
std::string uids_to_strings(const std::vector<std::uint32_t>& uids);
MessageSummary envelope_to_summary(const FetchData& item);
// Each item in answer order.
std::vector<MessageSummary> summaries_from_fetches(const std::vector<FetchData>& items);
std::vector<std::string> custom_flag_names(const std::vector<std::string>& flags);
std::vector<std::string> capability_names(const std::vector<std::string>& announced);
// Keeps Unicode letters and numbers, "-" and "_"; drops everything else.
std::string sanitize_keyword(std::string_view label);

// ---- operations ----

Result<std::vector<MessageSummary>> imap_list_messages(const ImapPeer& peer, std::string_view folder, std::size_t limit);
// UID SEARCH TEXT as a quoted string; a text with any 8-bit byte goes as
// "UID SEARCH CHARSET UTF-8 TEXT {n}" with the text as a literal.
Result<std::vector<MessageSummary>> imap_search(const ImapPeer& peer, std::string_view folder, std::string_view text,
                                                std::size_t limit);
Result<std::uint32_t> imap_unseen_count(const ImapPeer& peer, std::string_view folder);
// Opening marks the message \Seen on the server (BODY[] without PEEK).
Result<render::RenderedMessage> imap_get_message(const ImapPeer& peer, const Account& account, std::string_view folder,
                                                 std::uint32_t uid);
// The message's bytes; \Seen is left as it is.
Result<std::string> imap_raw_message(const ImapPeer& peer, std::string_view folder, std::uint32_t uid);
Status imap_set_seen(const ImapPeer& peer, std::string_view folder, std::uint32_t uid, bool seen);
Status imap_set_flagged(const ImapPeer& peer, std::string_view folder, std::uint32_t uid, bool flagged);
Status imap_set_keyword(const ImapPeer& peer, std::string_view folder, std::uint32_t uid, std::string_view label, bool on);
// No copy-and-delete fallback: a server without MOVE answers with its error.
Status imap_move(const ImapPeer& peer, std::string_view folder, std::uint32_t uid, std::string_view target);
// Removes this message only: UID EXPUNGE when the server has UIDPLUS, plain EXPUNGE otherwise.
Status imap_delete(const ImapPeer& peer, std::string_view folder, std::uint32_t uid);
Result<ImapTestResult> imap_test(const ImapPeer& peer);

Result<std::vector<MessageSummary>> imap_list_messages(const Net& net, const Account& account, std::string_view folder,
                                                       std::size_t limit);
Result<std::vector<MessageSummary>> imap_search(const Net& net, const Account& account, std::string_view folder,
                                                std::string_view text, std::size_t limit);
Result<std::uint32_t> imap_unseen_count(const Net& net, const Account& account, std::string_view folder);
Result<render::RenderedMessage> imap_get_message(const Net& net, const Account& account, std::string_view folder,
                                                 std::uint32_t uid);
Result<std::string> imap_raw_message(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid);
Status imap_set_seen(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid, bool seen);
Status imap_set_flagged(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid,
                        bool flagged);
Status imap_set_keyword(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid,
                        std::string_view label, bool on);
Status imap_move(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid,
                 std::string_view target);
Status imap_delete(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid);
Result<ImapTestResult> imap_test(const Net& net, const Account& account);

}  // namespace core::imap
