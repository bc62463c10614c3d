// The send route's side of the sending benchmark (bench/smtp.sh runs it). The request is the text
// the page's bridge hands the worker: api_call's arguments as JSON, the attachment a data URI
// inside it. It goes through the same job the dispatcher runs (parse, route, send_mail).
//   send_route_bench_client time PORT USER PASS CA_FILE RCPT MB REPS MESSAGE_OUT
//       median milliseconds of REPS requests; writes the message the route builds for the same
//       request to MESSAGE_OUT, so that smtplib can send exactly that, and the request text to
//       MESSAGE_OUT.request
//   send_route_bench_client references PORT USER PASS CA_FILE RCPT REPS
//       median milliseconds of POST /api/send of a reply to a thread of 100,000 References ids,
//       then of the same send without In-Reply-To and References, the two taken in turn; both
//       from the decoded body on
//   send_route_bench_client peak PORT USER PASS CA_FILE RCPT MB REQUEST_FILE
//       peak resident memory of one request read from REQUEST_FILE (its text included) over the
//       attachment size

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "core/base64.h"
#include "core/mime_builder.h"
#include "core/net/trust_roots.h"
#include "src/lib/app_state.h"
#include "src/lib/commands.h"
#include "src/lib/router/router.h"

namespace {

using Clock = std::chrono::steady_clock;
const auto kDate = std::chrono::system_clock::from_time_t(1709622489);

int fail(const std::string& what) {
    std::fprintf(stderr, "send_route_bench_client: %s\n", what.c_str());
    return 1;
}

using bench::status_kib;

core::Bytes attachment(std::size_t bytes) {
    core::Bytes b(bytes);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
        std::uint64_t v = rng();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&v), 8, b.data() + i);
    }
    return b;
}

struct Setup {
    app::AppState state;
    std::string rcpt;
    std::size_t bytes = 0;
};

// A POP3 account, so that the route's work ends with the SMTP exchange as smtplib's does (no copy
// into a sent folder).
bool prepare(Setup& s, char** argv) {
    std::ifstream in(argv[5]);
    std::stringstream pem;
    pem << in.rdbuf();
    auto anchors = core::net::TrustAnchors::from_pem(pem.str());
    if (!anchors) return false;
    s.state.net.anchors = *anchors;
    s.state.net.now = [] { return kDate; };
    core::Account a;
    a.id = "bench";
    a.label = "Bench";
    a.address = argv[3];
    a.smtp = {"localhost", static_cast<std::uint16_t>(std::stoi(argv[2])), true};
    a.auth = {argv[3], argv[4]};
    a.protocol = "pop3";
    app::Vault v;
    v.store.accounts.push_back(a);
    s.state.vault = std::move(v);
    s.rcpt = argv[6];
    s.bytes = std::stoul(argv[7]) * 1024 * 1024;
    return true;
}

const char* const kSubject = "Benchmark mit Anhang";
const char* const kText = "Hallo,\nanbei die Datei.\n";

// api_call's arguments as the bridge delivers them.
std::string request_text(const Setup& s, const core::Bytes& data) {
    nlohmann::json att = {{"name", "daten.bin"},
                          {"contentType", "application/octet-stream"},
                          {"base64", "data:application/octet-stream;base64," + core::base64_encode(data)}};
    nlohmann::json body = {{"id", "bench"},        {"to", s.rcpt},   {"cc", ""},
                           {"bcc", ""},            {"subject", kSubject}, {"body", kText},
                           {"attachments", nlohmann::json::array({std::move(att)})},
                           {"encrypt", false},     {"recipientPublicKeyArmored", nullptr}};
    return nlohmann::json{{"method", "POST"}, {"path", "/api/send"}, {"body", std::move(body)}}.dump();
}

std::string run(Setup& s, const std::string& text) {
    auto r = app::Commands::run_api_call_job(app::default_router(), s.state, text);
    return r ? "" : r.error();
}

int time_route(char** argv) {
    Setup s;
    if (!prepare(s, argv)) return fail("cannot read the CA file");
    const int reps = std::stoi(argv[8]);
    const core::Bytes data = attachment(s.bytes);
    const std::string text = request_text(s, data);

    // The message the route sends for this request, for the raw client.
    core::smtp::MessageSpec spec;
    spec.from = {"Bench", argv[3]};
    spec.to = {core::smtp::Mailbox{"", s.rcpt}};
    spec.subject = kSubject;
    spec.text = kText;
    spec.attachments.push_back({"daten.bin", "application/octet-stream", data});
    auto message = core::smtp::build_message(spec, kDate, core::smtp::crypto_random);
    if (!message) return fail(message.error());
    std::ofstream(argv[9], std::ios::binary) << message->formatted;
    std::ofstream(std::string(argv[9]) + ".request", std::ios::binary) << text;

    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        auto start = Clock::now();
        if (std::string e = run(s, text); !e.empty()) return fail(e);
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    std::printf("%.1f\n", t[t.size() / 2]);
    return 0;
}

// A reply as the page sends it after opening a mail of a long thread: the original's Message-ID
// and its References header text (folded, as the message route hands it over).
nlohmann::json reply_body(const Setup& s, bool threaded) {
    nlohmann::json body = {{"id", "bench"}, {"to", s.rcpt}, {"cc", ""}, {"bcc", ""}, {"subject", "Re: Faden"},
                           {"body", kText}, {"encrypt", false}, {"recipientPublicKeyArmored", nullptr}};
    if (threaded) {
        std::string refs;
        for (int n = 0; n < 100'000; ++n)
            refs += (n ? "\r\n <" : "<") + std::to_string(n) + "." + std::to_string(n * 7919 % 100'003) + "@t.example>";
        body["inReplyTo"] = "<orig.thread@mail.example.org>";
        body["references"] = std::move(refs);
    }
    return body;
}

// The route's work from the decoded body on: decoding the request text is the bridge's, the same
// for every route and every body of that size, so it is timed apart (printed to stderr).
int time_references(char** argv) {
    Setup s;
    if (!prepare(s, argv)) return fail("cannot read the CA file");
    const int reps = std::stoi(argv[7]);
    const nlohmann::json bodies[2] = {reply_body(s, true), reply_body(s, false)};
    std::vector<double> t[2], decode;
    const std::string text = bodies[0].dump();
    for (int i = 0; i < reps; ++i) {
        auto start = Clock::now();
        (void)nlohmann::json::parse(text);
        decode.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        for (int k = 0; k < 2; ++k) {
            nlohmann::json body = bodies[k];
            start = Clock::now();
            auto r = app::router::route_api(s.state, "POST", "/api/send", std::move(body));
            if (!r) return fail(r.error());
            t[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    for (auto* v : {&t[0], &t[1], &decode}) std::sort(v->begin(), v->end());
    std::fprintf(stderr, "  (decoding the threaded request's %zu bytes of JSON alone: %.1f ms)\n", text.size(),
                 decode[decode.size() / 2]);
    std::printf("%.2f %.2f\n", t[0][t[0].size() / 2], t[1][t[1].size() / 2]);
    return 0;
}

int peak(char** argv) {
    Setup s;
    if (!prepare(s, argv)) return fail("cannot read the CA file");
    const long before = status_kib("VmRSS:");
    // The request text as the bridge hands it over: read in one piece, so that nothing of making it
    // is left in the heap to be counted.
    std::ifstream in(argv[8], std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark to the current size
    if (std::string e = run(s, text); !e.empty()) return fail(e);
    const long top = status_kib("VmHWM:");
    std::printf("%.2f\n", static_cast<double>(top - before) * 1024.0 / static_cast<double>(s.bytes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "time" && argc == 10) return time_route(argv);
    if (mode == "peak" && argc == 9) return peak(argv);
    if (mode == "references" && argc == 8) return time_references(argv);
    return fail("usage: time PORT USER PASS CA RCPT MB REPS MESSAGE_OUT | peak PORT USER PASS CA RCPT MB REQUEST_FILE"
                " | references PORT USER PASS CA RCPT REPS");
}
