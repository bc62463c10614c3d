// libFuzzer target: any bytes as the server's side of whole SMTP submissions: greeting, EHLO,
// STARTTLS and the second EHLO, AUTH PLAIN or LOGIN, MAIL, RCPT, DATA, QUIT; once with implicit
// TLS and an ASCII message, once over STARTTLS with a UTF-8 envelope and an 8-bit body. Beyond "no
// crash, no hang, no leak": every failure is one of the documented kinds followed by valid UTF-8
// without controls (the text reaches the page), and the reply reader keeps its line caps.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/smtp_session.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check_error(const std::string& e) {
    static constexpr std::string_view kKinds[] = {"tls error",           "network error",
                                                  "response error",      "internal client error",
                                                  "transient error (4",  "permanent error (5"};
    bool known = false;
    for (std::string_view k : kKinds) known |= e.starts_with(k);
    FUZZ_CHECK(known);
    FUZZ_CHECK(fuzz::valid_utf8(e));
    for (unsigned char c : e) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    static const core::Net net;
    static const core::Auth auth{"user@example.org", "secret"};

    {
        fuzz::Transcript io(in);
        core::smtp::Envelope env{"a@example.org", {"b@example.org", "c@example.net"}};
        const auto st = core::smtp::smtp_dialogue(net, io, "mail.example.org", true, auth, env,
                                                  "Subject: x\r\n\r\n.line\r\nend");
        if (!st) check_error(st.error());
    }
    {
        fuzz::Transcript io(in);
        core::smtp::Envelope env{"jörg@exämple.org", {"b@example.org"}};
        const auto st = core::smtp::smtp_dialogue(net, io, "mail.example.org", false, auth, env,
                                                  "Subject: \xC3\xBC\r\n\r\n\xC3\xA4\r\n.\r\n");
        if (!st) check_error(st.error());
    }
    {
        fuzz::Transcript io(in);
        for (int n = 0; n < 8; ++n) {
            const auto r = core::smtp::read_reply(io);
            if (!r) {
                check_error(r.error());
                break;
            }
            FUZZ_CHECK(r->code >= 200 && r->code <= 599 && !r->lines.empty() && r->lines.size() <= 512);
            const auto caps = core::smtp::parse_ehlo(*r);
            for (const auto& m : caps.auth) FUZZ_CHECK(!m.empty() && m.find(' ') == std::string::npos);
        }
    }
    return 0;
}
