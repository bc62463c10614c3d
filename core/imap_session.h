#pragma once
// One authenticated IMAP connection, owned by one operation, and the frame every operation runs
// in: connect, LOGIN, optionally SELECT, the operation's commands, LOGOUT after success (its
// outcome ignored) or a plain drop after a failure. Nothing is kept between operations.
//
// Texts an exchange can give (besides the network layer's, see core/net/connect.h):
//   "Bitte SSL/TLS (Port 993) verwenden — STARTTLS folgt."  the endpoint is not `secure`
//   "No Response: " + text / "Bad Response: " + text        a tagged NO / BAD
//                                      ("no explanation given" when the line has no text)
//   "Connection Lost"                  the server closed while an answer was awaited
//   "Invalid character in input: '\r'" (or '\n')  CR or LF in a quoted argument; nothing sent
//   "Could not append mail to mailbox" APPEND answered without a continuation line
//   "Unable to parse status response", "Encountered unexpected parse response",
//   "Unable to parse data as UTF-8 text"  an answer we cannot read, or one beyond our Limits

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.h"
#include "core/imap_parser.h"
#include "core/net/context.h"
#include "core/net/line_stream.h"
#include "core/result.h"

namespace core::imap {

inline constexpr std::string_view kInsecure = "Bitte SSL/TLS (Port 993) verwenden — STARTTLS folgt.";
inline constexpr std::string_view kAppendRefused = "Could not append mail to mailbox";

// A text as an IMAP quoted string ("a\"b" for a"b). CR or LF is refused.
Result<std::string> quote(std::string_view text);
// A search text as a quoted string that can end neither the string nor the line: every double
// quote becomes a space, CR and LF become spaces, backslashes are escaped.
std::string search_quote(std::string_view text);
// The same text for a literal: double quotes, CR and LF become spaces, nothing is escaped.
std::string search_literal(std::string_view text);

class ImapSession {
public:
    using Handler = std::function<void(Response&)>;

    explicit ImapSession(std::unique_ptr<net::LineStream> io, Limits limits = {});
    ImapSession(ImapSession&&) = default;
    ImapSession& operator=(ImapSession&&) = default;

    // The server's first line, content not examined.
    Status read_greeting();
    // Sends "a<N> <line>" and reads up to its tagged status. Every untagged response of the
    // answer goes to `on_data` (when given) as it arrives; nothing else of it is kept. A tagged
    // NO or BAD is the failure text.
    Result<StatusResponse> command(std::string_view line, const Handler& on_data = {});
    // Sends "a<N> <head> {size}", waits for the server's continuation, then the literal's bytes
    // and CR LF, and reads the answer as command() does. A tagged NO or BAD in place of the
    // continuation is the failure text; the literal is not sent then.
    Result<StatusResponse> command_with_literal(std::string_view head, std::string_view literal,
                                                const Handler& on_data = {});
    // Sends "a<N> <line> {size}", waits for the continuation, sends the message and CR LF.
    Result<StatusResponse> append(std::string_view line, std::string_view message);
    // LOGOUT, its answer read and ignored whatever it is.
    void logout();

    // What the server announced in the LOGIN answer or to CAPABILITY (empty when nothing).
    const std::vector<std::string>& capabilities() const { return caps_; }
    bool has_capability(std::string_view name) const;

private:
    Result<Response> read_response(std::size_t& budget);
    Result<StatusResponse> finish(StatusResponse st);
    Result<StatusResponse> read_answer(const std::string& tag, std::size_t& budget, const Handler& on_data);
    std::string next_tag();

    std::unique_ptr<net::LineStream> io_;
    Limits limits_;
    std::uint32_t counter_ = 0;
    std::vector<std::string> caps_;
};

// How an operation reaches its server: the TLS connection in production, a transcript in tests.
using StreamOpener = std::function<Result<std::unique_ptr<net::LineStream>>()>;

struct ImapPeer {
    StreamOpener open;
    Auth auth;
};

// The production peer: the account's imap endpoint over implicit TLS with net's anchors and
// mail_io_timeout; refuses an endpoint that is not `secure` before any network activity.
// `net` and `account` must outlive the peer.
ImapPeer imap_peer(const Net& net, const Account& account);

// Opens, reads the greeting, logs in. The first command is tagged "a1".
Result<ImapSession> imap_connect(const ImapPeer& peer);
Result<ImapSession> imap_connect(const Net& net, const Account& account);

// The frame: a session of its own, SELECT of `folder` when given, then `body(session)`; LOGOUT
// only when the body succeeded.
template <class F>
auto with_session(const ImapPeer& peer, std::optional<std::string_view> folder, F&& body)
    -> decltype(body(std::declval<ImapSession&>())) {
    ImapSession session = TRY(imap_connect(peer));
    if (folder) {
        std::string line = "SELECT " + TRY(quote(*folder));
        TRY(session.command(line));
    }
    auto result = body(session);
    if (result) session.logout();
    return result;
}

}  // namespace core::imap
