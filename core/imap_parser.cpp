/*
 * Turns one framed IMAP server response into a typed Response value: a continuation, a tagged or
 * untagged status, or untagged FETCH, LIST, NAMESPACE, CAPABILITY or SEARCH data, with any other
 * data marked Skipped. A private Cursor walks the bytes and every grammar production returns an
 * error at the first mismatch, so a failed parse never yields a partial value. A FETCH body that
 * arrives as a literal is only located during the parse and extracted afterwards, which lets the
 * rvalue overload hand the response buffer itself to the body. Two helpers, may_carry_literal and
 * literal_at_end, inspect a raw line to decide whether a literal's bytes still have to be read
 * before the response is complete. utf8_lossy and is_utf8 underpin the text fields and the UTF-8
 * checks on LIST and NAMESPACE data.
 */
#include "core/imap_parser.h"

#include <charconv>

namespace core::imap {

namespace {

// The bytes utf8_lossy writes in place of each broken unit.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes of 0x80 and above count as atom characters, so 8-bit names pass through here and are
// judged later by is_utf8. "]" is excluded, which is why astring adds it back, while "[" is
// allowed.
bool is_atom_char(unsigned char c) {
    if (c <= 0x1f || c == 0x7f) return false;  // CTL
    switch (c) {
    case '(': case ')': case '{': case ' ': case '%': case '*': case '"': case '\\': case ']': return false;
    default: return true;
    }
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// ASCII-only case folding, so "nil" matches "NIL" but non-ASCII bytes must be identical.
bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

std::unexpected<std::string> unparsable() { return fail(std::string(kUnparsable)); }

// A read position over one framed response. Every production stops at the first error.
class Cursor {
public:
    Cursor(std::string_view s, const Limits& limits) : s_(s), limits_(limits) {}

    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[pos_]; }
    // peek() yields '\0' at the end, so the at_end test keeps eat('\0') from succeeding past the
    // last byte.
    bool eat(char c) {
        if (peek() != c || at_end()) return false;
        ++pos_;
        return true;
    }
    Status expect(char c) {
        if (!eat(c)) return unparsable();
        return {};
    }
    Status sp() { return expect(' '); }
    void skip_spaces() {
        while (peek() == ' ' && !at_end()) ++pos_;
    }
    std::string_view rest() {
        std::string_view r = s_.substr(pos_);
        pos_ = s_.size();
        return r;
    }

    // May return an empty view without moving; callers that need a token check for that
    // themselves.
    std::string_view atom() {
        std::size_t start = pos_;
        while (!at_end() && is_atom_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        return s_.substr(start, pos_ - start);
    }

    // A word such as NIL: the atom must match whole, case-insensitively.
    bool eat_word(std::string_view w) {
        // Because atom() takes the whole token, "NILS" does not match "NIL"; on a mismatch the
        // position is restored so the caller can try another production.
        std::size_t save = pos_;
        if (equals_ci(atom(), w)) return true;
        pos_ = save;
        return false;
    }

    Result<std::uint32_t> number() {
        std::size_t start = pos_;
        while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        std::uint32_t v = 0;
        auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, v);
        // Fails on no digits and on values beyond uint32, since from_chars then reports out of
        // range.
        if (start == pos_ || ec != std::errc() || p != s_.data() + pos_) return unparsable();
        return v;
    }

    // quoted / literal (RFC 3501 "string")
    Result<std::string> string_value() {
        if (peek() == '"') return quoted();
        if (peek() == '{') return literal();
        return unparsable();
    }

    Result<std::optional<std::string>> nstring() {
        if (peek() == '"' || peek() == '{') return std::optional<std::string>(TRY(string_value()));
        // NIL gives an empty optional, distinct from a present but empty string such as "".
        if (eat_word("NIL")) return std::optional<std::string>();
        return unparsable();
    }

    Result<std::string> astring() {
        if (peek() == '"' || peek() == '{') return string_value();
        std::size_t start = pos_;
        // ASTRING-CHAR: an atom character or "]".
        while (!at_end() && (is_atom_char(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == ']')) ++pos_;
        if (pos_ == start) return unparsable();
        return std::string(s_.substr(start, pos_ - start));
    }

    // A flag: "\" atom, "\*", or a keyword atom.
    Result<std::string> flag() {
        std::size_t start = pos_;
        if (eat('\\')) {
            // atom() stops at "*", so "\*" needs its own branch; "\Seen" takes the atom branch.
            if (!eat('*')) atom();
        } else {
            atom();
        }
        if (pos_ == start || (pos_ == start + 1 && s_[start] == '\\')) return unparsable();
        return std::string(s_.substr(start, pos_ - start));
    }

    // "(" [flag *(SP flag)] ")"
    Result<std::vector<std::string>> flag_list() {
        TRY_STATUS(expect('('));
        std::vector<std::string> out;
        // Spaces between flags may repeat or be absent, since a flag ends at the next non-atom
        // byte such as "\".
        skip_spaces();
        while (!eat(')')) {
            if (at_end()) return unparsable();
            out.push_back(TRY(flag()));
            skip_spaces();
        }
        return out;
    }

    // Counts nesting for skip_value and namespace_data; past limits_.max_depth the parse fails,
    // bounding recursion on deeply nested lists. A failing path never calls leave(), which is
    // harmless since the whole parse stops there.
    Status enter() {
        if (++depth_ > limits_.max_depth) return unparsable();
        return {};
    }
    void leave() { --depth_; }

    // Any value we do not use: atom, number, string, NIL, or a nested list.
    Status skip_value() {
        if (peek() == '"' || peek() == '{') {
            TRY(string_value());
            return {};
        }
        if (eat('(')) {
            TRY_STATUS(enter());
            skip_spaces();
            while (!eat(')')) {
                if (at_end()) return unparsable();
                TRY_STATUS(skip_value());
                skip_spaces();
            }
            leave();
            return {};
        }
        // A bare token may contain "\", "*", "%", "]" and embedded sections, so "BODY[HEADER]<0>"
        // or "\Seen" is skipped as one token.
        std::size_t start = pos_;
        while (!at_end()) {
            char c = s_[pos_];
            if (c == '[') {
                TRY_STATUS(skip_section());
                continue;
            }
            if (c == '\\' || c == '*' || c == '%' || c == ']' || is_atom_char(static_cast<unsigned char>(c))) {
                ++pos_;
                continue;
            }
            break;
        }
        if (pos_ == start) return unparsable();
        return {};
    }

    // "[" ... "]" of a FETCH item name or a response code, quoted strings inside honoured.
    Status skip_section() {
        TRY_STATUS(expect('['));
        while (!eat(']')) {
            if (at_end()) return unparsable();
            // A quoted string is read whole so that a "]" inside it does not end the section.
            if (peek() == '"') {
                TRY(quoted());
            } else {
                ++pos_;
            }
        }
        return {};
    }

    std::size_t pos() const { return pos_; }
    std::string_view slice(std::size_t from) const { return s_.substr(from, pos_ - from); }

    Result<std::string> quoted() {
        TRY_STATUS(expect('"'));
        std::string out;
        for (;;) {
            if (at_end()) return unparsable();
            char c = s_[pos_++];
            if (c == '"') return out;
            // On a backslash the next byte is taken as it is, whatever it is.
            if (c == '\r' || c == '\n') return unparsable();  // RFC 3501: no CR or LF in a quoted string
            if (c == '\\') {
                if (at_end()) return unparsable();
                c = s_[pos_++];
            }
            out.push_back(c);
        }
    }

    // Where a literal's bytes lie, without copying them.
    struct Span {
        std::size_t offset = 0, length = 0;
    };
    // Accepts "{n}" and the non-synchronizing "{n+}" form, then requires CRLF. The length is
    // checked against the bytes left before pos_ is advanced, so pos_ + n cannot overflow; e.g.
    // "{5}\r\nhello" gives offset just after LF and length 5. A count too large for size_t fails
    // in from_chars.
    Result<Span> literal_span() {
        TRY_STATUS(expect('{'));
        std::size_t start = pos_;
        while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        std::size_t n = 0;
        auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, n);
        if (start == pos_ || ec != std::errc()) return unparsable();
        eat('+');
        TRY_STATUS(expect('}'));
        TRY_STATUS(expect('\r'));
        TRY_STATUS(expect('\n'));
        if (n > s_.size() - pos_ || n > limits_.max_literal) return unparsable();
        Span sp{pos_, n};
        pos_ += n;
        return sp;
    }

private:
    Result<std::string> literal() {
        Span sp = TRY(literal_span());
        return std::string(s_.substr(sp.offset, sp.length));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    const Limits& limits_;
};

Result<StatusResponse> status_rest(Cursor& c, std::string tag, Outcome outcome) {
    StatusResponse st;
    st.tag = std::move(tag);
    st.outcome = outcome;
    c.skip_spaces();
    // The code is stored without brackets: "[UIDNEXT 7] ready" gives code "UIDNEXT 7" and text
    // "ready".
    if (c.peek() == '[') {
        std::size_t from = c.pos();
        TRY_STATUS(c.skip_section());
        std::string_view code = c.slice(from);
        st.code = std::string(code.substr(1, code.size() - 2));
        c.skip_spaces();
    }
    // Text goes through utf8_lossy, so a status line with bad bytes still parses.
    st.text = utf8_lossy(c.rest());
    return st;
}

// BYE and PREAUTH are only valid untagged; for a tagged line they give nothing and parse_impl
// rejects it.
std::optional<Outcome> condition(std::string_view word, bool tagged) {
    if (equals_ci(word, "OK")) return Outcome::ok;
    if (equals_ci(word, "NO")) return Outcome::no;
    if (equals_ci(word, "BAD")) return Outcome::bad;
    if (!tagged && equals_ci(word, "BYE")) return Outcome::bye;
    if (!tagged && equals_ci(word, "PREAUTH")) return Outcome::preauth;
    return std::nullopt;
}

// Each address is exactly four nstrings separated by single spaces; addresses themselves may be
// separated by any number of spaces.
Result<std::optional<std::vector<Address>>> address_list(Cursor& c) {
    if (c.eat_word("NIL")) return std::optional<std::vector<Address>>();
    TRY_STATUS(c.expect('('));
    std::vector<Address> out;
    c.skip_spaces();
    while (!c.eat(')')) {
        TRY_STATUS(c.expect('('));
        Address a;
        a.name = TRY(c.nstring());
        TRY_STATUS(c.sp());
        a.adl = TRY(c.nstring());
        TRY_STATUS(c.sp());
        a.mailbox = TRY(c.nstring());
        TRY_STATUS(c.sp());
        a.host = TRY(c.nstring());
        TRY_STATUS(c.expect(')'));
        out.push_back(std::move(a));
        c.skip_spaces();
    }
    return std::optional<std::vector<Address>>(std::move(out));
}

Result<Envelope> envelope(Cursor& c) {
    TRY_STATUS(c.expect('('));
    Envelope e;
    e.date = TRY(c.nstring());
    TRY_STATUS(c.sp());
    e.subject = TRY(c.nstring());
    TRY_STATUS(c.sp());
    e.from = TRY(address_list(c));
    // These five address lists and the two nstrings below are fully parsed, so a malformed
    // envelope still fails, but their values are dropped: only date, subject and from are kept.
    for (int i = 0; i < 5; ++i) {  // sender, reply-to, to, cc, bcc
        TRY_STATUS(c.sp());
        TRY(address_list(c));
    }
    for (int i = 0; i < 2; ++i) {  // in-reply-to, message-id
        TRY_STATUS(c.sp());
        TRY(c.nstring());
    }
    TRY_STATUS(c.expect(')'));
    return e;
}

// Where the full-message body lies in the response bytes when it came as a literal: taken out
// after the parse, so that a large message is not copied.
struct DeferredBody {
    bool set = false;
    Cursor::Span span;
};

// msg-att after "* n FETCH ".
Result<FetchData> fetch_data(Cursor& c, std::uint32_t seq, DeferredBody& deferred) {
    FetchData f;
    f.seq = seq;
    TRY_STATUS(c.expect('('));
    c.skip_spaces();
    while (!c.eat(')')) {
        if (c.at_end()) return unparsable();
        // Item name: letters and dots, then an optional [section] and <partial>.
        std::size_t from = c.pos();
        // "[" is an atom character, so it must stop the name explicitly; the other tests end it at
        // a space or parenthesis.
        while (!c.at_end() && c.peek() != '[' && c.peek() != ' ' && c.peek() != '(' && c.peek() != ')' &&
               is_atom_char(static_cast<unsigned char>(c.peek())))
            c.eat(c.peek());
        std::string name(c.slice(from));
        std::string section;
        bool partial = false;
        if (c.peek() == '[') {
            std::size_t s = c.pos();
            TRY_STATUS(c.skip_section());
            section = std::string(c.slice(s));
        }
        // Any <partial> suffix marks the item partial, so "BODY[]<0>" is not taken for the full
        // message and falls to skip_value.
        if (c.peek() == '<') {
            partial = true;
            while (!c.at_end() && c.peek() != '>') c.eat(c.peek());
            TRY_STATUS(c.expect('>'));
        }
        if (name.empty()) return unparsable();
        TRY_STATUS(c.sp());
        if (equals_ci(name, "UID") && section.empty()) {
            f.uid = TRY(c.number());
        } else if (equals_ci(name, "FLAGS") && section.empty()) {
            f.flags = TRY(c.flag_list());
        } else if (equals_ci(name, "ENVELOPE") && section.empty()) {
            f.envelope = TRY(envelope(c));
        } else if (equals_ci(name, "BODY") && section == "[]" && !partial) {
            if (c.peek() == '{') {
                Cursor::Span sp = TRY(c.literal_span());
                // If the server sends BODY[] twice, only the first is kept; the second is still
                // parsed and checked.
                if (!f.has_body_section) deferred = {true, sp};
            } else {
                auto data = TRY(c.nstring());
                if (!f.has_body_section) f.body = std::move(data);
            }
            f.has_body_section = true;
        } else if (equals_ci(name, "BODY") && section.size() > 15 && section[14] == ' ' &&
                   equals_ci(section.substr(0, 14), "[HEADER.FIELDS") && !partial) {
            f.header_fields = TRY(c.nstring()).value_or("");
        } else {
            TRY_STATUS(c.skip_value());
        }
        c.skip_spaces();
    }
    return f;
}

Result<ListData> list_data(Cursor& c) {
    ListData l;
    l.attributes = TRY(c.flag_list());
    TRY_STATUS(c.sp());
    // A NIL delimiter leaves delimiter empty rather than a string.
    if (c.eat_word("NIL")) {
        l.delimiter = std::nullopt;
    } else {
        std::string d = TRY(c.string_value());
        l.delimiter = d;
    }
    TRY_STATUS(c.sp());
    std::string name = TRY(c.astring());
    // Name, delimiter and every attribute must be valid UTF-8, else the whole response fails with
    // kNotUtf8. Modified UTF-7 names are plain ASCII and pass.
    if (!is_utf8(name) || !is_utf8(l.delimiter.value_or(""))) return fail(std::string(kNotUtf8));
    l.name = std::move(name);
    for (auto& a : l.attributes)
        if (!is_utf8(a)) return fail(std::string(kNotUtf8));
    return l;  // mbox-list-extended, if any, is not used
}

// Namespace = nil / "(" 1*( "(" string SP (quoted-char / nil) *(extension) ")" ) ")"
Result<NamespaceData> namespace_data(Cursor& c) {
    NamespaceData ns;
    if (!c.eat_word("NIL")) {
        TRY_STATUS(c.expect('('));
        TRY_STATUS(c.enter());
        bool first = true;
        c.skip_spaces();
        while (!c.eat(')')) {
            TRY_STATUS(c.expect('('));
            std::string prefix = TRY(c.string_value());
            TRY_STATUS(c.sp());
            std::optional<std::string> delimiter;
            if (!c.eat_word("NIL")) delimiter = TRY(c.string_value());
            c.skip_spaces();
            while (!c.eat(')')) {  // Namespace-Response-Extension: read past
                if (c.at_end()) return unparsable();
                TRY_STATUS(c.skip_value());
                c.skip_spaces();
            }
            // Only the first personal namespace is kept and checked for UTF-8; later entries are
            // parsed and discarded.
            if (first) {
                if (!is_utf8(prefix) || !is_utf8(delimiter.value_or(""))) return fail(std::string(kNotUtf8));
                ns.prefix = std::move(prefix);
                ns.delimiter = std::move(delimiter);
                first = false;
            }
            c.skip_spaces();
        }
        c.leave();
    }
    // The other users' and shared namespaces are skipped whether NIL or lists; if the line ends
    // early, the loop stops without error.
    for (int i = 0; i < 2; ++i) {  // other users' and shared namespaces
        c.skip_spaces();
        if (c.at_end()) break;
        TRY_STATUS(c.skip_value());
    }
    return ns;
}

Result<Response> untagged(Cursor& c, DeferredBody& deferred) {
    // A number first means message data such as "* 3 FETCH (...)"; only FETCH is parsed, any other
    // keyword after the number is Skipped without reading further.
    if (c.peek() >= '0' && c.peek() <= '9') {
        std::uint32_t n = TRY(c.number());
        TRY_STATUS(c.sp());
        if (c.eat_word("FETCH")) {
            TRY_STATUS(c.sp());
            return Response(TRY(fetch_data(c, n, deferred)));
        }
        return Response(Skipped{});  // EXISTS, RECENT, EXPUNGE, ...
    }
    std::string_view word = c.atom();
    // Untagged OK, NO, BAD, BYE and PREAUTH become a StatusResponse with an empty tag.
    if (auto cond = condition(word, false)) return Response(TRY(status_rest(c, "", *cond)));
    if (equals_ci(word, "CAPABILITY")) {
        CapabilityData caps;
        for (;;) {
            c.skip_spaces();
            if (c.at_end()) break;
            std::string_view a = c.atom();
            // A byte that cannot begin an atom gives an empty atom here, and the response fails
            // rather than looping forever.
            if (a.empty()) return unparsable();
            caps.names.emplace_back(a);
        }
        return Response(std::move(caps));
    }
    if (equals_ci(word, "SEARCH")) {
        SearchData s;
        for (;;) {
            c.skip_spaces();
            if (c.at_end()) break;
            // A parenthesised group is skipped so only UID numbers land in uids; a non-numeric
            // token fails the parse.
            if (c.peek() == '(') {  // (MODSEQ n) of CONDSTORE
                TRY_STATUS(c.skip_value());
                continue;
            }
            s.uids.push_back(TRY(c.number()));
        }
        return Response(std::move(s));
    }
    if (equals_ci(word, "LIST")) {
        TRY_STATUS(c.sp());
        return Response(TRY(list_data(c)));
    }
    if (equals_ci(word, "NAMESPACE")) {
        TRY_STATUS(c.sp());
        return Response(TRY(namespace_data(c)));
    }
    return Response(Skipped{});
}

}  // namespace

// True only for untagged lines whose second word is not a status condition: "* 3 FETCH (BODY[]
// {12}" is true, while "* OK [ALERT] {5}", a tagged "A1 OK ...", a "+" line or a line without a
// space are false. The word is compared case-insensitively.
bool may_carry_literal(std::string_view line) {
    if (line.starts_with("+")) return false;
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return false;
    std::string_view first = line.substr(0, sp);
    std::string_view rest = line.substr(sp + 1);
    std::string_view word = rest.substr(0, rest.find(' '));
    if (first != "*") return false;  // a tagged line is a status line
    return !condition(word, false).has_value();
}

// Gives the count of a literal announced at the very end of the line: "... {12}" and "... {12+}"
// give 12, while "{}", "{1a}" or a line not ending in "}" give nothing. Only a count too large for
// size_t is an error.
Result<std::optional<std::size_t>> literal_at_end(std::string_view line) {
    if (!line.ends_with('}')) return std::optional<std::size_t>();
    std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) return std::optional<std::size_t>();
    std::string_view inner = line.substr(open + 1, line.size() - open - 2);
    if (inner.ends_with('+')) inner.remove_suffix(1);
    if (inner.empty()) return std::optional<std::size_t>();
    for (char ch : inner)
        if (ch < '0' || ch > '9') return std::optional<std::size_t>();
    std::size_t n = 0;
    auto [p, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), n);
    if (ec != std::errc()) return unparsable();
    return std::optional<std::size_t>(n);
}

namespace {

Result<Response> parse_impl(std::string_view bytes, const Limits& limits, DeferredBody& deferred) {
    Cursor c(bytes, limits);
    // For a continuation the single space after "+" is optional, and the rest of the line is kept
    // as lossy text.
    if (c.eat('+')) {
        c.eat(' ');
        return Response(Continuation{utf8_lossy(c.rest())});
    }
    if (c.eat('*')) {
        // "*" must be followed by exactly one space.
        TRY_STATUS(c.sp());
        return untagged(c, deferred);
    }
    std::string tag(c.atom());
    // A tag must be a non-empty atom without "+", and the second word must be OK, NO or BAD.
    if (tag.empty() || tag.find('+') != std::string::npos) return unparsable();
    TRY_STATUS(c.sp());
    auto cond = condition(c.atom(), true);
    if (!cond) return unparsable();
    return Response(TRY(status_rest(c, std::move(tag), *cond)));
}

}  // namespace

Result<Response> parse_response(std::string_view bytes, const Limits& limits) {
    DeferredBody deferred;
    Response r = TRY(parse_impl(bytes, limits, deferred));
    // deferred is set only inside fetch_data, so r is certain to hold FetchData here; the body is
    // copied out of the caller's bytes.
    if (deferred.set) std::get<FetchData>(r).body = std::string(bytes.substr(deferred.span.offset, deferred.span.length));
    return r;
}

Result<Response> parse_response(std::string&& bytes, const Limits& limits) {
    DeferredBody deferred;
    // The parse runs first on the intact bytes, since the deferred span points into them; only
    // then is the buffer moved. The response's other strings are separate copies and are
    // unaffected.
    Response r = TRY(parse_impl(bytes, limits, deferred));
    if (deferred.set) {
        // The body takes over the response's own storage: moved within it, not copied out.
        std::string body = std::move(bytes);
        // Erasing the prefix and then truncating turns the buffer itself into the literal's bytes
        // without a second allocation.
        body.erase(0, deferred.span.offset);
        body.resize(deferred.span.length);
        std::get<FetchData>(r).body = std::move(body);
    }
    return r;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned lo = 0x80, hi = 0xBF;
        // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes, fall through with need 0
        // and become one replacement each.
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        if (need == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        // Replace the longest valid prefix of a broken sequence as one unit (Unicode's
        // "maximal subpart" rule).
        std::size_t j = i + 1, k = 0;
        for (; k < need && j < s.size(); ++k, ++j) {
            unsigned char d = static_cast<unsigned char>(s[j]);
            if (d < lo || d > hi) break;
            // Only the first continuation byte has a narrowed range; the rest must lie in 80 to
            // BF.
            lo = 0x80;
            hi = 0xBF;
        }
        // Example: E2 82 41 has need 2; 82 fits, 41 does not, so E2 82 becomes one replacement and
        // i moves to 41, which is then copied as ASCII. A sequence cut off at the end of the input
        // is likewise one replacement.
        if (k == need) out.append(s.substr(i, need + 1));
        else out.append(kReplacement);
        i = j;
    }
    return out;
}

// Valid exactly when lossy conversion changes nothing; a string that already contains a correctly
// encoded replacement character still counts as valid.
bool is_utf8(std::string_view s) { return utf8_lossy(s) == s; }

}  // namespace core::imap
