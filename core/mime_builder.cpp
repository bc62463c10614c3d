#include "core/mime_builder.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/address_syntax.h"
#include "core/ascii.h"
#include "core/mime_encode.h"

namespace core::smtp {
namespace {

constexpr std::size_t kFoldAt = 78;
// Longest text between "<" and ">" taken as a msg-id; keeps an id well inside a header line.
constexpr std::size_t kMaxIdInner = 250;
constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The places of a header text where RFC 5322 lets a fold stand: its blanks (a written fold
// "CR LF SP" counts as one), in a structured header only outside quoted strings and angle
// brackets. Calls f with each piece between them; runs of blanks give empty pieces.
template <class F>
void for_each_foldable_piece(std::string_view text, bool structured, F f) {
    std::size_t from = 0;
    AddressScanner scan(text, {.structured = structured, .comments = false, .domain_literals = false});
    while (scan.next()) {
        if (scan.kind() != AddressToken::Text || scan.in_angle()) continue;
        const std::size_t i = scan.pos();
        const char c = scan.byte();
        if (c == ' ') {
            f(text.substr(from, i - from));
            from = i + 1;
        } else if (c == '\r' && text.compare(i, 3, "\r\n ") == 0) {
            f(text.substr(from, i - from));
            from = i + 3;
            scan.skip_to(from);
        }
    }
    f(text.substr(from));
}

// One header line, folded before a piece that would pass 78 columns. A piece too long for any
// line stands on a line of its own; nothing inside a piece is ever split.
class FoldedHeader {
public:
    explicit FoldedHeader(std::string_view name) : out_(std::string(name) + ":"), line_(out_.size()) {}

    void add(std::string_view piece) {
        if (placed_ && !piece.empty() && line_ + 1 + piece.size() > kFoldAt) {
            out_ += "\r\n ";
            line_ = 1;
        } else {
            out_ += ' ';
            ++line_;
        }
        out_ += piece;
        line_ += piece.size();
        placed_ = true;
    }
    // Every foldable piece of `text` (see for_each_foldable_piece).
    void add_text(std::string_view text, bool structured) {
        for_each_foldable_piece(text, structured, [&](std::string_view piece) { add(piece); });
    }
    std::string done() && { return std::move(out_) + "\r\n"; }

private:
    std::string out_;
    std::size_t line_;
    bool placed_ = false;  // the current line holds a piece: a fold before the next one is worth it
};

std::string mailbox_text(const Mailbox& m) {
    if (m.name.empty()) return m.address;
    return header_phrase(m.name) + " <" + m.address + ">";
}

// "Name: a, b, c", folded wherever a line would pass 78 columns: between the entries, between
// the words of a name and before an "<address>".
std::string address_header(std::string_view name, const std::vector<const Mailbox*>& list) {
    FoldedHeader h(name);
    for (std::size_t i = 0; i < list.size(); ++i)
        h.add_text(mailbox_text(*list[i]) + (i + 1 < list.size() ? "," : ""), true);
    return std::move(h).done();
}

// Unstructured text: folded before blanks when plain, encoded words otherwise.
std::string text_header(std::string_view name, std::string_view text) {
    if (text.empty()) return std::string(name) + ": \r\n";
    FoldedHeader h(name);
    h.add_text(is_plain_header_text(text) ? std::string(text) : encoded_words(text), false);
    return std::move(h).done();
}

// "Name: <a> <b>" folded between the ids.
std::string id_header(std::string_view name, const std::vector<std::string>& ids) {
    FoldedHeader h(name);
    for (const std::string& id : ids) h.add(id);
    return std::move(h).done();
}

// dot-atom-text of RFC 5322, ASCII only (a msg-id carries no UTF-8): its length at the start of s.
std::size_t dot_atom_length(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_atext(static_cast<unsigned char>(s[i]))) {
        while (i < s.size() && is_atext(static_cast<unsigned char>(s[i]))) ++i;
        if (i + 1 < s.size() && s[i] == '.' && is_atext(static_cast<unsigned char>(s[i + 1]))) ++i;
    }
    return i;
}

// no-fold-quote (id-left) or no-fold-literal (id-right) of RFC 5322 3.6.4 at the start of s, with
// `open` and `close` its delimiters: its length, or 0.
std::size_t delimited_length(std::string_view s, char open, char close) {
    if (s.empty() || s[0] != open) return 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == static_cast<unsigned char>(close)) return i + 1;
        if (open == '"' && c == '\\') {  // quoted-pair: "\" (VCHAR / WSP)
            if (i + 1 >= s.size()) return 0;
            unsigned char e = static_cast<unsigned char>(s[i + 1]);
            if (!((e >= 0x21 && e <= 0x7E) || e == ' ' || e == '\t')) return 0;
            ++i;
            continue;
        }
        // qtext and dtext: printable ASCII but the delimiters and "\".
        if (c < 0x21 || c > 0x7E || c == '\\' || c == static_cast<unsigned char>(open)) return 0;
    }
    return 0;
}

// msg-id of RFC 5322 3.6.4 at the start of s: "<" id-left "@" id-right ">", id-left dot-atom-text
// or a quoted string, id-right dot-atom-text or a domain literal. Its length, or 0. Nothing else
// passes: a reader takes "(" for a comment and "@" for the split, so "<a(b@c>" or "<a@b@c>" in
// References would misthread the reply or swallow the ids after it.
std::size_t msg_id_length(std::string_view s) {
    if (s.empty() || s[0] != '<') return 0;
    s = s.substr(0, kMaxIdInner + 2);
    std::size_t i = 1;
    std::size_t left = dot_atom_length(s.substr(i));
    if (left == 0) left = delimited_length(s.substr(i), '"', '"');
    if (left == 0) return 0;
    i += left;
    if (i >= s.size() || s[i] != '@') return 0;
    ++i;
    std::size_t right = dot_atom_length(s.substr(i));
    if (right == 0) right = delimited_length(s.substr(i), '[', ']');
    if (right == 0) return 0;
    i += right;
    if (i >= s.size() || s[i] != '>') return 0;
    return i + 1;
}

// A msg-id is taken only as a span "<" … ">" with neither bracket inside (readers split ids at
// them): so the ids of a text are the same whether it is read from its start or from its end.
bool is_msg_id(std::string_view span) { return msg_id_length(span) == span.size(); }

// Calls f(id, offset) with each msg-id of `text` in order until f answers false; anything else is
// passed over.
template <class F>
void for_each_message_id(std::string_view text, F f) {
    std::size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        std::size_t next = text.find_first_of("<>", pos + 1);
        if (next == std::string_view::npos) return;
        if (text[next] == '<') {
            pos = next;
            continue;
        }
        std::string_view span = text.substr(pos, next + 1 - pos);
        if (is_msg_id(span) && !f(span, pos)) return;
        pos = next + 1;
    }
}

// The same from the text's end: the newest id first.
template <class F>
void for_each_message_id_from_end(std::string_view text, F f) {
    std::size_t end = text.size();  // what is left to read: text[0, end)
    while (end > 1) {
        std::size_t gt = text.rfind('>', end - 1);
        if (gt == std::string_view::npos || gt == 0) return;
        std::size_t prev = text.find_last_of("<>", gt - 1);
        if (prev == std::string_view::npos) return;
        end = prev;
        if (text[prev] == '>') {
            end = prev + 1;
            continue;
        }
        std::string_view span = text.substr(prev, gt + 1 - prev);
        if (is_msg_id(span) && !f(span, prev)) return;
    }
}

std::string make_boundary(const RandomFill& random) {
    std::string b;
    std::uint8_t buf[64];
    while (b.size() < 40) {
        random(std::span<std::uint8_t>(buf, sizeof buf));
        for (std::uint8_t v : buf) {
            // 248 = 4 * 62: drop the rest so that every character is equally likely.
            if (v < 248 && b.size() < 40) b += kAlnum[v % 62];
        }
    }
    return b;
}

std::string_view as_chars(const Bytes& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// Header lines and encoded body of one text part or attachment, appended to `out`.
void append_body(std::string& out, std::string_view content, bool is_text) {
    TransferEncoding enc = choose_encoding(content, is_text);
    out += "Content-Transfer-Encoding: ";
    out += encoding_name(enc);
    out += "\r\n\r\n";
    std::string normalised;
    if (is_text) {
        normalised = crlf_line_ends(content);
        content = normalised;
    }
    switch (enc) {
        case TransferEncoding::seven_bit: out += content; break;
        case TransferEncoding::quoted_printable: append_quoted_printable(out, content); break;
        case TransferEncoding::base64: append_base64_lines(out, content); break;
    }
}

void append_text_part(std::string& out, std::string_view text) {
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    append_body(out, text, true);
}

void append_attachment(std::string& out, const OutgoingAttachment& a) {
    std::string disposition = "Content-Disposition: attachment";
    std::size_t line = disposition.size();
    disposition += header_parameter("filename", a.name, line);
    out += disposition + "\r\n";
    std::string type = canonical_content_type(a.contentType);
    FoldedHeader content_type("Content-Type");
    content_type.add_text(type.empty() ? std::string("application/octet-stream") : type, true);
    out += std::move(content_type).done();
    append_body(out, as_chars(a.data), false);
}

}  // namespace

void crypto_random(std::span<std::uint8_t> out) {
    // Without randomness a boundary could be guessed and forged by content; never go on silently.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::string new_message_id(std::string_view address, const RandomFill& random) {
    std::uint8_t bytes[18];
    random(std::span<std::uint8_t>(bytes, sizeof bytes));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string left;
    for (std::uint8_t b : bytes) {
        left += kHex[b >> 4];
        left += kHex[b & 15];
    }
    std::size_t at = address.rfind('@');
    std::string_view domain = at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
    // A domain that no msg-id may carry (non-ASCII) gives way to a neutral one.
    bool usable = !domain.empty();
    for (unsigned char c : domain)
        if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>') usable = false;
    return "<" + left + "@" + (usable ? std::string(domain) : std::string("tavimo.invalid")) + ">";
}

std::string first_message_id(std::string_view text) {
    std::string_view id;
    for_each_message_id(text, [&](std::string_view found, std::size_t) {
        id = found;
        return false;
    });
    return std::string(id);
}

std::string parent_thread(std::string_view references, std::string_view in_reply_to) {
    if (!first_message_id(references).empty()) return std::string(references);
    std::string_view only;
    std::size_t count = 0;
    for_each_message_id(in_reply_to, [&](std::string_view id, std::size_t) {
        only = id;
        return ++count < 2;
    });
    return count == 1 ? std::string(only) : std::string(references);
}

std::vector<std::string> reply_references(std::string_view references, std::string_view parent_id) {
    // RFC 5322 3.6.4 lets a reply trim the thread; the root and the newest ids keep it threaded.
    // The root is read from the start, the newest from the end, duplicates looked for among the
    // few kept: a long thread costs no more than its first and last ids.
    std::string_view root;
    std::size_t root_at = 0;
    for_each_message_id(references, [&](std::string_view id, std::size_t at) {
        if (id == parent_id) return true;
        root = id;
        root_at = at;
        return false;
    });
    const std::size_t room = kMaxReferences - 1 - (parent_id.empty() ? 0 : 1);
    std::vector<std::string_view> newest;  // newest first
    if (!root.empty()) {
        for_each_message_id_from_end(references, [&](std::string_view id, std::size_t at) {
            if (at <= root_at) return false;
            if (id != root && id != parent_id && std::find(newest.begin(), newest.end(), id) == newest.end())
                newest.push_back(id);
            return newest.size() < room;
        });
    }
    std::vector<std::string> out;
    if (!root.empty()) out.emplace_back(root);
    for (auto it = newest.rbegin(); it != newest.rend(); ++it) out.emplace_back(*it);
    if (!parent_id.empty()) out.emplace_back(parent_id);
    return out;
}

std::string format_date(std::chrono::system_clock::time_point t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    return std::string(kDays[tm.tm_wday]) + ", " + two(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " +
           std::to_string(tm.tm_year + 1900) + " " + two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" +
           two(tm.tm_sec) + " +0000";
}

Result<Message> build_message(const MessageSpec& spec, std::chrono::system_clock::time_point date,
                              const RandomFill& random) {
    Message m;
    m.envelope.from = spec.from.address;
    for (const Mailbox& t : spec.to) m.envelope.to.push_back(t.address);
    for (const Mailbox& c : spec.cc) m.envelope.to.push_back(c.address);
    for (const Mailbox& b : spec.bcc) m.envelope.to.push_back(b.address);
    if (m.envelope.to.empty()) return fail(std::string(kNoRecipient));

    std::size_t size = spec.text.size() * 3 / 2 + 1024;
    for (const auto& a : spec.attachments) size += a.data.size() / 3 * 4 + a.data.size() / 28 + 512;
    std::string& out = m.formatted;
    out.reserve(size);

    auto list_header = [&](std::string_view name, const std::vector<Mailbox>& list) {
        if (list.empty()) return;
        std::vector<const Mailbox*> refs;
        for (const Mailbox& x : list) refs.push_back(&x);
        out += address_header(name, refs);
    };
    out += address_header("From", {&spec.from});
    list_header("To", spec.to);
    list_header("Cc", spec.cc);
    if (spec.bcc_header) list_header("Bcc", spec.bcc);
    out += text_header("Subject", spec.subject);
    out += "Date: " + format_date(date) + "\r\n";
    if (!spec.message_id.empty()) out += "Message-ID: " + spec.message_id + "\r\n";
    if (!spec.in_reply_to.empty()) out += id_header("In-Reply-To", spec.in_reply_to);
    if (!spec.references.empty()) out += id_header("References", spec.references);
    out += "MIME-Version: 1.0\r\n";

    if (spec.attachments.empty()) {
        append_text_part(out, spec.text);
        return m;
    }
    const std::string boundary = make_boundary(random);
    out += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n";
    append_text_part(out, spec.text);
    for (const auto& a : spec.attachments) {
        out += "\r\n--" + boundary + "\r\n";
        append_attachment(out, a);
    }
    out += "\r\n--" + boundary + "--\r\n";
    return m;
}

}  // namespace core::smtp
