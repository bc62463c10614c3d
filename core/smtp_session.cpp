/*
 * Runs one SMTP submission over a LineStream. smtp_send first rejects line breaks and NUL in the
 * login and envelope, then connects and starts TLS at once for secure servers. Dialogue then goes
 * through greeting, EHLO, STARTTLS when not yet encrypted, AUTH, MAIL, RCPT, DATA and the
 * dot-stuffed body. It ends with QUIT while the stream is still usable, which the sound_ flag
 * tracks across all steps. read_reply reads bounded multi-line replies, and parse_ehlo turns the
 * EHLO reply into capabilities. Every failure becomes "kind: cause", with server text passed
 * through printable.
 */
#include "core/smtp_session.h"

#include <algorithm>

#include "core/base64.h"
#include "core/first_mentions.h"
#include "core/net/connect.h"

namespace core::smtp {
namespace {

// These bounds limit what one reply can make the client read: at most 4096 bytes per line and 512
// lines per reply.
constexpr std::size_t kMaxReplyLine = 4096;
constexpr std::size_t kMaxReplyLines = 512;
// A write is made once the gathered body reaches this size. One append can nearly double it before
// that write.
constexpr std::size_t kWriteChunk = 256 * 1024;

// The greeting names us by address literal only: a host name would tell the server about the
// user's machine.
constexpr std::string_view kEhlo = "EHLO [127.0.0.1]";

// Gives the kind alone when the cause is empty; for example, ("tls error", "x") becomes "tls
// error: x". Dialogue::reply relies on read_reply's texts beginning with "response error".
std::unexpected<std::string> kind(std::string_view kind, std::string_view cause) {
    std::string t(kind);
    if (!cause.empty()) t += ": " + std::string(cause);
    return std::unexpected(std::move(t));
}

// Server texts reach the page; keep them valid UTF-8 without controls (U+FFFD in their place).
std::string printable(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += (c < 0x20 || c == 0x7F) ? std::string_view("\xEF\xBF\xBD") : s.substr(i, 1);
            ++i;
            continue;
        }
        // Continuation bytes, C0 and C1 get length 0 and are replaced. Lead bytes above F4 fail
        // the next check.
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool ok = len > 0 && c <= 0xF4 && i + len <= s.size();
        char32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; ok && k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Rejects overlong 3- and 4-byte forms, code points above U+10FFFF, and surrogates. For
        // example, E0 80 80 decodes to 0, which is below 0x800, so it is replaced.
        if (ok) ok = !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
                     !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out += s.substr(i, len);
            i += len;
        } else {
            // Only one byte is consumed, so the next byte starts a fresh sequence.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string reply_text(const Reply& r) {
    std::string t;
    for (const auto& l : r.lines) {
        if (l.empty()) continue;
        if (!t.empty()) t += ' ';
        t += l;
    }
    return printable(t);
}

// Codes 5xx map to permanent errors and 4xx to transient ones. A 2xx or 3xx of the wrong class
// becomes a response error; for example, 354 where 2xx was due gives "response error: unexpected
// reply 354 ...".
std::unexpected<std::string> refused(const Reply& r) {
    std::string code = std::to_string(r.code);
    if (r.code >= 500) return kind("permanent error (" + code + ")", reply_text(r));
    if (r.code >= 400) return kind("transient error (" + code + ")", reply_text(r));
    return kind("response error", "unexpected reply " + code + (r.lines.empty() ? "" : " " + reply_text(r)));
}

// The view has length 3, so that NUL is searched for too.
bool has_crlf_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// Holds references to the net, stream, login and envelope, so it must not outlive the
// smtp_dialogue call that builds it.
class Dialogue {
public:
    Dialogue(const Net& net, net::LineStream& io, std::string_view host, bool tls_active, const Auth& auth,
             const Envelope& envelope, std::string_view message)
        : net_(net), io_(io), host_(host), tls_(tls_active), auth_(auth), env_(envelope), msg_(message) {}

    Status run() {
        Status st = steps();
        // A server that refused something still gets its QUIT; a broken stream gets nothing more.
        if (sound_) {
            // Errors from QUIT and its reply are ignored; the result is always the steps' own
            // status.
            if (io_.write("QUIT\r\n")) (void)read_reply(io_);
        }
        return st;
    }

private:
    Status steps() {
        Reply greeting = TRY(reply());
        TRY_STATUS(expect(greeting, 2));
        Capabilities caps = TRY(ehlo());
        if (!tls_) {
            // Without TLS and without STARTTLS, the dialogue stops before any login is sent in
            // clear.
            if (!caps.starttls) return kind("internal client error", kNoStartTls);
            TRY_STATUS(expect(TRY(command("STARTTLS")), 2));
            // From here on only what comes through the handshake counts: start_tls drops what
            // was buffered, and the capabilities are asked for again.
            if (Status st = io_.start_tls(net_, host_); !st) {
                // After a failed handshake the stream is unusable, so no QUIT follows.
                sound_ = false;
                return kind("tls error", st.error());
            }
            caps = TRY(ehlo());
        }
        TRY_STATUS(login(caps));
        // Any non-ASCII envelope address requires SMTPUTF8. Any byte at or above 0x80 in the
        // message requires 8BITMIME, and each adds its parameter to MAIL FROM.
        bool utf8_envelope = !is_ascii(env_.from) ||
                             std::any_of(env_.to.begin(), env_.to.end(), [](const auto& a) { return !is_ascii(a); });
        if (utf8_envelope && !caps.smtputf8) return kind("internal client error", kNeedSmtpUtf8);
        bool eight_bit = !is_ascii(msg_);
        if (eight_bit && !caps.eight_bit_mime) return kind("internal client error", kNeed8BitMime);

        std::string mail = "MAIL FROM:<" + env_.from + ">";
        if (eight_bit) mail += " BODY=8BITMIME";
        if (utf8_envelope) mail += " SMTPUTF8";
        TRY_STATUS(expect(TRY(command(mail)), 2));
        // Every recipient must be accepted; the first refusal ends the whole send before DATA.
        for (const auto& rcpt : env_.to) TRY_STATUS(expect(TRY(command("RCPT TO:<" + rcpt + ">")), 2));
        // DATA must be answered with 3xx (354) before the body is sent; the final reply after the
        // closing dot must be 2xx.
        TRY_STATUS(expect(TRY(command("DATA")), 3));
        TRY_STATUS(send_data());
        TRY_STATUS(expect(TRY(reply()), 2));
        return {};
    }

    Result<Capabilities> ehlo() {
        Reply r = TRY(command(kEhlo));
        TRY_STATUS(expect(r, 2));
        return parse_ehlo(r);
    }

    // PLAIN is preferred: NUL, user, NUL, password, base64-encoded in one command. LOGIN expects
    // two 3xx challenges, whose content is not read.
    Status login(const Capabilities& caps) {
        auto offers = [&](std::string_view m) { return std::find(caps.auth.begin(), caps.auth.end(), m) != caps.auth.end(); };
        if (offers("PLAIN")) {
            std::string creds = std::string(1, '\0') + auth_.user + std::string(1, '\0') + auth_.pass;
            return expect(TRY(command("AUTH PLAIN " + base64_encode(creds))), 2);
        }
        if (offers("LOGIN")) {
            TRY_STATUS(expect(TRY(command("AUTH LOGIN")), 3));
            TRY_STATUS(expect(TRY(command(base64_encode(auth_.user))), 3));
            return expect(TRY(command(base64_encode(auth_.pass))), 2);
        }
        return kind("internal client error", kNoAuthMechanism);
    }

    // RFC 5321 section 4.5.2: a line that starts with "." gets one more; the message ends with
    // CR LF "." CR LF.
    Status send_data() {
        std::string out;
        out.reserve(std::min(msg_.size(), kWriteChunk) + 8);
        // The "\n." search finds only dots after a line break, so a leading dot is doubled here.
        if (!msg_.empty() && msg_.front() == '.') out += '.';
        std::size_t i = 0;
        while (i < msg_.size()) {
            // For example, with "a\r\n.b", hit is 2 and end is 3, so "a\r\n" is copied and a dot
            // added; then ".b" follows, giving "a\r\n..b".
            std::size_t hit = msg_.find("\n.", i);
            std::size_t end = hit == std::string_view::npos ? msg_.size() : hit + 1;
            // Write big runs straight from the message, small ones gathered.
            for (std::size_t j = i; j < end;) {
                std::size_t n = std::min(end - j, kWriteChunk);
                out.append(msg_.substr(j, n));
                j += n;
                if (out.size() >= kWriteChunk) {
                    TRY_STATUS(write(out));
                    out.clear();
                }
            }
            if (hit != std::string_view::npos) out += '.';
            i = end;
        }
        // Guarantees CR LF before the closing dot, even when the message lacks a final line end.
        if (!msg_.ends_with("\r\n")) out += "\r\n";
        out += ".\r\n";
        return write(out);
    }

    Status write(std::string_view bytes) {
        if (Status st = io_.write(bytes); !st) {
            sound_ = false;
            return kind("network error", st.error());
        }
        return {};
    }

    Result<Reply> command(std::string_view line) {
        TRY_STATUS(write(std::string(line) + "\r\n"));
        return reply();
    }

    Result<Reply> reply() {
        auto r = read_reply(io_);
        // Malformed or oversized replies leave the stream marked usable, so QUIT is still tried;
        // network failures mark it broken.
        if (!r && !r.error().starts_with("response error")) sound_ = false;
        return r;
    }

    // Positive replies of the expected class pass; anything else is the error of its code.
    Status expect(const Reply& r, int klass) {
        // Compares the hundreds digit; for example, 250 / 100 is 2.
        if (r.code / 100 == klass) return {};
        return refused(r);
    }

    const Net& net_;
    net::LineStream& io_;
    std::string host_;
    bool tls_;
    const Auth& auth_;
    const Envelope& env_;
    std::string_view msg_;
    bool sound_ = true;
};

}  // namespace

// A line "ddd-text" continues the reply, while "ddd text" or a bare "ddd" ends it. Every line must
// carry the same code, with a first digit from 2 to 5. The text after the fourth character is kept
// per line.
Result<Reply> read_reply(net::LineStream& io) {
    Reply r;
    for (std::size_t n = 0;; ++n) {
        // Checked before each read, so at most 512 lines are read.
        if (n == kMaxReplyLines) return kind("response error", "reply has too many lines");
        auto line = io.read_line(kMaxReplyLine);
        if (!line) {
            if (line.error() == net::kLineTooLong) return kind("response error", "reply line too long");
            return kind("network error", line.error());
        }
        const std::string& l = *line;
        bool digits = l.size() >= 3 && std::all_of(l.begin(), l.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
        // "250-SIZE" and "250" pass; "25", "250x" and "150 ok" are rejected.
        if (!digits || l[0] < '2' || l[0] > '5' || (l.size() > 3 && l[3] != ' ' && l[3] != '-'))
            return kind("response error", "invalid reply: " + printable(l.substr(0, 64)));
        int code = std::stoi(l.substr(0, 3));
        if (n > 0 && code != r.code) return kind("response error", "reply codes differ within one reply");
        r.code = code;
        // A line of exactly "250 " gives an empty text.
        r.lines.push_back(l.size() > 4 ? l.substr(4) : std::string());
        if (l.size() == 3 || l[3] == ' ') return r;
    }
}

Capabilities parse_ehlo(const Reply& ehlo) {
    Capabilities caps;
    for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
        std::string line = upper(ehlo.lines[i]);
        std::size_t sp = line.find_first_of(" =");
        std::string keyword = line.substr(0, sp);
        if (keyword == "STARTTLS") caps.starttls = true;
        else if (keyword == "8BITMIME") caps.eight_bit_mime = true;
        else if (keyword == "SMTPUTF8") caps.smtputf8 = true;
        else if (keyword == "AUTH" && sp != std::string::npos) {
            // "AUTH PLAIN LOGIN", and the old "AUTH=PLAIN LOGIN" some servers still send.
            std::size_t pos = sp + 1;
            // For "AUTH=PLAIN LOGIN", sp is at '=' and the tokens are PLAIN and LOGIN. Runs of
            // spaces give empty tokens, which are skipped.
            while (pos < line.size()) {
                std::size_t end = line.find(' ', pos);
                if (end == std::string::npos) end = line.size();
                if (end > pos) caps.auth.push_back(line.substr(pos, end - pos));
                pos = end + 1;
            }
        }
    }
    keep_first_mentions(caps.auth);
    return caps;
}

// tls_active tells the dialogue whether the stream is already encrypted or STARTTLS is still
// needed.
Status smtp_dialogue(const Net& net, net::LineStream& io, std::string_view host, bool tls_active,
                     const Auth& auth, const Envelope& envelope, std::string_view message) {
    return Dialogue(net, io, host, tls_active, auth, envelope, message).run();
}

Status smtp_send(const Net& net, const HostPort& server, const Auth& auth, const Envelope& envelope,
                 std::string_view message) {
    // These checks run before any connection, because CR, LF or NUL would end or split a command
    // line.
    if (has_crlf_nul(auth.user) || has_crlf_nul(auth.pass))
        return kind("internal client error", "Login contains CR, LF or NUL");
    bool bad = has_crlf_nul(envelope.from) ||
               std::any_of(envelope.to.begin(), envelope.to.end(), [](const auto& a) { return has_crlf_nul(a); });
    if (bad) return kind("internal client error", "Envelope address contains CR, LF or NUL");

    auto io = net::connect_plain(net, server.host, server.port, net.smtp_timeout, net.smtp_timeout);
    if (!io) return kind("Connection error", io.error());
    // A secure server gets TLS from the first byte, and the dialogue then skips STARTTLS.
    if (server.secure) {
        if (Status st = (*io)->start_tls(net, server.host); !st) return kind("tls error", st.error());
    }
    return smtp_dialogue(net, **io, server.host, server.secure, auth, envelope, message);
}

}  // namespace core::smtp
