#include "core/pop3.h"

#include <algorithm>
#include <cstdio>
#include <map>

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

// Server (host, port) of the account. No POP3 record: the IMAP host on the POP3S port; that
// record's `secure` does not apply here.
std::pair<std::string, std::uint16_t> server_of(const Account& account) {
    if (account.pop3) return {account.pop3->host, account.pop3->port};
    return {account.imap.host, std::uint16_t{995}};
}

// The same, or the refusal of a non-secure setting.
Result<std::pair<std::string, std::uint16_t>> pop3_server(const Account& account) {
    if (account.pop3 && !account.pop3->secure) return fail(std::string(kNotSecure));
    return server_of(account);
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

// The second word of a status line as a number ("+OK 2 320", "+OK 120 octets"), if it is one.
std::optional<std::uint32_t> second_number(std::string_view line) {
    const std::vector<std::string_view> words = split_words(line, 2);
    if (words.size() < 2) return std::nullopt;
    return parse_u32(words[1]);
}

// The lines of a multi-line answer up to the lone ".", each split into its first two words; a
// line with fewer words or without a message number is skipped.
Result<std::vector<std::pair<std::uint32_t, std::string>>> read_pairs(Pop3Connection& conn) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (;;) {
        std::string line = TRY(pop3_read_line(conn));
        if (trim(line, false) == ".") break;
        std::vector<std::string_view> words = split_words(line, 2);
        if (words.size() < 2) continue;
        std::optional<std::uint32_t> number = parse_u32(words[0]);
        if (!number) continue;
        out.emplace_back(*number, std::string(words[1]));
    }
    return out;
}

// STAT, UIDL and LIST: every message's number, UID and size, and whether the listing is whole.
Result<Listing> read_listing(Pop3Connection& conn) {
    TRY_STATUS(pop3_send_command(conn, "STAT"));
    const std::string stat = TRY(pop3_read_line(conn));
    TRY_STATUS(pop3_check_ok(stat));
    const std::optional<std::uint32_t> count = second_number(stat);
    TRY_STATUS(command_ok(conn, "UIDL"));
    Listing listing;
    for (auto& [number, uid] : TRY(read_pairs(conn))) listing.entries.push_back(Listed{number, std::move(uid), {}});
    TRY_STATUS(command_ok(conn, "LIST"));
    std::map<std::uint32_t, std::uint64_t> sizes;
    for (const auto& [number, size] : TRY(read_pairs(conn)))
        if (std::optional<std::uint32_t> octets = parse_u32(size)) sizes.emplace(number, *octets);
    for (Listed& e : listing.entries)
        if (auto it = sizes.find(e.number); it != sizes.end()) e.size = it->second;
    // A listing cut short would forget deleted copies the server still holds.
    listing.whole = count && *count == listing.entries.size();
    return listing;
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
    Pop3TestResult result;
    result.count = second_number(line).value_or(0);
    TRY_STATUS(quit(conn));
    return result;
}

std::string mailbox_identity(const Account& account) {
    const auto [host, port] = server_of(account);
    return host + ":" + std::to_string(port) + "/" + account.auth.user;
}

ListingPlan plan_listing(const StoreKey& key, const std::filesystem::path& dir, std::string_view mailbox,
                         const Listing& listing, bool leave_on_server) {
    ListingPlan plan;
    // Without leave on server every listed message is fetched: none is deleted there before its
    // download has been compared with what is kept here.
    if (!leave_on_server) {
        for (std::size_t i = 0; i < listing.entries.size(); ++i) plan.fetch.push_back(i);
        return plan;
    }
    const Index index = load_index(key, dir);
    const std::set<std::uint64_t> files = readable_message_files(key, dir, index);
    plan.recheck = index.recheck;
    const std::uint64_t box = mailbox_number(index, mailbox);
    std::map<std::string_view, std::size_t> times_listed;
    for (const Listed& e : listing.entries) ++times_listed[e.uid];
    // Copies of this mailbox by UID, each taken by one listed message at most.
    std::multimap<std::string_view, const StoredHead*> heads;
    std::multimap<std::string_view, const DeletedCopy*> deleted;
    for (const StoredHead& h : index.heads)
        if (h.box == box) heads.emplace(h.uid, &h);
    for (const DeletedCopy& d : index.deleted)
        if (d.box == box) deleted.emplace(d.uid, &d);
    plan.forgets = std::any_of(deleted.begin(), deleted.end(), [&](const auto& d) { return !times_listed.contains(d.first); });
    // A size an older index did not keep is taken from the listing, once, where the UID is
    // listed once; from then on the size is checked.
    auto same_size = [&](const auto& copy, const Listed& e) {
        if (!e.size) return false;
        if (copy.size) return *copy.size == *e.size;
        if (times_listed[e.uid] != 1) return false;
        plan.sizes.emplace_back(e.uid, *e.size);
        return true;
    };
    auto take = [&](auto& copies, const Listed& e, auto&& usable) {
        auto [first, last] = copies.equal_range(e.uid);
        for (auto it = first; it != last; ++it)
            if (same_size(*it->second, e) && usable(*it->second)) {
                copies.erase(it);
                return true;
            }
        return false;
    };
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const Listed& e = listing.entries[i];
        if (take(deleted, e, [](const DeletedCopy&) { return true; })) continue;
        // A copy that was cut, or whose file does not read back, is fetched again into its row.
        // Whether a file opens is proven before any DELE; here a look at the folder keeps a sync
        // of a large mailbox with nothing new from opening every file, unless the store says
        // some may not open.
        if (take(heads, e, [&](const StoredHead& h) { return !h.cut && files.contains(h.num); })) continue;
        plan.fetch.push_back(i);
    }
    return plan;
}

Result<std::uint64_t> pop3_sync_session(Pop3Connection& conn, const Account& account, const StoreKey& key,
                                        const std::filesystem::path& store_dir) {
    const std::filesystem::path dir = pop3_dir(store_dir, account.id);
    // Before this sync writes anything: what earlier, killed syncs left behind goes first, so it
    // can neither pile up nor keep a full disk full.
    (void)remove_debris(key, dir);
    const bool delete_after = !account.pop3LeaveOnServer;
    const std::string mailbox = mailbox_identity(account);
    const Listing listing = TRY(read_listing(conn));
    const ListingPlan plan = plan_listing(key, dir, mailbox, listing, account.pop3LeaveOnServer);
    (void)learn_sizes(key, dir, mailbox, plan.sizes);

    // Without DELE nothing is lost when a head is indexed late, so heads go in batches; with DELE
    // every message is sealed and indexed before its DELE is sent.
    MessageBatch batch(key, dir);
    std::uint64_t stored = 0;
    bool store_failed = false;  // the connection is sound: QUIT still goes out
    auto local = [&](Status st) {
        store_failed = !st;
        return st;
    };
    auto retr = [&](std::size_t i) {
        return pop3_send_command(conn, "RETR " + std::to_string(listing.entries[plan.fetch[i]].number));
    };
    auto fetch_all = [&]() -> Status {
        for (std::size_t i = 0; i < plan.fetch.size(); ++i) {
            const Listed& e = listing.entries[plan.fetch[i]];
            if (i == 0 || delete_after) TRY_STATUS(retr(i));
            const std::string reply = TRY(pop3_read_line(conn));
            TRY_STATUS(pop3_check_ok(reply));
            // The count many servers put in the +OK, and LIST's size, are exact by RFC 1939, but
            // some servers give estimates: a copy shorter than either may be cut, so it stays on
            // the server until a second download gives the same bytes.
            const std::optional<std::uint32_t> octets = second_number(reply);
            std::string raw = TRY(read_message(conn, octets.value_or(0)));
            // Without DELE the next RETR goes out before this message is stored, so the server
            // works on it meanwhile. This answer has been read whole: still one command at a time.
            if (!delete_after && i + 1 < plan.fetch.size()) TRY_STATUS(retr(i + 1));
            const Arrival arrival{e.uid, mailbox, e.size, message_digest(raw),
                                  raw.size() >= e.size.value_or(0) && raw.size() >= octets.value_or(0)};
            const MessageHead h = read_message_head(raw);
            Result<Sealed> box = seal(key, raw);
            if (!box) return local(fail(std::move(box).error()));
            std::string().swap(raw);  // only the sealed copy is kept from here on
            if (!delete_after) {
                TRY_STATUS(local(batch.add(arrival, *box, h.from, h.subject, h.date)));
                continue;
            }
            Result<Kept> keep = keep_message(key, dir, arrival, *box, h.from, h.subject, h.date);
            if (!keep) return local(fail(std::move(keep).error()));
            const Kept kept = *keep;
            stored += kept.stored;
            if (!kept.exact) continue;
            // Only now is the message here whole, or known as one the user deleted here. Only
            // the next listing tells whether the DELE took, so its answer is not judged.
            TRY_STATUS(pop3_send_command(conn, "DELE " + std::to_string(e.number)));
            (void)TRY(pop3_read_line(conn));
        }
        return {};
    };
    // Should storing fail, the server keeps the message: QUIT commits only the DELEs sent.
    Status downloaded = fetch_all();
    if (downloaded)
        downloaded = quit(conn);
    else if (store_failed)
        (void)quit(conn);
    // Messages written before a failure are indexed all the same.
    Status flushed = batch.flush();
    stored += batch.stored();
    // A deleted copy is forgotten only once a whole listing no longer has its UID: neither a
    // DELE's nor a QUIT's answer proves the server dropped it.
    if (listing.whole && plan.forgets) {
        std::set<std::string> listed;
        for (const Listed& e : listing.entries) listed.insert(e.uid);
        (void)forget_deleted_not_listed(key, dir, mailbox, listed);
    }
    if (!downloaded) return fail(std::move(downloaded).error());
    if (!flushed) return fail(std::move(flushed).error());
    // Every copy that did not read back has been fetched again.
    (void)clear_recheck(key, dir, plan.recheck);
    return stored;
}

Result<Pop3TestResult> pop3_test(const Net& net, const Account& account) {
    Pop3Connection conn = TRY(pop3_connect(net, account));
    return pop3_test_session(conn);
}

Result<std::uint64_t> pop3_sync(const Net& net, const Account& account, const StoreKey& key,
                                const std::filesystem::path& store_dir) {
    Pop3Connection conn = TRY(pop3_connect(net, account));
    return pop3_sync_session(conn, account, key, store_dir);
}

}  // namespace core::pop3
