// Rendering mails as real senders write them: senders without address, text the parser places in
// no part, bytes a charset refuses, nested messages kept as received, and "&" in text mails.

#include <gtest/gtest.h>

#include <string>

#include "core/render.h"

namespace core::render {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

RenderedMessage render(const std::string& raw) {
    auto r = render_message(Account{}, 1, raw);
    EXPECT_TRUE(r) << raw;
    return r ? *r : RenderedMessage{};
}

TEST(RenderMends, SendersWithAnEmptyAddressKeepTheirName) {
    const std::pair<std::string, std::string> cases[] = {
        {"Mail Delivery System <>", "Mail Delivery System <>"},
        {"\"Postmaster \\\"Zentrale\\\"\" < >", "Postmaster \"Zentrale\" <>"},
        {"=?utf-8?q?M=C3=A4ilserver?= <>", "M\xC3\xA4ilserver <>"},
        {"<>", ""},
        {"Anna <anna@example.org>", "Anna <anna@example.org>"},
    };
    for (const auto& [header, want] : cases) {
        const auto r = render("From: " + header + "\r\nTo: " + header + "\r\nSubject: x\r\n\r\nText\r\n");
        EXPECT_EQ(r.from, want) << header;
        EXPECT_EQ(r.to, want) << header;
    }
}

TEST(RenderMends, TextOutsideAnyPartIsTheBodyWhenNothingElseIs) {
    // The boundary of the header is not the one used.
    auto r = render("From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"xyz\"\r\n\r\n"
                    "--abc\r\nContent-Type: text/plain\r\n\r\nHallo Welt\r\n--abc--\r\n");
    EXPECT_NE(r.body.find("Hallo Welt"), std::string::npos) << r.body;
    // No empty line after the headers.
    r = render("From: a@example.org\r\nSubject: eng\r\nHallo ohne Leerzeile\r\nzweite Zeile\r\n");
    EXPECT_EQ(r.body, "Hallo ohne Leerzeile\r\nzweite Zeile\r\n");
    // An empty mail stays empty, and parts that are all empty do not show the MIME structure.
    EXPECT_EQ(render("From: a@example.org\r\nSubject: leer\r\n\r\n").body, "");
    EXPECT_EQ(render("From: a@example.org\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
                     "Content-Type: text/plain\r\n\r\n\r\n--b--\r\n").body, "");
}

TEST(RenderMends, RefusedBytesBecomeReplacementCharactersAndTheTextGoesOn) {
    struct Case {
        std::string charset, body, want;
    };
    const Case cases[] = {
        {"windows-1252", "Gr\xFC\xDF" "e \x81 und weiter", "Gr\xC3\xBC\xC3\x9F" "e " + kFFFD + " und weiter"},
        {"utf-7", "Hi +AOQ- und +\xFF- danach der Rest", "Hi \xC3\xA4 und "},
        {"shift_jis", "\x82\xA0\xFF\x82\xA2 Ende", "\xE3\x81\x82" + kFFFD + "\xE3\x81\x84 Ende"},
        {"iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"x-unbekannt", "roh \xE9", "roh " + kFFFD},
        {"utf-8", "kaputt \xC3 hier", "kaputt " + kFFFD + " hier"},
    };
    for (const Case& c : cases) {
        const auto r = render("From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + c.charset +
                              "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + c.body);
        EXPECT_TRUE(r.body.starts_with(c.want)) << c.charset << ": " << r.body;
        if (c.charset == "utf-7") {
            EXPECT_NE(r.body.find(kFFFD), std::string::npos) << r.body;
            EXPECT_NE(r.body.find("danach der Rest"), std::string::npos) << r.body;
        }
    }
}

TEST(RenderMends, NestedMessagesAreTheirBytesAsReceived) {
    const std::string inner = "From:  Eve   <eve@example.org>\r\nSubject: =?iso-8859-1?q?B=E4r?=\r\n"
                              "X-Folded: eins\r\n\tzwei\r\nContent-Type: text/plain;\r\n charset=\"us-ascii\"\r\n\r\n"
                              "Inhalt.\r\n\r\n";
    for (const std::string nl : {"\r\n", "\n"}) {
        std::string in = inner;
        if (nl == "\n") {
            std::string lf;
            for (char c : in)
                if (c != '\r') lf += c;
            in = lf;
        }
        std::string outer = "From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
                            "--m\r\nContent-Type: text/plain\r\n\r\nSiehe Anhang.\r\n--m\r\nContent-Type: message/rfc822\r\n\r\n" +
                            in + nl + "--m--\r\n";
        const auto r = render(outer);
        ASSERT_EQ(r.attachments.size(), 1u);
        const auto a = extract_attachment(outer, 0);
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(std::string(a->data.begin(), a->data.end()), in);
        EXPECT_EQ(r.attachments[0].size, in.size());
    }
    // A message that is the whole body runs to the end.
    const std::string whole = "From: a@example.org\r\nContent-Type: message/rfc822\r\n\r\n" + inner;
    const auto a = extract_attachment(whole, 0);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(std::string(a->data.begin(), a->data.end()), inner);
}

TEST(RenderMends, TextMailsKeepTheirEntitiesInTheHtmlView) {
    const auto r = render("From: a@example.org\r\nContent-Type: text/plain\r\n\r\nx &lt; y & z < w\r\n");
    EXPECT_EQ(r.body, "x &lt; y & z < w\r\n");
    EXPECT_EQ(r.html, "x &amp;lt; y &amp; z &lt; w<br>") << r.html;
}

}  // namespace
}  // namespace core::render
