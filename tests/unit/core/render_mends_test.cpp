// Rendering mails as real senders write them: senders without address, text the parser places in
// no part, bytes a charset refuses, nested messages kept as received, and "&" in text mails.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"

#include "core/pop3.h"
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

// "invoice<RLO>fdp.exe" would be listed as "invoiceexe.pdf": the override is shown by its code
// point, in the list and in the extracted attachment, whichever way the name is written.
TEST(RenderMends, FormatCharactersOfAttachmentNamesAreShownNotApplied) {
    const std::pair<std::string, std::string> cases[] = {
        {"Content-Disposition: attachment; filename*=utf-8''invoice%E2%80%AEfdp.exe", "invoice[U+202E]fdp.exe"},
        {"Content-Disposition: attachment; filename=\"=?utf-8?q?invoice=E2=80=AEfdp.exe?=\"", "invoice[U+202E]fdp.exe"},
        {"Content-Disposition: attachment; filename=\"invoice\xE2\x80\xAE" "fdp.exe\"", "invoice[U+202E]fdp.exe"},
        {"Content-Disposition: attachment\r\nContent-Type: application/octet-stream; name=\"a\xE2\x80\x8B.pdf\"",
         "a[U+200B].pdf"},
        {"Content-Disposition: attachment; filename*=utf-8''%D9%86%D8%A7%D9%85%E2%80%8C%D9%87.txt", "نام‌ه.txt"},
    };
    for (const auto& [header, want] : cases) {
        const std::string raw = "From: a@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                                "Text\r\n--b\r\n" + header + "\r\n\r\nPDF\r\n--b--\r\n";
        const auto r = render(raw);
        ASSERT_EQ(r.attachments.size(), 1u) << header;
        EXPECT_EQ(r.attachments[0].name, want) << header;
        auto a = extract_attachment(raw, 0);
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->name, want) << header;
    }
}

// Odd senders as mail servers and broken mailers write them: the opened message and the POP3 row
// read one sender alike, and show its address as far as it can be read.
TEST(RenderMends, OddSendersReadAlikeOpenedAndInTheRow) {
    struct Case { std::string from, opened, row, recipients; };
    const Case cases[] = {
        {"Name <>, Other <o@example.org>", "Name <>", "Name", "o@example.org"},
        {"Name <@>", "Name <@>", "Name", "@"},
        {"Name <a@>, b@example.org", "Name <a@>", "Name", "a@, b@example.org"},
        {"Name <@b.example>", "Name <@b.example>", "Name", "@b.example"},
        // A comment that never closes: its "(" goes where an address follows, else the comment.
        {"Anna (Büro <a@example.org>", "Anna Büro <a@example.org>", "Anna Büro", "a@example.org"},
        {"(Büro) Anna (x <a@example.org>, b@example.org", "Anna x <a@example.org>", "Anna x",
         "a@example.org, b@example.org"},
        {"Anna <a@example.org> (Büro", "Anna <a@example.org>", "Anna", "a@example.org"},
        // An encoded word is one word: the "(" in it opens no comment.
        {"=?utf-8?q?x(y)z?= <real@example.org>", "x(y)z <real@example.org>", "x(y)z", "real@example.org"},
        {"=?utf-8?q?M=C3=BCller,_(Team)_<x>?= <m@example.org>", "Müller, (Team) <x> <m@example.org>",
         "Müller, (Team) <x>", "m@example.org"},
        {"\"=?utf-8?q?a(b?=\" <q@example.org>", "a(b <q@example.org>", "a(b", "q@example.org"},
    };
    for (const Case& c : cases) {
        const std::string raw = "From: " + c.from + "\r\nTo: " + c.from + "\r\nSubject: x\r\n\r\nText\r\n";
        const auto r = render(raw);
        EXPECT_EQ(r.from, c.opened) << c.from;
        EXPECT_EQ(r.to, c.opened) << c.from;
        EXPECT_EQ(r.recipients, c.recipients) << c.from;
        EXPECT_EQ(core::pop3::read_message_head(raw).from, c.row) << c.from;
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
// A newsletter's logo and a signature picture in multipart/related, referenced by cid: shown from
// the message's own parts as data: images; a reference to a part that is no image, or to none,
// loses its source. Nothing remote appears, and the attachment list keeps its order and length.
TEST(RenderMends, CidImagesShowTheMessagesOwnParts) {
    const std::string raw =
        "From: news@example.org\r\nSubject: Neuigkeiten\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=r\r\n\r\n"
        "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<p><img src=\"cid:logo@firma.example\" alt=\"Logo\"><img src=\"CID:sig%40firma.example\">"
        "<img src=\"cid:text@firma.example\"><img src=\"cid:fehlt@firma.example\">"
        "<img src=\"https://tracker.example/p.gif\"></p>\r\n"
        "--r\r\nContent-Type: image/png (Logo)\r\nContent-ID: <logo@firma.example>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
        "--r\r\nContent-Type: image/gif; name=unterschrift.gif\r\nContent-ID: <sig@firma.example>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n"
        "--r\r\nContent-Type: application/pdf\r\nContent-ID: <text@firma.example>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nUEsDBA==\r\n"
        "--r--\r\n";
    const RenderedMessage r = render(raw);
    EXPECT_EQ(r.html,
              "<p><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"Logo\">"
              "<img src=\"data:image/gif;base64,R0lGODlh\"><img><img>"
              "<img data-remote=\"https://tracker.example/p.gif\"></p>");
    ASSERT_EQ(r.attachments.size(), 3u);
    const std::pair<std::string, std::string> want[] = {
        {"Anhang.png", "image/png"}, {"unterschrift.gif", "image/gif"}, {"Anhang", "application/pdf"}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(r.attachments[k].name, want[k].first) << k;
        EXPECT_EQ(r.attachments[k].content_type, want[k].second) << k;
        auto a = extract_attachment(raw, k);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->name, want[k].first);
    }

}

// A picture of `size` bytes (not all alike, as real pictures are) with the Content-ID `id`.
struct Picture {
    std::string id;
    std::size_t size;
    std::string base64() const {
        std::string bytes(size, '\0');
        for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 7919 + id.size()) % 251);
        return base64_encode(bytes);
    }
    std::string uri() const { return "data:image/png;base64," + base64(); }
};

// A multipart/related mail: the HTML, then each picture as a part, its Base64 folded as mailers do.
std::string related_mail(const std::string& html, const std::vector<Picture>& pictures) {
    std::string raw = "From: news@example.org\r\nSubject: Neuigkeiten\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n" +
                      html + "\r\n";
    for (const Picture& p : pictures) {
        raw += "--r\r\nContent-Type: image/png\r\nContent-ID: <" + p.id + ">\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        const std::string b = p.base64();
        for (std::size_t k = 0; k < b.size(); k += 76) raw += b.substr(k, 76) + "\r\n";
    }
    return raw + "--r--\r\n";
}

std::string images(const std::string& cid, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) out += "<img src=\"cid:" + cid + "\">";
    return out;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// How often a mail names its pictures, and how often the pane shows each: a newsletter's repeats
// all show; names of no part show nothing and cost no part's work; past the message's size plus
// the allowance for repeats, further mentions lose their source.
TEST(RenderMends, RepeatedCidImagesShowAsOftenAsNamedWithinTheBound) {
    const Picture banner{"banner@news.example", 300 * 1024}, icon{"icon@news.example", 2 * 1024};
    const Picture pixel{"p@x", 43}, photo{"photo@x", 60 * 1024};
    std::vector<Picture> pixels;
    std::string unknown;
    for (int k = 0; k < 8000; ++k) {
        pixels.push_back({"p" + std::to_string(k) + "@x", 43});
        unknown += "<img src=\"cid:fehlt" + std::to_string(k) + "@x\">";
    }
    struct Shown { Picture picture; std::size_t times; };
    struct Case {
        std::string what, raw;
        std::vector<Shown> want;  // exactly these, every other <img> without a source
        std::size_t imgs;
    };
    const Case cases[] = {
        {"names of no part", related_mail("<p>Hallo</p>" + unknown, pixels), {}, 8000},
        {"a banner twice and an icon five times",
         related_mail(images(banner.id, 1) + "<p>Text</p>" + images(icon.id, 5) + images(banner.id, 1), {banner, icon}),
         {{banner, 2}, {icon, 5}}, 7},
        {"a small picture 5,000 times", related_mail(images(pixel.id, 5000), {pixel}), {{pixel, 5000}}, 5000},
    };
    for (const Case& c : cases) {
        const RenderedMessage r = render(c.raw);
        EXPECT_EQ(count(r.html, "<img"), c.imgs) << c.what;
        std::size_t shown = 0;
        for (const Shown& s : c.want) {
            EXPECT_EQ(count(r.html, "src=\"" + s.picture.uri() + "\""), s.times) << c.what << ": " << s.picture.id;
            shown += s.times;
        }
        EXPECT_EQ(count(r.html, "src=\"data:"), shown) << c.what;
        if (c.what == "names of no part") EXPECT_NE(r.html.find("<p>Hallo</p>"), std::string::npos);
    }

    // One big picture named 5,000 times: shown while the bound lasts, then without a source.
    const std::string raw = related_mail(images(photo.id, 5000), {photo});
    const RenderedMessage r = render(raw);
    const std::size_t shown = count(r.html, "src=\"" + photo.uri() + "\"");
    EXPECT_EQ(shown, (raw.size() + kImageRepeatAllowance) / photo.uri().size());
    EXPECT_EQ(count(r.html, "<img>"), 5000 - shown);
    EXPECT_LE(r.html.size(), raw.size() + kImageRepeatAllowance + 5000 * 5);
}

}  // namespace core::render
