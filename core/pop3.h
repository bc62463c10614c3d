#pragma once
// Our own POP3 client (RFC 1939) over TLS: the account test and the sync into the local store.
// It speaks USER, PASS, STAT, UIDL, RETR, DELE and QUIT, one command per line, and judges a reply
// only by whether it begins with "+OK". Every operation opens its own connection, ends it with
// QUIT and closes it on every path; reads and writes give up after net.mail_io_timeout.
//
// Threads: every operation runs on the calling thread with its own connection and holds no lock
// across the network; the store serialises its own index updates per account.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/accounts.h"
#include "core/net/context.h"
#include "core/net/line_stream.h"
#include "core/result.h"

namespace core::pop3 {

inline constexpr std::string_view kNotSecure = "POP3 bitte über TLS (Port 995) verwenden.";
inline constexpr std::string_view kConnectionClosed = "POP3-Verbindung unerwartet geschlossen";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kBadLoginChar = "Benutzername oder Passwort enthält ein unzulässiges Zeichen";

// Longest status or UIDL line we accept, and longest line inside a message.
inline constexpr std::size_t kMaxReplyLine = 64 * 1024;
inline constexpr std::size_t kMaxMessageLine = 64 * 1024 * 1024;

// One logged-in connection, owned by one operation; dropping it closes the socket.
struct Pop3Connection {
    std::unique_ptr<net::LineStream> stream;
};

struct Pop3TestResult {
    bool ok = true;
    std::uint32_t count = 0;  // messages the server reports in STAT
    bool operator==(const Pop3TestResult&) const = default;
};

// From, subject and date of a message as the store keeps them ("" for what is missing).
struct MessageHead {
    std::string from;
    std::string subject;
    std::string date;
    bool operator==(const MessageHead&) const = default;
};
MessageHead read_message_head(std::string_view raw);

// ---- the dialogue ----

// Connects to the account's POP3 server over TLS and logs in. Refuses a non-secure setting with
// kNotSecure and CR, LF or NUL in user or password with kBadLoginChar, both before connecting.
// Without a `pop3` record the IMAP host is used on port 995.
Result<Pop3Connection> pop3_connect(const Net& net, const Account& account);
// Greeting, USER and PASS on a stream already open (the part of pop3_connect after the handshake).
Result<Pop3Connection> pop3_login(std::unique_ptr<net::LineStream> stream, const Auth& auth);

// One reply line without its line ending; must be UTF-8. kConnectionClosed when the peer is gone.
Result<std::string> pop3_read_line(Pop3Connection& conn);
// The command and CR LF, flushed. The command is sent as it is.
Status pop3_send_command(Pop3Connection& conn, std::string_view command);
// Passes a line of more than two bytes that begins with "+OK"; else "POP3: <trimmed line>".
Status pop3_check_ok(std::string_view line);

// ---- operations ----

Result<Pop3TestResult> pop3_test(const Net& net, const Account& account);

// The sync rests on one rule: a message leaves the server only when a whole copy of exactly that
// message is stored here, or the user deleted exactly that message here. A unique id is checked,
// never trusted: servers hand out old UIDLs again (a re-created mailbox), list one twice, and an
// edited account may name another mailbox under the same store.
//
// Downloads new messages into the account's store below store_dir, holding one at a time. Every
// sync reads STAT, UIDL and LIST. Without leave on server every listed message is fetched (RETR),
// compared with what is kept here (byte-equal to a stored copy of that UID, or to the digest of
// one deleted here), stored when it is not that, and deleted at the server (DELE, only after it
// is sealed and indexed) when a whole copy of exactly it is kept: a copy shorter than the server
// announced stays on the server and is fetched once more next time (two byte-equal copies are
// whole). With leave on server nothing is deleted there, and a listed message is fetched unless
// its UID and LIST size name a copy of this mailbox that is whole and whose file is here, or one
// deleted here; while the index says some files may not read back (a re-seal that did not
// finish), every copy is opened instead, and the mark goes once such a sync is done. Deleted
// copies are forgotten only after a listing as long as STAT counts no longer has them. Messages
// stored before a failure stay stored. Returns the number of messages stored.
Result<std::uint64_t> pop3_sync(const Net& net, const Account& account, const StoreKey& key,
                                const std::filesystem::path& store_dir);

// The same on a connection already logged in; each ends with QUIT.
Result<Pop3TestResult> pop3_test_session(Pop3Connection& conn);
Result<std::uint64_t> pop3_sync_session(Pop3Connection& conn, const Account& account, const StoreKey& key,
                                        const std::filesystem::path& store_dir);

// The mailbox an account's store is synced with: host, port and user.
std::string mailbox_identity(const Account& account);

// One entry of the server's listing: message number, UIDL id, LIST size (when LIST gave one).
struct Listed {
    std::uint32_t number = 0;
    std::string uid;
    std::optional<std::uint64_t> size;
    bool operator==(const Listed&) const = default;
};
struct Listing {
    std::vector<Listed> entries;
    bool whole = false;  // as many entries as STAT counts
};
// Decided once the whole listing is in, apart from the dialogue: the entries to fetch (positions
// in the listing), and the LIST sizes learnt for copies kept by an older index without one.
struct ListingPlan {
    std::vector<std::size_t> fetch;
    std::vector<std::pair<std::string, std::uint64_t>> sizes;  // (UID, size) of a UID listed once
    bool forgets = true;  // a deleted copy may be one the listing no longer has
    std::string recheck{};  // the index's recheck mark this plan opened every copy for
};
ListingPlan plan_listing(const StoreKey& key, const std::filesystem::path& dir, std::string_view mailbox,
                         const Listing& listing, bool leave_on_server);

}  // namespace core::pop3
