#pragma once
// The SMTP submission dialogue (RFC 5321, 3207, 4954) on our own stream: greeting, EHLO,
// STARTTLS or implicit TLS, AUTH PLAIN or LOGIN, MAIL/RCPT/DATA with dot-stuffing, QUIT.
//
// Every error text is a kind, then ": " and the cause:
//   "Connection error: …"       the TCP connect failed (the net layer's text)
//   "tls error: …"              the TLS handshake failed (certificate, stall, protocol)
//   "network error: …"          a read or write failed later, a time-out included
//   "response error: …"         the server's reply is not SMTP
//   "internal client error: …"  we refuse to go on, e.g. "STARTTLS is not supported on this server"
//   "transient error (4xx): …"  the server's reply text after a 4xx code
//   "permanent error (5xx): …"  the same for 5xx

#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.h"
#include "core/mime_builder.h"
#include "core/net/context.h"
#include "core/net/line_stream.h"
#include "core/result.h"

namespace core::smtp {

inline constexpr std::string_view kNoStartTls = "STARTTLS is not supported on this server";
inline constexpr std::string_view kNoAuthMechanism = "No compatible authentication mechanism was found";
inline constexpr std::string_view kNeedSmtpUtf8 =
    "Envelope contains non-ascii chars but server does not support SMTPUTF8";
inline constexpr std::string_view kNeed8BitMime =
    "Message contains non-ascii chars but server does not support 8BITMIME";

struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // the text after each "ddd-" / "ddd " prefix
};

// One reply, all its lines; at most 512 lines of 4096 bytes.
Result<Reply> read_reply(net::LineStream& io);

// The EHLO keywords we act on (RFC 5321 section 4.1.1.1; the first line is the greeting).
struct Capabilities {
    bool starttls = false;
    bool eight_bit_mime = false;
    bool smtputf8 = false;
    std::vector<std::string> auth;  // mechanisms, upper case, as announced
};
Capabilities parse_ehlo(const Reply& ehlo);

// The whole dialogue on a stream that is connected and has read nothing yet. With `tls_active`
// the stream is already encrypted; otherwise STARTTLS is required and everything the server said
// before the handshake is forgotten. QUIT ends every dialogue whose connection is still sound.
Status smtp_dialogue(const Net& net, net::LineStream& io, std::string_view host, bool tls_active,
                     const Auth& auth, const Envelope& envelope, std::string_view message);

// Connects to `server` (implicit TLS when `secure`, else plain TCP and STARTTLS), with
// net.smtp_timeout for connecting and for each read and write, and runs the dialogue. The login,
// the envelope and the host are checked for CR, LF and NUL before anything is sent.
Status smtp_send(const Net& net, const HostPort& server, const Auth& auth, const Envelope& envelope,
                 std::string_view message);

}  // namespace core::smtp
