// Our side of the sending benchmark (bench/smtp.sh runs it).
//   smtp_bench_client send PORT USER PASS CA_FILE RCPT MB REPS MESSAGE_OUT
//       sends a mail with an MB-megabyte attachment with send_mail (implicit TLS, no sent copy)
//       REPS times; prints the median milliseconds; writes the message bytes to MESSAGE_OUT so
//       that the raw client can send exactly the same.
//   smtp_bench_client build MB REPS
//       prints the median milliseconds of the MIME build alone and of OpenSSL's Base64 encoding
//       of the same attachment (the baseline).

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/mime_builder.h"
#include "core/net/trust_roots.h"
#include "core/smtp_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(int reps, const std::function<void()>& work) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        auto start = Clock::now();
        work();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

core::Bytes attachment(std::size_t mb) {
    core::Bytes b(mb * 1024 * 1024);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
        std::uint64_t v = rng();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&v), 8, b.data() + i);
    }
    return b;
}

const auto kDate = std::chrono::system_clock::from_time_t(1709622489);

core::smtp::SendRequest request(const std::string& rcpt, const core::Bytes& data) {
    core::smtp::SendRequest r;
    r.to = rcpt;
    r.subject = "Benchmark mit Anhang";
    r.body = "Hallo,\nanbei die Datei.\n";
    r.attachments.push_back({"daten.bin", "application/octet-stream", data});
    return r;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "smtp_bench_client: %s\n", what.c_str());
    return 1;
}

int send(char** argv) {
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    std::string user = argv[3], pass = argv[4], ca = argv[5], rcpt = argv[6];
    std::size_t mb = std::stoul(argv[7]);
    int reps = std::stoi(argv[8]);
    std::ifstream in(ca);
    std::stringstream pem;
    pem << in.rdbuf();
    auto anchors = core::net::TrustAnchors::from_pem(pem.str());
    if (!anchors) return fail(anchors.error());
    core::Net net;
    net.anchors = *anchors;
    net.now = [] { return kDate; };

    core::Account a;
    a.label = "Bench";
    a.address = user;
    a.smtp = {"localhost", port, true};
    a.auth = {user, pass};
    a.protocol = "pop3";  // no sent copy: the SMTP exchange alone
    core::Bytes data = attachment(mb);

    // The same message for the raw client: same spec, same date, the same kind of boundary.
    core::smtp::MessageSpec spec;
    spec.from = {a.label, a.address};
    spec.to = {core::smtp::Mailbox{"", rcpt}};
    spec.subject = "Benchmark mit Anhang";
    spec.text = "Hallo,\nanbei die Datei.\n";
    spec.attachments.push_back({"daten.bin", "application/octet-stream", data});
    auto message = core::smtp::build_message(spec, kDate, core::smtp::crypto_random);
    if (!message) return fail(message.error());
    std::ofstream(argv[9], std::ios::binary) << message->formatted;

    std::string error;
    double ms = median_ms(reps, [&] {
        auto r = core::smtp::send_mail(net, a, request(rcpt, data));
        if (!r) error = r.error();
    });
    if (!error.empty()) return fail(error);
    std::printf("%.1f\n", ms);
    return 0;
}

int build(char** argv) {
    std::size_t mb = std::stoul(argv[2]);
    int reps = std::stoi(argv[3]);
    core::Bytes data = attachment(mb);
    core::smtp::MessageSpec spec;
    spec.from = {"Bench", "bench@example.org"};
    spec.to = {core::smtp::Mailbox{"", "to@example.org"}};
    spec.subject = "Benchmark";
    spec.text = "Hallo\n";
    spec.attachments.push_back({"daten.bin", "application/octet-stream", data});
    std::size_t sink = 0;
    double build_ms = median_ms(reps, [&] {
        auto m = core::smtp::build_message(spec, kDate, core::smtp::crypto_random);
        sink += m->formatted.size();
    });
    std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
    double b64_ms = median_ms(reps, [&] {
        sink += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    });
    if (sink == 0) return fail("nothing built");
    std::printf("%.2f %.2f\n", build_ms, b64_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "send" && argc == 10) return send(argv);
    if (mode == "build" && argc == 4) return build(argv);
    return fail("usage: send PORT USER PASS CA RCPT MB REPS MESSAGE_OUT | build MB REPS");
}
