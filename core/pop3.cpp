#include "core/pop3.h"

#include <algorithm>
#include <cstdio>

#include "core/gmime_ptr.h"
#include "core/mail_headers.h"
#include "core/net/connect.h"
#include "core/pop3_store.h"
#include "core/render.h"

namespace core::pop3 {

namespace {

// ---- text helpers: UTF-8, Unicode white space, numbers ----

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        std::size_t len;
        std::uint32_t min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        std::uint32_t cp = c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Decodes the code point at s[i] and its length; a stray byte counts as itself (never space).
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = s[i + k];
        if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (cc & 0x3F);
    }
    return {cp, len};
}

// Unicode's White_Space property.
bool is_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Splits at runs of white space; with `limit`, stops after that many words.
std::vector<std::string_view> split_words(std::string_view s, std::size_t limit = SIZE_MAX) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size() && words.size() < limit) {
        auto [cp, len] = code_point_at(s, i);
        if (is_space(cp)) {
            if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos && words.size() < limit) words.push_back(s.substr(start));
    return words;
}

// Trims white space at the start (when `front`) and at the end.
std::string_view trim(std::string_view s, bool front = true) {
    std::size_t first = std::string_view::npos, end = 0, i = 0;
    while (i < s.size()) {
        auto [cp, len] = code_point_at(s, i);
        if (!is_space(cp)) {
            if (first == std::string_view::npos) first = i;
            end = i + len;
        }
        i += len;
    }
    if (first == std::string_view::npos) return {};
    if (!front) first = 0;
    return s.substr(first, end - first);
}

// Decimal u32 with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

std::string closed_or(std::string error) {
    return error == net::kConnectionLost ? std::string(kConnectionClosed) : std::move(error);
}

// Server (host, port) of the account, or the refusal of a non-secure setting.
Result<std::pair<std::string, std::uint16_t>> pop3_server(const Account& account) {
    if (account.pop3) {
        if (!account.pop3->secure) return fail(std::string(kNotSecure));
        return std::pair{account.pop3->host, account.pop3->port};
    }
    // No POP3 record: the IMAP host on the POP3S port; that record's `secure` does not apply here.
    return std::pair{account.imap.host, std::uint16_t{995}};
}

Status check_login_text(const Auth& auth) {
    // RFC 1939 commands are single lines: CR or LF would smuggle in a command of their own.
    if (has_line_break_or_nul(auth.user) || has_line_break_or_nul(auth.pass)) return fail(std::string(kBadLoginChar));
    return {};
}

Status command_ok(Pop3Connection& conn, std::string_view command) {
    TRY_STATUS(pop3_send_command(conn, command));
    std::string line = TRY(pop3_read_line(conn));
    return pop3_check_ok(line);
}

// QUIT ends the session; its answer does not change the outcome.
Status quit(Pop3Connection& conn) {
    TRY_STATUS(pop3_send_command(conn, "QUIT"));
    (void)pop3_read_line(conn);
    return {};
}

// The lines after a RETR's +OK up to the lone ".", dot-unstuffed, each ended with CR LF.
// `size_hint` (the octet count many servers put in the +OK) only sizes the buffer.
Result<std::string> read_message(Pop3Connection& conn, std::size_t size_hint) {
    std::string raw;
    raw.reserve(std::min(size_hint, kMaxMessageLine));
    for (;;) {
        Result<std::string> line = conn.stream->read_line(kMaxMessageLine);
        if (!line) return fail(closed_or(std::move(line).error()));
        std::string_view l = *line;
        if (l == ".") break;
        if (l.starts_with('.')) l.remove_prefix(1);
        raw.append(l);
        raw.append("\r\n");
    }
    return raw;
}

// ---- message heads through GMime ----

std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// RFC 3339 in the header's own local time: "Z" for a zero offset, else ±hh:mm.
std::string rfc3339(GDateTime* dt) {
    char year[16];
    std::snprintf(year, sizeof year, "%04d", g_date_time_get_year(dt));
    std::string out = std::string(year) + "-" + two(g_date_time_get_month(dt)) + "-" +
                      two(g_date_time_get_day_of_month(dt)) + "T" + two(g_date_time_get_hour(dt)) + ":" +
                      two(g_date_time_get_minute(dt)) + ":" + two(g_date_time_get_second(dt));
    long minutes = static_cast<long>(g_date_time_get_utc_offset(dt) / G_TIME_SPAN_MINUTE);
    if (minutes == 0) return out + "Z";
    out += minutes < 0 ? "-" : "+";
    if (minutes < 0) minutes = -minutes;
    return out + two(static_cast<int>(minutes / 60)) + ":" + two(static_cast<int>(minutes % 60));
}

// The header block including its closing empty line; the whole text when there is none.
std::string_view header_block(std::string_view raw) {
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t nl = raw.find('\n', pos);
        if (nl == std::string_view::npos) break;
        std::string_view line = raw.substr(pos, nl - pos);
        if (line.empty() || line == "\r") return raw.substr(0, nl + 1);
        pos = nl + 1;
    }
    return raw;
}

// What a sync does with a whole listing. Deleted here: never fetched, and deleted at the server
// when not leaving mail there. Stored here: left alone when leaving mail on the server; else
// deleted there if its file reads back whole under `key`, or fetched again if it does not (a
// missing file, one sealed under an earlier key), so no copy is ever deleted there unread here.
ListingPlan plan_listing(const StoreKey& key, const std::filesystem::path& dir,
                         const std::set<std::string>& listed, bool delete_after) {
    Index index = load_index(key, dir);
    ListingPlan plan;
    for (const std::string& uid : index.deleted)
        if (listed.contains(uid)) (delete_after ? plan.remove : plan.skip).insert(uid);
    for (const StoredHead& h : index.heads) {
        if (!listed.contains(h.uid)) continue;
        if (!delete_after)
            plan.skip.insert(h.uid);
        else if (read_local_message(key, dir, h.num))
            plan.remove.insert(h.uid);
    }
    return plan;
}

}  // namespace

MessageHead read_message_head(std::string_view raw) {
    // From, Subject and Date live in the header block; parsing only it keeps large bodies out.
    GPtr<GMimeMessage> message = parse_received_message(header_block(raw));
    MessageHead out;
    if (!message) return out;
    // For a group, the first member of the first group that has one.
    const std::vector<HeaderMailbox> from = header_mailboxes(message.get(), "From");
    if (!from.empty()) out.from = name_or_address(from.front());
    out.subject = decoded_header(message.get(), "Subject");
    if (GDateTime* dt = g_mime_message_get_date(message.get())) out.date = rfc3339(dt);
    return out;
}

Result<std::string> pop3_read_line(Pop3Connection& conn) {
    Result<std::string> line = conn.stream->read_line(kMaxReplyLine);
    if (!line) return fail(closed_or(std::move(line).error()));
    if (!valid_utf8(*line)) return fail(std::string(kNotUtf8));
    return line;
}

Status pop3_send_command(Pop3Connection& conn, std::string_view command) {
    std::string wire;
    wire.reserve(command.size() + 2);
    wire.append(command);
    wire.append("\r\n");
    return conn.stream->write(wire);
}

Status pop3_check_ok(std::string_view line) {
    if (line.size() > 2 && line.starts_with("+OK")) return {};
    return fail("POP3: " + std::string(trim(line)));
}

Result<Pop3Connection> pop3_login(std::unique_ptr<net::LineStream> stream, const Auth& auth) {
    TRY_STATUS(check_login_text(auth));
    Pop3Connection conn{std::move(stream)};
    std::string greeting = TRY(pop3_read_line(conn));
    TRY_STATUS(pop3_check_ok(greeting));
    TRY_STATUS(command_ok(conn, "USER " + auth.user));
    TRY_STATUS(command_ok(conn, "PASS " + auth.pass));
    return conn;
}

Result<Pop3Connection> pop3_connect(const Net& net, const Account& account) {
    auto [host, port] = TRY(pop3_server(account));
    TRY_STATUS(check_login_text(account.auth));
    std::unique_ptr<net::LineStream> stream = TRY(net::connect_tls(net, host, port, net.mail_io_timeout));
    return pop3_login(std::move(stream), account.auth);
}

Result<Pop3TestResult> pop3_test_session(Pop3Connection& conn) {
    TRY_STATUS(pop3_send_command(conn, "STAT"));
    std::string line = TRY(pop3_read_line(conn));
    TRY_STATUS(pop3_check_ok(line));
    std::vector<std::string_view> words = split_words(line, 2);
    Pop3TestResult result;
    if (words.size() == 2) result.count = parse_u32(words[1]).value_or(0);
    TRY_STATUS(quit(conn));
    return result;
}

Status pop3_download_planned(Pop3Connection& conn, const PlanListing& plan, bool delete_after,
                             const MessageSink& sink) {
    TRY_STATUS(command_ok(conn, "UIDL"));
    std::vector<std::pair<std::uint32_t, std::string>> listing;
    for (;;) {
        std::string line = TRY(pop3_read_line(conn));
        if (trim(line, false) == ".") break;
        std::vector<std::string_view> words = split_words(line, 2);
        if (words.size() < 2) continue;
        std::optional<std::uint32_t> number = parse_u32(words[0]);
        if (!number) continue;
        listing.emplace_back(*number, std::string(words[1]));
    }
    std::vector<std::string> uids;
    uids.reserve(listing.size());
    for (const auto& entry : listing) uids.push_back(entry.second);
    const ListingPlan todo = plan(uids);

    // Messages the server holds that need no fetch: deleted there as they are. Only the next
    // listing tells whether that took, so the answer is not judged.
    if (delete_after)
        for (const auto& [number, uid] : listing) {
            if (!todo.remove.contains(uid)) continue;
            TRY_STATUS(pop3_send_command(conn, "DELE " + std::to_string(number)));
            (void)TRY(pop3_read_line(conn));
        }

    std::vector<const std::pair<std::uint32_t, std::string>*> wanted;
    for (const auto& entry : listing)
        if (!todo.skip.contains(entry.second) && !todo.remove.contains(entry.second))
            wanted.push_back(&entry);

    auto retr = [&](std::size_t i) { return pop3_send_command(conn, "RETR " + std::to_string(wanted[i]->first)); };
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& [number, uid] = *wanted[i];
        if (i == 0 || delete_after) TRY_STATUS(retr(i));
        const std::string reply = TRY(pop3_read_line(conn));
        TRY_STATUS(pop3_check_ok(reply));
        const std::vector<std::string_view> words = split_words(reply, 2);
        const std::uint32_t octets = words.size() == 2 ? parse_u32(words[1]).value_or(0) : 0;
        std::string raw = TRY(read_message(conn, octets));
        // Without DELE the next RETR goes out before this message is stored, so the server works
        // on it meanwhile. This answer has been read whole: still one command at a time.
        if (!delete_after && i + 1 < wanted.size()) TRY_STATUS(retr(i + 1));
        // Stored before DELE: should storing fail, the server keeps the message.
        if (Status stored_ok = sink(uid, std::move(raw)); !stored_ok) {
            (void)quit(conn);
            return stored_ok;
        }
        if (delete_after) {
            TRY_STATUS(pop3_send_command(conn, "DELE " + std::to_string(number)));
            (void)TRY(pop3_read_line(conn));
        }
    }
    return quit(conn);
}

Status pop3_download_session(Pop3Connection& conn, const std::set<std::string>& stored, bool delete_after,
                             const MessageSink& sink) {
    return pop3_download_planned(
        conn,
        [&](const std::vector<std::string>&) {
            return ListingPlan{stored, {}};
        },
        delete_after, sink);
}

Result<std::uint64_t> pop3_sync_session(Pop3Connection& conn, const Account& account, const StoreKey& key,
                                        const std::filesystem::path& store_dir) {
    const std::filesystem::path dir = pop3_dir(store_dir, account.id);
    // Before this sync writes anything: what earlier, killed syncs left behind goes first, so it
    // can neither pile up nor keep a full disk full.
    (void)remove_debris(key, dir);
    const bool delete_after = !account.pop3LeaveOnServer;
    std::optional<std::set<std::string>> listed;  // the whole listing, once it has been read
    auto plan = [&](const std::vector<std::string>& uids) {
        listed.emplace(uids.begin(), uids.end());
        return plan_listing(key, dir, *listed, delete_after);
    };
    // Without DELE nothing is lost when a head is indexed late, so heads go in batches; with DELE
    // every message is sealed and indexed before its DELE is sent.
    MessageBatch batch(key, dir);
    std::uint64_t handed = 0;
    Status downloaded = pop3_download_planned(
        conn, plan, delete_after, [&](const std::string& uid, std::string&& raw) -> Status {
            const MessageHead h = read_message_head(raw);
            const Sealed box = TRY(seal(key, raw));
            std::string().swap(raw);  // only the sealed copy is kept from here on
            if (delete_after)
                TRY_STATUS(store_sealed_message(key, dir, uid, box, h.from, h.subject, h.date));
            else
                TRY_STATUS(batch.add(uid, box, h.from, h.subject, h.date));
            ++handed;
            return {};
        });
    // Messages written before a failure are indexed all the same.
    Status flushed = batch.flush();
    // A UID deleted here is forgotten only once a whole listing no longer has it: neither a DELE's
    // nor a QUIT's answer proves the server dropped it (a QUIT cut off, refused, or answered +OK
    // by a server that then fails to expunge). One still listed gets its DELE again next time.
    if (listed) (void)forget_deleted_not_listed(key, dir, *listed);
    if (!downloaded) return fail(std::move(downloaded).error());
    if (!flushed) return fail(std::move(flushed).error());
    return handed;
}

Result<Pop3TestResult> pop3_test(const Net& net, const Account& account) {
    Pop3Connection conn = TRY(pop3_connect(net, account));
    return pop3_test_session(conn);
}

Result<Download> pop3_download(const Net& net, const Account& account, const std::set<std::string>& stored,
                               bool delete_after) {
    Pop3Connection conn = TRY(pop3_connect(net, account));
    Download out;
    TRY_STATUS(pop3_download_session(conn, stored, delete_after, [&](const std::string& uid, std::string&& raw) {
        out.emplace_back(uid, std::move(raw));
        return Status{};
    }));
    return out;
}

Result<std::uint64_t> pop3_sync(const Net& net, const Account& account, const StoreKey& key,
                                const std::filesystem::path& store_dir) {
    Pop3Connection conn = TRY(pop3_connect(net, account));
    return pop3_sync_session(conn, account, key, store_dir);
}

}  // namespace core::pop3
