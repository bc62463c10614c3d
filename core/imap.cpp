#include "core/imap.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/ascii.h"
#include "core/first_mentions.h"
#include "core/mail_headers.h"

namespace core::imap {

namespace {


bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool has_flag(const std::vector<std::string>& flags, std::string_view f) {
    return std::any_of(flags.begin(), flags.end(), [&](const std::string& x) { return equals_ci(x, f); });
}

bool is_system_flag(std::string_view f) {
    for (std::string_view s : {"\\Seen", "\\Answered", "\\Flagged", "\\Deleted", "\\Draft", "\\Recent", "\\*"})
        if (equals_ci(f, s)) return true;
    return false;
}

std::string escaped_in_quotes(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

Status store(ImapSession& s, std::uint32_t uid, std::string_view change) {
    TRY(s.command("UID STORE " + std::to_string(uid) + " " + std::string(change)));
    return {};
}

bool has_8bit(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// How the search goes out: a command line, and for 8-bit text the literal that follows it.
struct SearchCommand {
    std::string line;
    std::optional<std::string> literal;
};

// The default charset of SEARCH is US-ASCII (RFC 3501 6.4.4): servers that apply it find nothing
// for "Käse". So 8-bit text names its charset, and goes as a literal, the only form RFC 3501 has
// for 8-bit strings; ASCII text stays a quoted string without CHARSET.
SearchCommand text_search(std::string_view text) {
    if (!has_8bit(text)) return {"UID SEARCH TEXT " + search_quote(text), std::nullopt};
    return {"UID SEARCH CHARSET UTF-8 TEXT", search_literal(text)};
}

// Whether a row's sender, read from the server's envelope, may differ from the From header as we
// read it: the server marks a part it could not read (Dovecot's MISSING_MAILBOX and
// MISSING_DOMAIN, NIL or empty parts elsewhere, a group's start), gives no sender at all, or left
// an encoded word undecodable, having taken a "(" inside it for a comment.
bool sender_doubtful(const FetchData& item, const MessageSummary& row) {
    if (!item.envelope) return false;
    const auto& from = item.envelope->from;
    if (!from || from->empty()) return true;
    auto missing = [](const std::optional<std::string>& part, std::string_view mark) {
        return !part || part->empty() || *part == mark;
    };
    const Address& a = from->front();
    return missing(a.mailbox, "MISSING_MAILBOX") || missing(a.host, "MISSING_DOMAIN") ||
           row.from.find("=?") != std::string::npos;
}

// The doubtful senders of `rows` (one per item) read from their From headers, as the opened
// message reads them, all in one more FETCH; rows the envelope reads well cost nothing. Only
// items whose UID was asked for count, each once. A row whose header holds no readable mailbox
// keeps the envelope's reading, and so does every row left when the server refuses the FETCH: the
// list is there already, and a sender read as the server reads it loses nothing.
void mend_doubtful_senders(ImapSession& s, const std::vector<FetchData>& items, std::vector<MessageSummary>& rows) {
    std::unordered_map<std::uint32_t, std::size_t> doubtful;
    std::vector<std::uint32_t> uids;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!sender_doubtful(items[i], rows[i])) continue;
        doubtful.emplace(rows[i].uid, i);
        uids.push_back(rows[i].uid);
    }
    if (uids.empty()) return;
    (void)s.command("UID FETCH " + uids_to_strings(uids) + " (UID BODY.PEEK[HEADER.FIELDS (FROM)])", [&](Response& r) {
        auto* f = std::get_if<FetchData>(&r);
        if (!f || !f->uid || !f->header_fields) return;
        auto it = doubtful.find(*f->uid);
        if (it == doubtful.end()) return;
        MessageSummary& row = rows[it->second];
        doubtful.erase(it);
        if (std::optional<HeaderMailbox> sender = first_sender(*f->header_fields)) {
            row.from_email = sender->addr;
            row.from = name_or_address(*sender);
        }
    });
}

// SEARCH, then one FETCH of the newest `limit` hits. Only items whose UID we asked for become rows,
// one per UID: a server's unsolicited FETCH (a flag change of another message, say) is passed over.
Result<std::vector<MessageSummary>> list_by_search(ImapSession& s, const SearchCommand& search, std::size_t limit) {
    std::vector<std::uint32_t> uids;
    auto on_search = [&](Response& r) {
        if (auto* d = std::get_if<SearchData>(&r)) uids.insert(uids.end(), d->uids.begin(), d->uids.end());
    };
    if (search.literal) TRY(s.command_with_literal(search.line, *search.literal, on_search));
    else TRY(s.command(search.line, on_search));
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::vector<std::uint32_t> chosen = newest_uids(uids, limit);
    if (chosen.empty()) return std::vector<MessageSummary>();

    const std::unordered_set<std::uint32_t> asked(chosen.begin(), chosen.end());
    std::vector<FetchData> items;
    std::unordered_map<std::uint32_t, std::size_t> row_of;
    TRY(s.command("UID FETCH " + uids_to_strings(chosen) + " (UID FLAGS ENVELOPE)", [&](Response& r) {
        auto* f = std::get_if<FetchData>(&r);
        if (!f || !f->uid || !asked.contains(*f->uid)) return;
        auto it = row_of.find(*f->uid);
        if (it == row_of.end()) {
            row_of.emplace(*f->uid, items.size());
            items.push_back(std::move(*f));
        } else if (!items[it->second].envelope && f->envelope) {
            items[it->second] = std::move(*f);  // the real answer after a bare flag update
        }
    }));
    std::vector<MessageSummary> rows = summaries_from_fetches(items);
    mend_doubtful_senders(s, items, rows);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MessageSummary& a, const MessageSummary& b) { return a.uid > b.uid; });
    return rows;
}

// The full message bytes of `uid`, from the first answer item for that UID that carries them.
Result<std::string> fetch_body(ImapSession& s, std::uint32_t uid, std::string_view items) {
    bool found = false;
    std::optional<std::string> body;
    TRY(s.command("UID FETCH " + std::to_string(uid) + " " + std::string(items), [&](Response& r) {
        auto* f = std::get_if<FetchData>(&r);
        if (!f || f->uid != uid) return;
        found = true;
        if (!body && f->body) body = std::move(f->body);
    }));
    if (!found) return fail(std::string(kNoSuchMessage));
    if (!body) return fail(std::string(kNoBody));
    return std::move(*body);
}

}  // namespace

// ---- helpers ----

std::vector<std::uint32_t> newest_uids(const std::vector<std::uint32_t>& ascending, std::size_t limit) {
    std::size_t n = std::min(limit, ascending.size());
    return std::vector<std::uint32_t>(ascending.rbegin(), ascending.rbegin() + static_cast<std::ptrdiff_t>(n));
}

std::string uids_to_strings(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (std::size_t i = 0; i < uids.size(); ++i) {
        if (i) out.push_back(',');
        out += std::to_string(uids[i]);
    }
    return out;
}

std::vector<std::string> custom_flag_names(const std::vector<std::string>& flags) {
    std::vector<std::string> out;
    for (const auto& f : flags)
        if (!is_system_flag(f)) out.push_back(utf8_lossy(f));
    return out;
}

MessageSummary envelope_to_summary(const FetchData& item) {
    MessageSummary m;
    m.uid = item.uid.value_or(0);
    if (item.flags) {
        m.seen = has_flag(*item.flags, "\\Seen");
        m.answered = has_flag(*item.flags, "\\Answered");
        m.flagged = has_flag(*item.flags, "\\Flagged");
        m.keywords = custom_flag_names(*item.flags);
    }
    if (!item.envelope) return m;
    const Envelope& e = *item.envelope;
    // The server's texts read as the opened message and the POP3 rows read the header.
    m.subject = shown_header_text(e.subject.value_or(""));
    m.date = utf8_lossy(e.date.value_or(""));
    if (e.from && !e.from->empty()) {
        const Address& a = e.from->front();
        if (a.mailbox) {
            m.from_email = utf8_lossy(*a.mailbox);
            if (a.host) m.from_email += "@" + utf8_lossy(*a.host);
        }
        m.from_email = visible_format_chars(m.from_email, false);
        m.from = name_or_address(
            {a.name ? visible_format_chars(shown_header_text(*a.name), true) : std::string(), m.from_email});
    }
    return m;
}

std::vector<MessageSummary> summaries_from_fetches(const std::vector<FetchData>& items) {
    std::vector<MessageSummary> out;
    out.reserve(items.size());
    for (const auto& i : items) out.push_back(envelope_to_summary(i));
    return out;
}

std::vector<std::string> capability_names(const std::vector<std::string>& announced) {
    std::vector<std::string> out;
    for (const auto& c : announced) {
        std::string text;
        if (equals_ci(c, "IMAP4rev1")) text = "Imap4rev1";
        else if (c.size() > 5 && equals_ci(std::string_view(c).substr(0, 5), "AUTH="))
            text = "Auth(" + escaped_in_quotes(std::string_view(c).substr(5)) + ")";
        else text = "Atom(" + escaped_in_quotes(c) + ")";
        out.push_back(std::move(text));
    }
    keep_first_mentions(out);
    return out;
}

std::string sanitize_keyword(std::string_view label) {
    std::string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(label.data());
    const auto len = static_cast<std::int32_t>(label.size());
    std::int32_t i = 0;
    while (i < len) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0) continue;  // not UTF-8: dropped like any other unwanted character
        int type = u_charType(c);
        bool keep = c == '-' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                    type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        if (keep) out.append(label.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

// ---- operations over a peer ----

Result<std::vector<MessageSummary>> imap_list_messages(const ImapPeer& peer, std::string_view folder, std::size_t limit) {
    return with_session(peer, folder, [&](ImapSession& s) { return list_by_search(s, {"UID SEARCH ALL", std::nullopt}, limit); });
}

Result<std::vector<MessageSummary>> imap_search(const ImapPeer& peer, std::string_view folder, std::string_view text,
                                                std::size_t limit) {
    return with_session(peer, folder,
                        [&](ImapSession& s) { return list_by_search(s, text_search(text), limit); });
}

Result<std::uint32_t> imap_unseen_count(const ImapPeer& peer, std::string_view folder) {
    return with_session(peer, folder, [&](ImapSession& s) -> Result<std::uint32_t> {
        std::unordered_set<std::uint32_t> uids;
        TRY(s.command("UID SEARCH UNSEEN", [&](Response& r) {
            if (auto* d = std::get_if<SearchData>(&r)) uids.insert(d->uids.begin(), d->uids.end());
        }));
        return static_cast<std::uint32_t>(uids.size());
    });
}

Result<render::RenderedMessage> imap_get_message(const ImapPeer& peer, const Account& account, std::string_view folder,
                                                 std::uint32_t uid) {
    return with_session(peer, folder, [&](ImapSession& s) -> Result<render::RenderedMessage> {
        std::string raw = TRY(fetch_body(s, uid, "(UID FLAGS BODY[])"));
        return render::render_message(account, uid, std::move(raw));
    });
}

Result<std::string> imap_raw_message(const ImapPeer& peer, std::string_view folder, std::uint32_t uid) {
    return with_session(peer, folder, [&](ImapSession& s) { return fetch_body(s, uid, "(BODY.PEEK[])"); });
}

Status imap_set_seen(const ImapPeer& peer, std::string_view folder, std::uint32_t uid, bool seen) {
    return with_session(peer, folder,
                        [&](ImapSession& s) { return store(s, uid, seen ? "+FLAGS (\\Seen)" : "-FLAGS (\\Seen)"); });
}

Status imap_set_flagged(const ImapPeer& peer, std::string_view folder, std::uint32_t uid, bool flagged) {
    return with_session(
        peer, folder, [&](ImapSession& s) { return store(s, uid, flagged ? "+FLAGS (\\Flagged)" : "-FLAGS (\\Flagged)"); });
}

Status imap_set_keyword(const ImapPeer& peer, std::string_view folder, std::uint32_t uid, std::string_view label,
                        bool on) {
    const std::string keyword = sanitize_keyword(label);
    if (keyword.empty()) return fail(std::string(kBadKeyword));
    return with_session(peer, folder, [&](ImapSession& s) {
        return store(s, uid, std::string(on ? "+FLAGS (" : "-FLAGS (") + keyword + ")");
    });
}

Status imap_move(const ImapPeer& peer, std::string_view folder, std::uint32_t uid, std::string_view target) {
    return with_session(peer, folder, [&](ImapSession& s) -> Status {
        TRY(s.command("UID MOVE " + std::to_string(uid) + " " + TRY(quote(target))));
        return {};
    });
}

Status imap_delete(const ImapPeer& peer, std::string_view folder, std::uint32_t uid) {
    return with_session(peer, folder, [&](ImapSession& s) -> Status {
        // A plain EXPUNGE would also remove every other message someone flagged \Deleted; with
        // UIDPLUS (RFC 4315) only this one goes.
        if (s.capabilities().empty()) TRY(s.command("CAPABILITY"));
        TRY_STATUS(store(s, uid, "+FLAGS (\\Deleted)"));
        if (s.has_capability("UIDPLUS")) TRY(s.command("UID EXPUNGE " + std::to_string(uid)));
        else TRY(s.command("EXPUNGE"));
        return {};
    });
}

Result<ImapTestResult> imap_test(const ImapPeer& peer) {
    return with_session(peer, std::nullopt, [&](ImapSession& s) -> Result<ImapTestResult> {
        std::vector<std::string> announced;
        TRY(s.command("CAPABILITY", [&](Response& r) {
            if (auto* c = std::get_if<CapabilityData>(&r))
                announced.insert(announced.end(), c->names.begin(), c->names.end());
        }));
        ImapTestResult out;
        out.ok = true;
        out.capabilities = capability_names(announced);
        return out;
    });
}

// ---- operations over an account ----

Result<std::vector<MessageSummary>> imap_list_messages(const Net& net, const Account& account, std::string_view folder,
                                                       std::size_t limit) {
    return imap_list_messages(imap_peer(net, account), folder, limit);
}
Result<std::vector<MessageSummary>> imap_search(const Net& net, const Account& account, std::string_view folder,
                                                std::string_view text, std::size_t limit) {
    return imap_search(imap_peer(net, account), folder, text, limit);
}
Result<std::uint32_t> imap_unseen_count(const Net& net, const Account& account, std::string_view folder) {
    return imap_unseen_count(imap_peer(net, account), folder);
}
Result<render::RenderedMessage> imap_get_message(const Net& net, const Account& account, std::string_view folder,
                                                 std::uint32_t uid) {
    return imap_get_message(imap_peer(net, account), account, folder, uid);
}
Result<std::string> imap_raw_message(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid) {
    return imap_raw_message(imap_peer(net, account), folder, uid);
}
Status imap_set_seen(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid, bool seen) {
    return imap_set_seen(imap_peer(net, account), folder, uid, seen);
}
Status imap_set_flagged(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid,
                        bool flagged) {
    return imap_set_flagged(imap_peer(net, account), folder, uid, flagged);
}
Status imap_set_keyword(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid,
                        std::string_view label, bool on) {
    return imap_set_keyword(imap_peer(net, account), folder, uid, label, on);
}
Status imap_move(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid,
                 std::string_view target) {
    return imap_move(imap_peer(net, account), folder, uid, target);
}
Status imap_delete(const Net& net, const Account& account, std::string_view folder, std::uint32_t uid) {
    return imap_delete(imap_peer(net, account), folder, uid);
}
Result<ImapTestResult> imap_test(const Net& net, const Account& account) { return imap_test(imap_peer(net, account)); }

}  // namespace core::imap
