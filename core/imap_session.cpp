/*
 * Drives one IMAP connection over a LineStream. Each command is written under a fresh tag, and its
 * answer is read one framed response at a time: read_response appends every announced literal, and
 * the line after it, to the first line before handing the joined bytes to parse_response.
 * read_answer loops until the status line carrying the command's tag, passing untagged responses
 * to the caller's handler and keeping announced capabilities in caps_. One byte budget per
 * command, starting at Limits::max_answer, is shared by every line and literal of its answer.
 * imap_connect opens the stream, reads the greeting and logs in before any other command can run.
 */
#include "core/imap_session.h"

#include "core/large_buffer.h"
#include "core/net/connect.h"

namespace core::imap {

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// ASCII-only case folding, so capability names compare without regard to case; strings of
// different length never match.
bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// Keeps failure texts readable when a NO or BAD line carries no text of its own.
std::string explained(const std::string& text) { return text.empty() ? "no explanation given" : text; }

// Runs of spaces give no empty words: "IMAP4rev1  IDLE" yields two names.
std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find(' ', i);
        if (j == std::string_view::npos) j = s.size();
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

}  // namespace

// Example: a"b becomes "a\"b". CR or LF cannot appear inside a quoted string, so the text is
// refused and the caller sends nothing.
Result<std::string> quote(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\r') return fail("Invalid character in input: '\\r'");
        if (c == '\n') return fail("Invalid character in input: '\\n'");
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Quotes become spaces rather than being escaped, so a search text can never close the string
// early; a backslash is still doubled because it escapes inside quoted strings.
std::string search_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\r' || c == '\n') c = ' ';
        if (c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A literal is sent as raw bytes, so nothing is escaped here; only quotes, CR and LF are blanked.
std::string search_literal(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '"' || c == '\r' || c == '\n') c = ' ';
    return out;
}

ImapSession::ImapSession(std::unique_ptr<net::LineStream> io, Limits limits)
    : io_(std::move(io)), limits_(limits) {}

// Pre-increment makes the first tag "a1"; tags only need to be unique within this session.
std::string ImapSession::next_tag() { return "a" + std::to_string(++counter_); }

bool ImapSession::has_capability(std::string_view name) const {
    for (const auto& c : caps_)
        if (equals_ci(c, name)) return true;
    return false;
}

Status ImapSession::read_greeting() {
    auto line = io_->read_line(limits_.max_line);
    // A greeting longer than max_line is reported with the parser's text, like any other answer
    // beyond the limits.
    if (!line) return fail(line.error() == net::kLineTooLong ? std::string(kUnparsable) : line.error());
    return {};
}

// One response off the wire: a line, and for each literal it announces the literal's bytes and
// the line that follows, re-joined as they were sent.
Result<Response> ImapSession::read_response(std::size_t& budget) {
    auto read_line = [&]() -> Result<std::string> {
        // Each line may use at most the smaller of max_line and what is left of the answer's
        // budget, and its size is then taken from that budget.
        auto line = io_->read_line(std::min(limits_.max_line, budget));
        if (!line) return fail(line.error() == net::kLineTooLong ? std::string(kUnparsable) : line.error());
        budget -= line->size();
        return line;
    };
    std::string raw = TRY(read_line());
    // Only lines that may carry a literal are scanned, so free text such as "OK {5}" in a status
    // line is not read as an announcement.
    if (may_carry_literal(raw)) {
        // Offset where the newest line starts; only that line is searched for a literal
        // announcement, never the literal bytes already appended.
        std::size_t segment = 0;
        for (;;) {
            auto n = TRY(literal_at_end(std::string_view(raw).substr(segment)));
            if (!n) break;
            // The announced count is checked before anything is reserved or read, so one literal
            // can exceed neither max_literal nor the answer's remaining budget.
            if (*n > limits_.max_literal || *n > budget) return fail(std::string(kUnparsable));
            budget -= *n;
            // With room for the line that follows, which would otherwise regrow a whole message.
            core::reserve_large(raw, raw.size() + 2 + std::min(*n, net::kSizeTakenAtItsWord) + 256);
            raw += "\r\n";
            TRY_STATUS(io_->read_exact_into(raw, *n));
            segment = raw.size();
            // The line after a literal may announce another literal, so the loop keeps going until
            // a line ends without one.
            raw += TRY(read_line());
        }
    }
    // Moving the buffer lets the parser take over its storage for a message body.
    return parse_response(std::move(raw), limits_);
}

// Turns a tagged status into the session's result: NO and BAD become the failure texts, and any
// other outcome is reported as unexpected.
Result<StatusResponse> ImapSession::finish(StatusResponse st) {
    switch (st.outcome) {
    case Outcome::ok: return st;
    case Outcome::no: return fail("No Response: " + explained(st.text));
    case Outcome::bad: return fail("Bad Response: " + explained(st.text));
    default: return fail(std::string(kUnexpected));
    }
}

Result<StatusResponse> ImapSession::read_answer(const std::string& tag, std::size_t& budget, const Handler& on_data) {
    for (;;) {
        Response r = TRY(read_response(budget));
        // Only a tagged status ends the answer; a tag other than the command's is unexpected,
        // since one command is in flight at a time.
        if (auto* st = std::get_if<StatusResponse>(&r); st && !st->tag.empty()) {
            if (st->tag != tag) return fail(std::string(kUnexpected));
            // A CAPABILITY code in the OK replaces the known capabilities; "CAPABILITY " is 11
            // characters, so the size check requires at least one name after it.
            if (st->outcome == Outcome::ok && st->code.size() > 11 && equals_ci(st->code.substr(0, 11), "CAPABILITY "))
                caps_ = split_words(std::string_view(st->code).substr(11));
            return finish(std::move(*st));
        }
        // A continuation request is only expected while a literal is waiting to be sent, never in
        // a plain command's answer.
        if (std::holds_alternative<Continuation>(r)) return fail(std::string(kUnexpected));
        if (auto* caps = std::get_if<CapabilityData>(&r)) caps_ = caps->names;
        // An untagged BYE is passed over: the close that follows ends the answer as "Connection Lost".
        if (on_data) on_data(r);
    }
}

Result<StatusResponse> ImapSession::command(std::string_view line, const Handler& on_data) {
    const std::string tag = next_tag();
    std::string wire = tag;
    wire += ' ';
    wire += line;
    wire += "\r\n";
    TRY_STATUS(io_->write(wire));
    // Each command starts with a fresh budget, which read_answer spends across every response of
    // the answer.
    std::size_t budget = limits_.max_answer;
    return read_answer(tag, budget, on_data);
}

Result<StatusResponse> ImapSession::command_with_literal(std::string_view head, std::string_view literal,
                                                         const Handler& on_data) {
    const std::string tag = next_tag();
    TRY_STATUS(io_->write(tag + " " + std::string(head) + " {" + std::to_string(literal.size()) + "}\r\n"));
    std::size_t budget = limits_.max_answer;
    for (;;) {
        Response r = TRY(read_response(budget));
        // The server is ready for the literal; untagged data received before this point has
        // already gone to the handler.
        if (std::holds_alternative<Continuation>(r)) break;
        if (auto* st = std::get_if<StatusResponse>(&r); st && !st->tag.empty()) {
            if (st->tag != tag) return fail(std::string(kUnexpected));
            // The literal has not been sent yet, so a tagged OK here cannot be the command's real
            // answer.
            if (st->outcome == Outcome::ok) return fail(std::string(kUnexpected));  // OK before the literal was sent
            return finish(std::move(*st));
        }
        if (on_data) on_data(r);
    }
    // The remaining budget carries over, so responses before and after the literal share one
    // limit.
    TRY_STATUS(io_->write(std::string(literal) + "\r\n"));
    return read_answer(tag, budget, on_data);
}

Result<StatusResponse> ImapSession::append(std::string_view line, std::string_view message) {
    const std::string tag = next_tag();
    std::string wire = tag + " " + std::string(line) + " {" + std::to_string(message.size()) + "}\r\n";
    TRY_STATUS(io_->write(wire));
    std::size_t budget = limits_.max_answer;
    for (;;) {
        Response r = TRY(read_response(budget));
        if (std::holds_alternative<Continuation>(r)) break;
        if (auto* st = std::get_if<StatusResponse>(&r); st && !st->tag.empty()) {
            if (st->tag != tag) return fail(std::string(kUnexpected));
            // Any tagged status in place of the continuation, OK included, refuses the append, and
            // untagged responses here are dropped with no handler.
            return fail(std::string(kAppendRefused));
        }
    }
    // The message and its CR LF are written as two separate writes, so the message is never copied
    // into a larger buffer.
    TRY_STATUS(io_->write(message));
    TRY_STATUS(io_->write("\r\n"));
    for (;;) {
        Response r = TRY(read_response(budget));
        if (auto* st = std::get_if<StatusResponse>(&r); st && !st->tag.empty()) {
            if (st->tag != tag) return fail(std::string(kUnexpected));
            return finish(std::move(*st));
        }
        // A second continuation after the message was sent is unexpected.
        if (std::holds_alternative<Continuation>(r)) return fail(std::string(kUnexpected));
    }
}

void ImapSession::logout() {
    // The answer is read but never judged: the operation already succeeded, and some servers
    // close after BYE without a tagged OK.
    const std::string tag = next_tag();
    if (!io_->write(tag + " LOGOUT\r\n")) return;
    std::size_t budget = limits_.max_answer;
    for (;;) {
        auto r = read_response(budget);
        if (!r) return;
        // Stops at the first tagged status or on the first read error, such as the server closing
        // after BYE.
        if (auto* st = std::get_if<StatusResponse>(&*r); st && !st->tag.empty()) return;
    }
}

ImapPeer imap_peer(const Net& net, const Account& account) {
    ImapPeer peer;
    peer.auth = account.auth;
    const HostPort* ep = &account.imap;
    // The lambda holds a reference to net and a pointer into account, which is why both must
    // outlive the peer. The secure check happens before any connection is attempted.
    peer.open = [&net, ep]() -> Result<std::unique_ptr<net::LineStream>> {
        if (!ep->secure) return fail(std::string(kInsecure));
        return net::connect_tls(net, ep->host, ep->port, net.mail_io_timeout);
    };
    return peer;
}

Result<ImapSession> imap_connect(const ImapPeer& peer) {
    // The session uses default Limits.
    ImapSession session(TRY(peer.open()));
    TRY_STATUS(session.read_greeting());
    // Quoting fails before anything is sent when the user or password holds CR or LF.
    std::string line = "LOGIN " + TRY(quote(peer.auth.user)) + " " + TRY(quote(peer.auth.pass));
    // A tagged NO or BAD to LOGIN fails the connect; a CAPABILITY code in its OK fills caps_.
    TRY(session.command(line));
    return session;
}

Result<ImapSession> imap_connect(const Net& net, const Account& account) {
    return imap_connect(imap_peer(net, account));
}

}  // namespace core::imap
