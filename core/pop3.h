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

// (UID, raw message bytes with CR LF line endings), in the server's listing order.
using Download = std::vector<std::pair<std::string, std::string>>;
// Called for each new message once it has arrived whole and before its DELE (without DELE the
// next RETR is already on its way); a failure stops the download with QUIT, the message is not
// deleted and the error is the download's.
using MessageSink = std::function<Status(const std::string& uid, std::string&& raw)>;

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
// UIDL, then RETR (and DELE when `delete_after`) of every listed UID not in `stored`, then QUIT.
Result<Download> pop3_download(const Net& net, const Account& account, const std::set<std::string>& stored,
                               bool delete_after);
// Downloads new messages into the account's store below store_dir, holding one at a time: each
// message is sealed and indexed before its DELE goes out, so a failed store leaves it on the
// server. A message deleted here is not fetched again; its UID is kept until a listing of the
// server no longer has it, whatever a DELE or QUIT answered. Without leave on server, every
// listed UID deleted here, or stored here with a file that reads back, is deleted at the server
// unfetched, at every sync until the server drops it; a stored message whose file is missing or
// does not open is fetched again into its own row. With leave on server nothing is deleted there.
// Messages stored before a failure stay stored. Returns the number of messages handed to the
// store (those it already knew included).
Result<std::uint64_t> pop3_sync(const Net& net, const Account& account, const StoreKey& key,
                                const std::filesystem::path& store_dir);

// The same on a connection already logged in; each ends with QUIT.
Result<Pop3TestResult> pop3_test_session(Pop3Connection& conn);
// Decided once the whole UIDL listing is in: the listed UIDs not to fetch, and those to delete at
// the server without fetching them (only when deleting after download).
struct ListingPlan {
    std::set<std::string> skip;
    std::set<std::string> remove;
};
using PlanListing = std::function<ListingPlan(const std::vector<std::string>& listed)>;
// UIDL, then DELE of the listed UIDs the plan removes, then RETR (and DELE when `delete_after`)
// of every other listed UID it does not skip, then QUIT. A DELE's answer is not judged.
Status pop3_download_planned(Pop3Connection& conn, const PlanListing& plan, bool delete_after,
                             const MessageSink& sink);
// The same with `stored` neither fetched nor deleted.
Status pop3_download_session(Pop3Connection& conn, const std::set<std::string>& stored, bool delete_after,
                             const MessageSink& sink);
Result<std::uint64_t> pop3_sync_session(Pop3Connection& conn, const Account& account, const StoreKey& key,
                                        const std::filesystem::path& store_dir);

}  // namespace core::pop3
