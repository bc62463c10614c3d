// BENCH <reader>_growth: for every reader of outside input, the families of hostile input that
// attackers write (openers without closers, separators repeated, deep nesting, one token repeated,
// long runs without a blank), each read through the entry point the engine calls, at a size and at
// four times that size. The figure is the worst family's time at 4x over its time at 1x: linear
// work gives about 4, quadratic about 16. The worst family's name goes to stderr, with every
// family's figure.
//
// Each time is the least processor time of repeated reads, each from cold caches, the two sizes
// read in turn, in a child process on a 1 MiB stack: a reader that crashes (its stack use growing
// with its input shows there first) or runs for minutes cannot take the bench with it, and a 4x
// read that has not finished at kCap times the 1x time is stopped and counts as kCap. A reader that already needs more than kSlowSeconds at 1x is measured at a
// quarter of that size instead, so a quadratic reader costs seconds here, not an hour. A family
// over the bound is measured twice more and keeps its lowest figure. The socket readers read from
// a loopback peer that sends its script at once.
//
// `bench_growth [<reader> [<family> [<KiB>]]]` runs one reader, one family of it, at another size.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/address.h"
#include "core/base64.h"
#include "core/calendar.h"
#include "core/header_words.h"
#include "core/imap.h"
#include "core/imap_session.h"
#include "core/json/scan.h"
#include "core/json/value.h"
#include "core/mime_builder.h"
#include "core/net/connect.h"
#include "core/pop3.h"
#include "core/render.h"
#include "core/smtp_session.h"
#include "src/lib/commands.h"
#include "tests/support/small_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBase = 256 * 1024;  // the 1× size; 4× is 1 MiB
constexpr double kBound = 6;               // the target: linear work gives about 4
constexpr double kCap = 24;                // a 4× round stopped at this many 1× times counts as this ratio
constexpr double kSlowSeconds = 1.0;       // a 1× round slower than this: measured a size lower
constexpr double kStopSeconds = 20.0;      // a 1× round slower than this is stopped (and measured lower)
constexpr double kRoundSeconds = 0.3;      // rounds go on until this much time and kMinRounds
constexpr int kMinRounds = 7, kMaxRounds = 40;
constexpr std::size_t kEvictBytes = 64u << 20;  // more than the machine's caches

// `unit` repeated until the text holds at least `n` bytes.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(n + unit.size());
    while (out.size() < n) out.append(unit);
    return out;
}

// `unit` repeated `count` times as one header field folded before column 76, `tail` after it.
std::string folded(std::string_view name, std::string_view unit, std::size_t count, std::string_view tail = "") {
    std::string out = std::string(name) + ":";
    std::size_t column = out.size();
    auto put = [&](std::string_view piece) {
        if (column + piece.size() > 76) {
            out += "\r\n ";
            column = 1;
        }
        out += piece;
        column += piece.size();
    };
    for (std::size_t k = 0; k < count; ++k) put(unit);
    if (!tail.empty()) put(tail);
    return out + "\r\n";
}

// Units numbered in turn ("<a0@x>", "<a1@x>", ...) until `n` bytes.
std::string numbered(std::string_view before, std::string_view after, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; out.size() < n; ++k) out.append(before).append(std::to_string(k)).append(after);
    return out;
}

// ---- a loopback peer: sends its script at once, reads and drops what the client writes ----

class Peer {
public:
    explicit Peer(std::string script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("bench_growth: loopback peer");
            std::_Exit(2);
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer() {
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        // A real server answers as the client asks; this one sends ahead, but no further than a
        // real one's buffers would hold, so the client's kernel never queues the whole script.
        const int buffer = 64 << 10;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        // The client may write much (a RETR per listed message) before it reads: drain it alongside.
        std::thread drain([fd] {
            char buf[65536];
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
        });
        std::string_view rest = script_;
        while (!rest.empty()) {
            const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::shutdown(fd, SHUT_WR);
        drain.join();
        ::close(fd);
    }

    std::string script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

std::unique_ptr<core::net::LineStream> connect_to(const Peer& peer) {
    auto stream = core::net::connect_plain(core::Net{}, "127.0.0.1", peer.port(), std::chrono::seconds(60));
    if (!stream) {
        std::fprintf(stderr, "bench_growth: loopback connect: %s\n", stream.error().c_str());
        std::_Exit(2);
    }
    return std::move(*stream);
}

// ---- the readers ----

struct Family {
    const char* name;
    std::function<std::string(std::size_t)> make;  // the reader's input of about n bytes
};

struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;
    std::vector<Family> families;
    std::size_t base = kBase;
};

// A mail around a body, with extra header lines in front.
std::string mail(std::string_view headers, std::string_view content_type, std::string_view body) {
    return "From: Anna <anna@example.org>\r\nTo: bob@example.org\r\nSubject: Hallo\r\n" + std::string(headers) +
           "MIME-Version: 1.0\r\nContent-Type: " + std::string(content_type) + "\r\n\r\n" + std::string(body) +
           "\r\n";
}

std::string html_mail(const std::string& html) { return mail("", "text/html; charset=utf-8", html); }

void render(const std::string& raw) { (void)core::render::render_message(core::Account{}, 1, raw); }

// A related mail of n bytes: one-pixel parts and as many cid: names, each matching no part.
std::string unknown_cids(std::size_t n) {
    std::string html = "<html><body>", parts;
    for (std::size_t k = 0; html.size() + parts.size() < n; ++k) {
        html += "<img src=\"cid:name" + std::to_string(k) + "@x\">";
        parts += "--r\r\nContent-Type: image/png\r\nContent-ID: <part" + std::to_string(k) +
                 "@x>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n";
    }
    return mail("", "multipart/related; boundary=r",
                "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "</body></html>\r\n" + parts +
                    "--r--");
}

std::string many_parts(std::size_t n) {
    return mail("", "multipart/mixed; boundary=m",
                repeat("--m\r\nContent-Type: text/plain\r\n\r\nx\r\n", n) + "--m--");
}

std::string nested_parts(std::size_t n) {
    std::string open, close;
    for (std::size_t k = 0; open.size() + close.size() < n; ++k) {
        const std::string b = "b" + std::to_string(k);
        open += "--" + b + "\r\nContent-Type: multipart/mixed; boundary=" + "b" + std::to_string(k + 1) + "\r\n\r\n";
        close = "--" + b + "--\r\n" + close;
    }
    return mail("", "multipart/mixed; boundary=b0", open + "--end\r\n" + close);
}

// An IMAP answer: the untagged data, then the tagged OK of the command after LOGIN.
std::string imap_answer(const std::string& untagged) { return untagged + "\r\na2 OK done\r\n"; }

// Through the account test, the one reader of CAPABILITY's names; the parser reads every other
// answer there as after any command.
void imap_read(const std::string& answer) {
    Peer peer("* OK ready\r\na1 OK logged in\r\n" + answer);
    core::imap::ImapPeer imap{[&]() -> core::Result<std::unique_ptr<core::net::LineStream>> { return connect_to(peer); },
                              core::Auth{"u", "p"}};
    (void)core::imap::imap_test(imap);
}

std::string envelope_of(const std::string& from_list, const std::string& subject) {
    return "* 1 FETCH (UID 7 ENVELOPE (\"Mon, 7 Feb 1994 21:52:25 -0800\" " + subject + " (" + from_list +
           ") NIL NIL NIL NIL NIL NIL \"<id@x>\"))";
}

// A POP3 sync's session: STAT, UIDL and LIST answers, then the RETR answer of the first listed
// message (refused when there is none: the listing alone is read) and QUIT's.
std::string pop3_script(const std::vector<std::string>& listing, const std::optional<std::string>& message) {
    std::string s = "+OK " + std::to_string(listing.size()) + " 0\r\n+OK\r\n";
    for (const auto& l : listing) s += l + "\r\n";
    s += ".\r\n+OK\r\n";
    for (std::size_t k = 0; k < listing.size(); ++k) s += std::to_string(k + 1) + " 3\r\n";
    s += ".\r\n";
    s += message ? "+OK\r\n" + *message + ".\r\n" : "-ERR gone\r\n";
    return s + "+OK bye\r\n";
}

void pop3_read(const std::string& script) {
    static const std::filesystem::path store =
        std::filesystem::temp_directory_path() / ("tavimo-growth-pop3-" + std::to_string(::getpid()));
    Peer peer(script);
    core::pop3::Pop3Connection conn{connect_to(peer)};
    core::Account account;
    account.id = "growth";
    account.pop3LeaveOnServer = true;
    (void)core::pop3::pop3_sync_session(conn, account, core::StoreKey{}, store);
    std::error_code ec;
    std::filesystem::remove_all(store, ec);
}

std::string pop3_message(const std::string& body) { return "From: a@example.org\r\nSubject: s\r\n\r\n" + body; }

// An EHLO answer of n bytes in lines of at most 4,000 bytes of `unit`.
std::string ehlo(std::string_view unit, std::size_t n) {
    std::string s = "250-smtp.example.org\r\n";
    while (s.size() < n) s += "250-" + repeat(unit, 4000 - unit.size()) + "\r\n";
    return s + "250 HELP\r\n";
}

// The same, the AUTH lines naming distinct mechanisms ("AUTH X0 X1 ...").
std::string ehlo_distinct_mechanisms(std::size_t n) {
    std::string s = "250-smtp.example.org\r\n";
    for (std::size_t k = 0; s.size() < n;) {
        std::string line = "250-AUTH";
        while (line.size() < 4000) line += " X" + std::to_string(k++);
        s += line + "\r\n";
    }
    return s + "250 HELP\r\n";
}

// Names that all share one std::hash value (libstdc++'s unseeded 64-bit Murmur form), as a
// server can craft them: every step of that hash can be undone, so for two first blocks a second
// block can be solved that brings both to the same state; `pairs` such pairs in a row give
// 2^pairs names of one hash. `hashed_prefix` and `hashed_suffix` are what the reader puts around
// a name before it hashes it, `allowed` the bytes the reader keeps as they are.
class CollidingNames {
public:
    CollidingNames(std::string hashed_prefix, std::string name_prefix, std::string name_suffix,
                   std::string hashed_suffix, bool (*allowed)(unsigned char), int pairs = 14)
        : name_prefix_(std::move(name_prefix)), name_suffix_(std::move(name_suffix)) {
        const std::string head = hashed_prefix + name_prefix_, tail = name_suffix_ + hashed_suffix;
        if (head.size() % 8 != 0 || tail.size() % 8 != 0) std::abort();
        const std::size_t len = head.size() + 16 * static_cast<std::size_t>(pairs) + tail.size();
        std::uint64_t state = kSeed ^ (len * kMul);
        for (std::size_t i = 0; i < head.size(); i += 8) state = step(state, load(head.data() + i));
        std::uint64_t draw = 0x9e3779b97f4a7c15ULL;
        auto random_block = [&] {
            std::uint64_t b = 0;
            for (int k = 0; k < 8; ++k) {
                unsigned char c;
                do {
                    draw = draw * 6364136223846793005ULL + 1442695040888963407ULL;
                    c = static_cast<unsigned char>(draw >> 56);
                } while (!allowed(c));
                b |= std::uint64_t{c} << (8 * k);
            }
            return b;
        };
        for (int p = 0; p < pairs; ++p) {
            const std::uint64_t a = random_block(), b = random_block();
            const std::uint64_t joined = (state ^ mix(a)) * kMul ^ mix(b);
            for (;;) {
                const std::uint64_t a2 = random_block();
                if (a2 == a) continue;
                const std::uint64_t b2 = unmix(joined ^ (state ^ mix(a2)) * kMul);
                if (!all_allowed(b2, allowed)) continue;
                choices_.push_back({text(a) + text(b), text(a2) + text(b2)});
                break;
            }
            state = joined * kMul;
        }
    }

    std::size_t count() const { return std::size_t{1} << choices_.size(); }
    // The j-th name: pair i takes its second choice where bit i of j is set.
    std::string name(std::size_t j) const {
        std::string out = name_prefix_;
        for (std::size_t i = 0; i < choices_.size(); ++i) out += (j >> i & 1) ? choices_[i].second : choices_[i].first;
        return out + name_suffix_;
    }

private:
    static constexpr std::uint64_t kMul = (std::uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
    static constexpr std::uint64_t kSeed = 0xc70f6907;
    static std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse
    static std::uint64_t inverse(std::uint64_t a) {
        std::uint64_t x = a;
        for (int i = 0; i < 6; ++i) x *= 2 - a * x;
        return x;
    }
    static std::uint64_t mix(std::uint64_t k) { return shift_mix(k * kMul) * kMul; }
    static std::uint64_t unmix(std::uint64_t d) { return shift_mix(d * inverse(kMul)) * inverse(kMul); }
    static std::uint64_t step(std::uint64_t state, std::uint64_t block) { return (state ^ mix(block)) * kMul; }
    static std::uint64_t load(const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    static std::string text(std::uint64_t b) { return std::string(reinterpret_cast<const char*>(&b), 8); }
    static bool all_allowed(std::uint64_t b, bool (*allowed)(unsigned char)) {
        for (int k = 0; k < 8; ++k)
            if (!allowed(static_cast<unsigned char>(b >> (8 * k)))) return false;
        return true;
    }

    std::string name_prefix_, name_suffix_;
    std::vector<std::pair<std::string, std::string>> choices_;
};

// Names of one hash joined by `gap` until the text holds n bytes; a warning when this library's
// hash is not the one the names were made for (the family then measures distinct names only).
std::string colliding_list(const CollidingNames& names, std::string_view hashed_prefix, std::string_view hashed_suffix,
                           std::string_view gap, std::size_t n) {
    const auto hashed = [&](std::size_t j) { return std::string(hashed_prefix) + names.name(j) + std::string(hashed_suffix); };
    if (std::hash<std::string>{}(hashed(0)) != std::hash<std::string>{}(hashed(names.count() - 1)))
        std::fprintf(stderr, "bench_growth: the crafted names do not collide under this std::hash\n");
    std::string out;
    for (std::size_t j = 0; out.size() < n && j < names.count(); ++j) out.append(gap).append(names.name(j));
    return out;
}

bool imap_atom_byte(unsigned char c) {
    return c > 0x20 && c < 0x7F && !std::strchr("(){%*\"\\[]", c);
}
bool smtp_mechanism_byte(unsigned char c) { return c > 0x20 && c < 0x7F && !(c >= 'a' && c <= 'z'); }

// The IMAP reader keeps a name X as "Atom(X)".
const CollidingNames& colliding_capabilities() {
    static const CollidingNames names("Atom(", "AAA", "ZZZZZZZ", ")", imap_atom_byte);
    return names;
}
const CollidingNames& colliding_mechanisms() {
    static const CollidingNames names("", "", "", "", smtp_mechanism_byte);
    return names;
}

// An EHLO answer whose AUTH lines (at most 4,000 bytes each) name mechanisms of one hash.
std::string ehlo_colliding_mechanisms(std::size_t n) {
    const std::string all = colliding_list(colliding_mechanisms(), "", "", " ", n);
    std::string s = "250-smtp.example.org\r\n";
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = std::min(all.size(), pos + 4000);
        if (end < all.size()) end = all.rfind(' ', end);
        s += "250-AUTH" + all.substr(pos, end - pos) + "\r\n";
        pos = end;
    }
    return s + "250 HELP\r\n";
}

void smtp_read(const std::string& script) {
    Peer peer(script);
    auto stream = connect_to(peer);
    if (auto reply = core::smtp::read_reply(*stream)) (void)core::smtp::parse_ehlo(*reply);
}

std::string feed(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + events + "END:VCALENDAR\r\n";
}
std::string event(const std::string& lines) {
    return "BEGIN:VEVENT\r\nUID:e@x\r\nDTSTART:20260110T090000Z\r\nDTEND:20260110T100000Z\r\n" + lines +
           "END:VEVENT\r\n";
}

constexpr std::int64_t kAgendaNow = 1767225600000;  // 2026-01-01T00:00:00Z

void agenda(const std::string& text) {
    std::vector<core::cal::CalendarEventRow> rows;
    (void)core::cal::add_feed_rows(text, core::Calendar{"c", "Familie", "", "#336699"},
                                   core::cal::agenda_window(kAgendaNow, 45), core::cal::Zone{}, rows);
}

std::string rrule(const std::string& value) { return feed(event("RRULE:" + value + "\r\n")); }

// Request bodies and identity answers meet the same hostile texts.
std::vector<Family> json_families() {
    return {
        {"nesting", [](std::size_t n) { return "{\"a\":[" + repeat("[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]],", n) + "1]}"; }},
        {"unclosed_arrays", [](std::size_t n) { return "{\"a\":" + repeat("[", 120) + repeat("1,", n); }},
        {"string_escapes", [](std::size_t n) { return "{\"a\":\"" + repeat("\\u00e9", n) + "\"}"; }},
        {"unclosed_string", [](std::size_t n) { return "{\"a\":\"" + repeat("a", n); }},
        {"members", [](std::size_t n) { return "{" + numbered("\"k", "\":0,", n) + "\"z\":0}"; }},
        {"same_key", [](std::size_t n) { return "{" + repeat("\"a\":0,", n) + "\"z\":0}"; }},
        {"numbers", [](std::size_t n) { return "{\"a\":[" + repeat("1,", n) + "1]}"; }},
        {"long_number", [](std::size_t n) { return "{\"a\":1" + repeat("0", n) + "}"; }},
    };
}

std::vector<Reader> readers() {
    return {
        {"header_words",
         [](const std::string& s) { (void)core::decode_header_words(s); },
         {
             {"unclosed_words", [](std::size_t n) { return repeat("=?c?q?a", n); }},
             {"openers", [](std::size_t n) { return repeat("=?", n); }},
             {"opener_then_run", [](std::size_t n) { return "=?utf-8?q?" + repeat("a", n); }},
             {"adjacent_words", [](std::size_t n) { return repeat("=?utf-8?q?a?= ", n); }},
             {"base64_words_unspaced", [](std::size_t n) { return repeat("=?utf-8?b?w6k=?=", n); }},
             {"unknown_charset_words", [](std::size_t n) { return repeat("=?x-none?q?a?= ", n); }},
             {"closers", [](std::size_t n) { return repeat("?=", n); }},
         }},
        {"address_list",
         [](const std::string& s) { (void)core::smtp::parse_mailbox_list(s); },
         {
             {"colons", [](std::size_t n) { return repeat("w", n / 2) + "@" + repeat(":", n / 2); }},
             {"many_entries", [](std::size_t n) { return repeat("anna@example.org, ", n); }},
             {"separators", [](std::size_t n) { return "anna@example.org" + repeat(",;", n); }},
             {"unclosed_comments", [](std::size_t n) { return "anna@example.org " + repeat("(", n); }},
             {"nested_comments", [](std::size_t n) { return "a@b.c " + repeat("(", n / 2) + repeat(")", n / 2); }},
             {"unclosed_quote", [](std::size_t n) { return "\"" + repeat("a ", n); }},
             {"quoted_escapes", [](std::size_t n) { return "\"" + repeat("\\\"", n) + "\" <a@b.c>"; }},
             {"angles", [](std::size_t n) { return repeat("<", n); }},
             {"unclosed_literal", [](std::size_t n) { return "a@[" + repeat("1.", n); }},
             {"groups", [](std::size_t n) { return repeat("Team: a@b.c;", n); }},
             {"phrase_words", [](std::size_t n) { return repeat("Anna ", n) + "<a@b.c>"; }},
         }},
        {"address_received",
         render,
         {
             {"many_mailboxes", [](std::size_t n) { return mail("Cc: " + repeat("Anna <a@b.c>, ", n) + "\r\n", "text/plain", "x"); }},
             {"encoded_names",
              [](std::size_t n) { return mail("Cc: " + repeat("=?utf-8?q?Anna?= <a@b.c>, ", n) + "\r\n", "text/plain", "x"); }},
             {"groups", [](std::size_t n) { return mail("Cc: " + repeat("Team: a@b.c;, ", n) + "\r\n", "text/plain", "x"); }},
             {"comments", [](std::size_t n) { return mail("Cc: a@b.c " + repeat("(", n) + "\r\n", "text/plain", "x"); }},
             {"unclosed_quote", [](std::size_t n) { return mail("Cc: \"" + repeat("a ", n) + "\r\n", "text/plain", "x"); }},
             {"separators", [](std::size_t n) { return mail("Cc: a@b.c" + repeat(",", n) + "\r\n", "text/plain", "x"); }},
             {"unclosed_comment_then_addresses",
              [](std::size_t n) { return mail("Cc: Anna (" + repeat("(x <a@b.c>, ", n) + "\r\n", "text/plain", "x"); }},
             {"words_with_parentheses",
              [](std::size_t n) { return mail("Cc: " + repeat("=?utf-8?q?a(b?= ", n) + "<a@b.c>\r\n", "text/plain", "x"); }},
             {"empty_addresses", [](std::size_t n) { return mail("Cc: " + repeat("Name <>, ", n) + "\r\n", "text/plain", "x"); }},
             {"nested_groups", [](std::size_t n) { return mail(folded("Cc", "a:", n / 2, " a@b.c;"), "text/plain", "x"); }},
             {"nested_groups_from", [](std::size_t n) { return folded("From", "a:", n / 2, " a@b.c;") + "Subject: x\r\n\r\nx\r\n"; }},
             {"nested_comments", [](std::size_t n) { return mail(folded("Cc", "(", n / 2) + folded("To", ")", n / 2), "text/plain", "x"); }},
             {"nested_angles", [](std::size_t n) { return mail(folded("Cc", "<", n), "text/plain", "x"); }},
             {"nested_quotes", [](std::size_t n) { return mail(folded("Cc", "\"", n), "text/plain", "x"); }},
             {"attached_nested_groups",
              [](std::size_t n) {
                  return mail("", "multipart/mixed; boundary=m",
                              "--m\r\nContent-Type: message/rfc822\r\n\r\n" + folded("From", "a:", n / 2) +
                                  "Subject: x\r\n\r\nx\r\n--m--");
              }},
         }},
        {"msgid",
         [](const std::string& s) { (void)core::smtp::reply_references(s, core::smtp::first_message_id(s)); },
         {
             {"openers", [](std::size_t n) { return repeat("<", n); }},
             {"unclosed_id", [](std::size_t n) { return "<" + repeat("a", n); }},
             {"same_id", [](std::size_t n) { return repeat("<a@example.org> ", n); }},
             {"distinct_ids", [](std::size_t n) { return numbered("<a", "@example.org> ", n); }},
             {"unclosed_quote", [](std::size_t n) { return "<\"" + repeat("a", n); }},
             {"unclosed_literal", [](std::size_t n) { return "<a@[" + repeat("1", n); }},
             {"at_signs", [](std::size_t n) { return "<" + repeat("@", n) + ">"; }},
         }},
        {"render",
         render,
         {
             {"unknown_cids", unknown_cids},
             {"nesting", [](std::size_t n) { return html_mail(repeat("<div>", n)); }},
             {"formatting_unclosed", [](std::size_t n) { return html_mail(repeat("<b><i><u>", n)); }},
             {"closers_unopened", [](std::size_t n) { return html_mail(repeat("</b>", n)); }},
             {"table_cells", [](std::size_t n) { return html_mail("<table>" + repeat("<td><table>", n)); }},
             {"tag_openers", [](std::size_t n) { return html_mail(repeat("<a ", n)); }},
             {"unclosed_comment", [](std::size_t n) { return html_mail("<p>x</p><!--" + repeat("a", n)); }},
             {"comments", [](std::size_t n) { return html_mail(repeat("<!--x-->", n)); }},
             {"attributes", [](std::size_t n) { return html_mail("<p" + repeat(" a=b", n) + ">x</p>"); }},
             {"style_declarations",
              [](std::size_t n) { return html_mail("<p style=\"" + repeat("color:red;", n) + "\">x</p>"); }},
             {"style_urls",
              [](std::size_t n) { return html_mail("<p style=\"" + repeat("background:url(http://x/);", n) + "\">x</p>"); }},
             {"links", [](std::size_t n) { return html_mail(repeat("<a href=\"https://example.org/\">x</a>", n)); }},
             {"images_remote", [](std::size_t n) { return html_mail(repeat("<img src=\"https://example.org/i.png\">", n)); }},
             {"entities", [](std::size_t n) { return html_mail(repeat("&amp;", n)); }},
             {"plain_long_line", [](std::size_t n) { return mail("", "text/plain; charset=utf-8", repeat("a", n)); }},
             {"plain_urls", [](std::size_t n) { return mail("", "text/plain", repeat("https://example.org/ ", n)); }},
             {"many_parts", many_parts},
             {"nested_parts", nested_parts},
             {"attachment_names",
              [](std::size_t n) {
                  return mail("", "multipart/mixed; boundary=m",
                              repeat("--m\r\nContent-Type: application/pdf; name=\"=?utf-8?q?a?=.pdf\"\r\n\r\nx\r\n", n) +
                                  "--m--");
              }},
             {"header_lines", [](std::size_t n) { return mail(repeat("X-A: b\r\n", n), "text/plain", "x"); }},
             {"nested_messages",
              [](std::size_t n) { return repeat("From: a@b.c\r\nContent-Type: message/rfc822\r\n\r\n", n / 48) + "Subject: x\r\n\r\nx\r\n"; }},
             {"type_parameters",
              [](std::size_t n) {
                  return mail("", "multipart/mixed; boundary=m",
                              "--m\r\nContent-Type: application/octet-stream" + numbered(";\r\n p", "=v", n) + "\r\n\r\nx\r\n--m--");
              }},
             {"rfc2231_continuations",
              [](std::size_t n) {
                  return mail("", "multipart/mixed; boundary=m",
                              "--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment" +
                                  numbered(";\r\n filename*", "*=a", n) + "\r\n\r\nx\r\n--m--");
              }},
             {"subject_words", [](std::size_t n) { return mail(folded("Subject", " =?utf-8?q?a?=", n / 14), "text/plain", "x"); }},
         }},
        {"imap",
         imap_read,
         {
             {"flags", [](std::size_t n) { return imap_answer("* 1 FETCH (UID 1 FLAGS (" + repeat("\\Seen ", n) + "))"); }},
             {"search_numbers", [](std::size_t n) { return imap_answer("* SEARCH" + repeat(" 1", n)); }},
             {"nested_lists",
              [](std::size_t n) { return imap_answer("* 1 FETCH (UID 1 BODYSTRUCTURE (" + repeat("((((((((((\"a\"))))))))))", n) + "))"); }},
             {"envelope_addresses",
              [](std::size_t n) { return imap_answer(envelope_of(repeat("(\"Anna\" NIL \"anna\" \"example.org\")", n), "\"s\"")); }},
             {"quoted_escapes",
              [](std::size_t n) { return imap_answer(envelope_of("(NIL NIL \"a\" \"b\")", "\"" + repeat("\\\"", n) + "\"")); }},
             {"body_literal",
              [](std::size_t n) { return imap_answer("* 1 FETCH (UID 1 BODY[] {" + std::to_string(n) + "}\r\n" + repeat("a", n) + ")"); }},
             {"small_literals", [](std::size_t n) { return imap_answer(repeat("* 1 FETCH (UID 1 BODY[] {1}\r\na)\r\n", n)); }},
             {"unclosed_code", [](std::size_t n) { return imap_answer("* OK [" + repeat("A", n)); }},
             {"skipped_responses", [](std::size_t n) { return imap_answer(repeat("* 1 EXISTS\r\n", n)); }},
             {"literal_announcements", [](std::size_t n) { return imap_answer("* OK " + repeat("{5}", n)); }},
             {"capabilities", [](std::size_t n) { return imap_answer("* CAPABILITY IMAP4rev1" + numbered(" X", "", n)); }},
             {"colliding_capabilities",
              [](std::size_t n) {
                  return imap_answer("* CAPABILITY IMAP4rev1" + colliding_list(colliding_capabilities(), "Atom(", ")", " ", n));
              }},
         }},
        {"pop3",
         pop3_read,
         {
             {"uidl_same_uid",
              [](std::size_t n) { return pop3_script(std::vector<std::string>(n / 8, "1 uid"), std::nullopt); }},
             {"uidl_blank_runs",
              [](std::size_t n) {
                  return pop3_script(std::vector<std::string>(n / 60000 + 1, "1" + repeat(" ", 59990) + "u"), std::nullopt);
              }},
             {"message_long_line", [](std::size_t n) { return pop3_script({"1 u"}, pop3_message(repeat("a", n) + "\r\n")); }},
             {"message_dot_lines", [](std::size_t n) { return pop3_script({"1 u"}, pop3_message(repeat("..\r\n", n))); }},
             {"message_empty_lines", [](std::size_t n) { return pop3_script({"1 u"}, pop3_message(repeat("\r\n", n))); }},
         }},
        {"pop3_head",
         [](const std::string& s) { (void)core::pop3::read_message_head(s); },
         {
             {"header_lines", [](std::size_t n) { return repeat("X-A: b\r\n", n) + "From: a@b.c\r\n\r\nx"; }},
             {"no_blank_line", [](std::size_t n) { return "From: a@b.c\r\n" + repeat("a\r\n", n); }},
             {"many_senders", [](std::size_t n) { return "From: " + repeat("Anna <a@b.c>, ", n) + "\r\n\r\nx"; }},
             {"folded_subject", [](std::size_t n) { return "From: a@b.c\r\nSubject: " + repeat("a\r\n ", n) + "\r\n\r\nx"; }},
             {"nested_groups", [](std::size_t n) { return folded("From", "a:", n / 2, " a@b.c;") + "\r\nx"; }},
             {"nested_group_fields", [](std::size_t n) { return repeat("To: a:a:a:a:a:a:a:a:a:a:\r\n", n / 26) + "\r\nx"; }},
         }},
        {"smtp",
         smtp_read,
         {
             {"auth_mechanisms", [](std::size_t n) { return ehlo("AUTH PLAIN LOGIN ", n); }},
             {"auth_distinct_mechanisms", ehlo_distinct_mechanisms},
             {"auth_colliding_mechanisms", ehlo_colliding_mechanisms},
             {"one_token", [](std::size_t n) { return ehlo("A", n); }},
             {"blank_runs", [](std::size_t n) { return ehlo(" ", n); }},
             {"keywords", [](std::size_t n) { return ehlo("STARTTLS ", n); }},
         },
         448 * 1024},  // at most 512 lines of 4,096 bytes: 4x stays within the reader's own limit
        {"ical",
         agenda,
         {
             {"folded_line", [](std::size_t n) { return feed(event("SUMMARY:" + repeat("a\r\n ", n) + "\r\n")); }},
             {"long_line", [](std::size_t n) { return feed(event("SUMMARY:" + repeat("a", n) + "\r\n")); }},
             {"unclosed_begins", [](std::size_t n) { return feed(repeat("BEGIN:VEVENT\r\n", n)); }},
             {"nested_components", [](std::size_t n) { return feed("BEGIN:VEVENT\r\n" + repeat("BEGIN:VALARM\r\n", n)); }},
             {"many_events", [](std::size_t n) { return feed(repeat(event("SUMMARY:x\r\n"), n)); }},
             {"overrides",
              [](std::size_t n) {
                  return feed(event("RRULE:FREQ=DAILY\r\n") +
                              repeat(event("RECURRENCE-ID:20260111T090000Z\r\nSUMMARY:y\r\n"), n));
              }},
             {"parameters",
              [](std::size_t n) {
                  return feed("BEGIN:VEVENT\r\nDTSTART" + repeat(";X-A=\"b;c:d\"", n) + ":20260110T090000Z\r\nEND:VEVENT\r\n");
              }},
             {"unclosed_quote",
              [](std::size_t n) { return feed("BEGIN:VEVENT\r\nDTSTART;TZID=\"" + repeat("a", n) + ":20260110T090000Z\r\nEND:VEVENT\r\n"); }},
             {"exdates",
              [](std::size_t n) { return feed(event("RRULE:FREQ=DAILY\r\nEXDATE:" + repeat("20260111T090000Z,", n) + "\r\n")); }},
             {"exdate_lines",
              [](std::size_t n) { return feed(event("RRULE:FREQ=DAILY\r\n" + repeat("EXDATE:20260111T090000Z\r\n", n))); }},
         }},
        {"rrule",
         agenda,
         {
             {"month_days", [](std::size_t n) { return rrule("FREQ=DAILY;BYMONTHDAY=" + repeat("1,", n) + "2"); }},
             {"weekdays", [](std::size_t n) { return rrule("FREQ=MONTHLY;BYDAY=" + repeat("1MO,", n) + "MO"); }},
             {"set_positions", [](std::size_t n) { return rrule("FREQ=MONTHLY;BYDAY=MO,TU;BYSETPOS=" + repeat("1,", n) + "2"); }},
             {"extension_parts", [](std::size_t n) { return rrule("FREQ=DAILY" + repeat(";X-A=1", n)); }},
             {"separators", [](std::size_t n) { return rrule("FREQ=DAILY" + repeat(";", n)); }},
             {"long_value", [](std::size_t n) { return rrule("FREQ=DAILY;X-A=" + repeat("a", n)); }},
         }},
        {"json_request",
         [](const std::string& s) { (void)app::parse_command_args("api_call", s); },
         json_families()},
        {"json_identity",
         [](const std::string& s) {
             (void)core::json::parse_value(s);
             (void)core::json::raw_object_members(s);
         },
         json_families()},
        {"base64",
         [](const std::string& s) { (void)core::base64_decode(s); },
         {
             {"valid", [](std::size_t n) { return repeat("QUJD", n); }},
             {"padding_run", [](std::size_t n) { return "QQ" + repeat("=", n); }},
             {"bad_last_char", [](std::size_t n) { return repeat("QUJD", n) + "!"; }},
             {"bad_padding_at_end", [](std::size_t n) { return repeat("QUJD", n) + "Q==="; }},
         }},
    };
}

// ---- measuring ----

struct Sample {
    double best = 0;       // seconds, the fastest read
    bool stopped = false;  // no read finished in time
};

// The processor time of the reading thread: what a busy machine's other work does not change,
// unlike the clock on the wall. A loopback peer's threads are not the reader's work (how often the
// scheduler wakes them depends on the load).
double cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr std::size_t kReadStack = 1u << 20;  // 1 MiB against the workers' 8 MiB

struct Report {
    int which;  // index into the sizes
    double seconds;
};

// The fastest reads of the family's input at each of `sizes`, taken in turn (so that a change in
// the machine's load falls on all of them alike), in a child process. A size whose read has not
// finished `limit` seconds after the previous report is stopped, and so is everything after it.
std::vector<Sample> measure(const Reader& r, const Family& f, const std::vector<std::size_t>& sizes, double limit) {
    int fds[2];
    if (::pipe(fds) != 0) std::_Exit(2);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::vector<std::string> inputs;
        for (std::size_t n : sizes) inputs.push_back(f.make(n));
        const Report go{-1, 0};
        if (::write(fds[1], &go, sizeof go) != sizeof go) std::_Exit(1);
        // Every read starts with cold caches: a 256 KiB input would otherwise be read from the
        // processor's own cache and a 1 MiB one from the shared one, which alone makes a plain scan
        // look twice as slow per byte at 4x.
        std::vector<char> evict(kEvictBytes);
        // The reads run on a stack well below the workers': a reader whose stack use grows with
        // its input crashes here (and counts as stopped) long before it would in the program.
        testing_support::run_on_small_stack([&] {
            double total = 0;
            for (int round = 0; round < kMaxRounds && (round < kMinRounds || total < kRoundSeconds); ++round) {
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    // A smaller input is read as often as it takes to make the largest one's bytes, so
                    // that each size's sample spans about as much time: a short read would otherwise
                    // more often fall into a quiet moment of the machine than a long one.
                    const std::size_t reads = sizes.back() / sizes[i];
                    double spent = 0;
                    for (std::size_t k = 0; k < reads; ++k) {
                        std::memset(evict.data(), round, evict.size());
                        const double t = cpu_seconds();
                        r.read(inputs[i]);
                        spent += cpu_seconds() - t;
                    }
                    const Report done{static_cast<int>(i), spent / static_cast<double>(reads)};
                    if (::write(fds[1], &done, sizeof done) != sizeof done) std::_Exit(1);
                    total += spent;
                }
                if (total > kSlowSeconds) break;  // one slow round says enough
            }
        }, kReadStack);
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::vector<Sample> out(sizes.size(), Sample{0, true});
    Clock::time_point deadline = Clock::time_point::max();
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        const int wait_ms = deadline == Clock::time_point::max()
                                ? -1
                                : static_cast<int>(std::chrono::duration<double, std::milli>(deadline - now).count()) + 1;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) continue;
        Report rep;
        if (::read(fds[0], &rep, sizeof rep) != sizeof rep) break;  // the child is done
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
        if (rep.which < 0) continue;
        Sample& s = out[static_cast<std::size_t>(rep.which)];
        s.best = s.stopped ? rep.seconds : std::min(s.best, rep.seconds);
        s.stopped = false;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    return out;
}

struct Growth {
    double ratio = 0;
    std::size_t size = 0;  // the 1× size
    double t1 = 0, t4 = 0;
    bool at_least = false;  // the 4× read was stopped: the ratio is a lower bound
};

Growth growth(const Reader& r, const Family& f) {
    std::size_t n = r.base;
    // A first look at the 1x size alone says how long the 4x read may take.
    Sample one = measure(r, f, {n}, kStopSeconds)[0];
    // Too slow at this size: step down until a read finishes in time, and pair it with the size below.
    while ((one.stopped || one.best > kSlowSeconds) && n >= 16 * 1024) {
        if (!one.stopped) {
            const std::vector<Sample> pair = measure(r, f, {n / 4, n}, kStopSeconds);
            if (!pair[1].stopped) return {pair[1].best / pair[0].best, n / 4, pair[0].best, pair[1].best, false};
        }
        n /= 4;
        one = measure(r, f, {n}, kStopSeconds)[0];
    }
    if (one.stopped) return {kCap, n, kStopSeconds, 0, true};
    const std::vector<Sample> pair = measure(r, f, {n, 4 * n}, kCap * one.best + 1.0);
    if (pair[1].stopped) return {kCap, n, one.best, 0, true};
    const double t1 = std::min(one.best, pair[0].best);
    return {pair[1].best / t1, n, t1, pair[1].best, false};
}

}  // namespace

int main(int argc, char** argv) {
    // Every large block comes fresh from the system (its pages faulted in), at both sizes alike:
    // with the allocator's moving threshold whether one does depends on what the process freed
    // before, and beyond 32 MiB it always does, so only the larger size would pay for it.
    ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
    core::render::init_mime();
    ::signal(SIGPIPE, SIG_IGN);
    const std::string only = argc > 1 ? argv[1] : "", only_family = argc > 2 ? argv[2] : "";
    for (Reader r : readers()) {
        if (!only.empty() && only != r.name) continue;
        if (argc > 3) r.base = std::stoul(argv[3]) * 1024;
        Growth worst;
        const char* worst_name = "";
        for (const Family& f : r.families) {
            if (!only_family.empty() && only_family != f.name) continue;
            Growth g = growth(r, f);
            // A figure over the bound is taken again: a busy machine's noise seldom repeats, a
            // square always does. A stopped read is no noise.
            for (int again = 0; again < 2 && g.ratio > kBound && !g.at_least; ++again) {
                const Growth h = growth(r, f);
                if (h.ratio < g.ratio) g = h;
            }
            std::fprintf(stderr, "bench_growth: %s/%s %.2f%s (%zu KiB %.3f ms, 4x %s%.3f ms)\n", r.name, f.name,
                         g.ratio, g.at_least ? " at least" : "", g.size / 1024, g.t1 * 1e3, g.at_least ? "> " : "",
                         g.at_least ? kCap * g.t1 * 1e3 : g.t4 * 1e3);
            if (g.ratio > worst.ratio) worst = g, worst_name = f.name;
        }
        std::printf("BENCH %s_growth %.2f ratio target <= %g\n", r.name, worst.ratio, kBound);
        std::fflush(stdout);
        std::fprintf(stderr, "bench_growth: %s worst family %s%s\n", r.name, worst_name,
                     worst.at_least ? " (stopped, at least this)" : "");
    }
    return 0;
}
