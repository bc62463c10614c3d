/*
 * Checks render_message and extract_attachment against fixture files with golden renderings,
 * tables of headers, dates, body fallbacks, attachment forms, OpenPGP bodies and hostile inputs.
 * Most tests build a raw mail with msg, render it with uid 7 through render, and compare fields or
 * the text made by dump. For every attachment the rendering lists, extract_attachment on the same
 * raw bytes with the same index must give the listed name, type and byte count. The only error
 * these calls return is a fixed text for input that is no mail, plus another for an index past the
 * list.
 */
#include "core/render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/pgp.h"
#include "tests/support/test_env.h"

namespace core::render {
namespace {

namespace fs = std::filesystem;

// Fixtures are found from the source tree macro rather than the working directory, so the test
// runs from any build folder; each .eml file there needs a .golden file beside it.
const fs::path kMimeData = fs::path(TAVIMO_SOURCE_DIR) / "tests/data/mime";

// Flattens every compared field into one text in a fixed order, one line per attachment as name |
// type | size | image-or-dash, with body and html each closed by a "--" line. The uid is not
// printed. Changing this format changes every golden file at once.
std::string dump(const RenderedMessage& r) {
    std::string out = "from: " + r.from + "\nto: " + r.to + "\nrecipients: " + r.recipients + "\nsubject: " + r.subject +
                      "\ndate: " + r.date + "\nencrypted: " + (r.encrypted ? "true" : "false") + "\n";
    for (const AttachmentInfo& a : r.attachments)
        out += "attachment: " + a.name + " | " + a.content_type + " | " + std::to_string(a.size) + " | " +
               (a.isImage ? "image" : "-") + "\n";
    return out + "body:\n" + r.body + "\n--\nhtml:\n" + r.html + "\n--\n";
}

// Every call renders with uid 7, which BodyFallbacksAndTheUid expects back; without an account
// argument a default-constructed Account is used.
Result<RenderedMessage> render(std::string_view raw, const Account& account = {}) {
    return render_message(account, 7, raw);
}

// The headers must end in their own CRLF, so this extra CRLF makes the blank separator line:
// msg("From: a\r\n", "x") gives "From: a\r\n\r\nx".
std::string msg(std::string headers, std::string body) { return headers + "\r\n" + body; }

// Golden files sit beside each fixture; TAVIMO_UPDATE_GOLDEN=1 rewrites them after a deliberate change.
TEST(RenderMessage, FixturesMatchTheirGoldenRendering) {
    // Only presence is tested, so the variable set to any value, even empty, turns on rewriting.
    const bool update = std::getenv("TAVIMO_UPDATE_GOLDEN") != nullptr;
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(kMimeData)) {
        if (entry.path().extension() != ".eml") continue;
        ++seen;
        const auto r = render(testing_support::read_file(entry.path()));
        ASSERT_TRUE(r) << entry.path();
        fs::path golden = entry.path();
        golden.replace_extension(".golden");
        // In update mode the golden file is written before the compare, so that compare always
        // passes; the second render below is still checked.
        if (update) testing_support::write_file(golden, dump(*r));
        EXPECT_EQ(dump(*r), testing_support::read_file(golden)) << entry.path();
        // Given the bytes to keep, the body may be made of them: the rendering stays the same.
        const auto taken = render_message(Account{}, 7, testing_support::read_file(entry.path()));
        ASSERT_TRUE(taken) << entry.path();
        // Dumps are compared rather than whole structs, so only the printed fields must agree
        // between the two renders.
        EXPECT_EQ(dump(*taken), dump(*r)) << entry.path();
    }
    // Guards against an empty or missing fixture folder letting the loop pass without checking
    // anything.
    EXPECT_GT(seen, 0);
}

TEST(RenderMessage, AddressFormsAndRecipients) {
    struct Case {
        std::string headers;
        std::string from, to, recipients;
    };
    const Case cases[] = {
        {"From: Anna <anna@example.org>\r\nTo: b@example.org\r\n", "Anna <anna@example.org>", "b@example.org", "b@example.org"},
        {"From: \"\" <anna@example.org>\r\n", "anna@example.org", "", ""},
        {"Subject: nobody\r\n", "", "", ""},
        {"From: =?utf-8?q?J=C3=BCrg?= <j@example.org>\r\nTo: A <a@example.org>, b@example.org\r\nCc: C <c@example.org>\r\n",
         "J\u00fcrg <j@example.org>", "A <a@example.org>", "a@example.org, b@example.org, c@example.org"},
        {"From: Team: Eva <eva@example.org>, ute@example.org;\r\nTo: Leer:;, x@example.org\r\nBcc: hidden@example.org\r\n",
         "Eva <eva@example.org>", "x@example.org", "x@example.org"},
    };
    for (const Case& c : cases) {
        const auto r = render(msg(c.headers, "x"));
        ASSERT_TRUE(r) << c.headers;
        EXPECT_EQ(r->from, c.from) << c.headers;
        EXPECT_EQ(r->to, c.to) << c.headers;
        EXPECT_EQ(r->recipients, c.recipients) << c.headers;
    }
}

// Dates come out in ISO form with the header's own offset: +0100 becomes +01:00, and +0000 or
// -0000 become Z. The year 0099 comes out as 1999. An impossible day, text that is no date, or no
// Date header at all each give an empty date rather than an error.
TEST(RenderMessage, DateInTheHeadersOwnOffset) {
    struct Case {
        std::string header, date;
    };
    const Case cases[] = {
        {"Tue, 2 Jan 2024 09:05:07 +0100", "2024-01-02T09:05:07+01:00"},
        {"Tue, 2 Jan 2024 09:05:07 +0000", "2024-01-02T09:05:07Z"},
        {"2 Jan 2024 23:59:59 -0930", "2024-01-02T23:59:59-09:30"},
        {"Sat, 1 Jan 0099 00:00:00 -0000", "1999-01-01T00:00:00Z"},
        {"30 Feb 2024 10:00:00 +0100", ""},
        {"gestern", ""},
    };
    for (const Case& c : cases) {
        const auto r = render(msg("From: a@example.org\r\nDate: " + c.header + "\r\n", "x"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->date, c.date) << c.header;
    }
    EXPECT_EQ(render(msg("From: a@example.org\r\n", "x"))->date, "");
}

// Each step reassigns r and the later steps do not recheck success, so a failed render there would
// stop the test at the dereference.
TEST(RenderMessage, BodyFallbacksAndTheUid) {
    // Plain text only: taken as decoded, not trimmed; its HTML form still shows it.
    auto r = render(msg("From: a@example.org\r\n", "  a < b\r\n"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "  a < b\r\n");
    // The text is HTML-escaped and its CRLF turned into <br>: "  a < b\r\n" becomes "  a &lt;
    // b<br>", while body stays the untrimmed original.
    EXPECT_EQ(r->html, "  a &lt; b<br>");
    EXPECT_EQ(r->uid, 7u);
    EXPECT_FALSE(r->encrypted);
    // HTML only: the parser's text rendering.
    r = render(msg("Content-Type: text/html\r\n", "<p>eins</p><p>zwei<br>drei</p>"));
    // Each <p> and <br> ends a line in the text rendering, so three blocks give three
    // newline-ended lines.
    EXPECT_EQ(r->body, "eins\nzwei\ndrei\n");
    // Empty text part: the body is built from the HTML by stripping tags.
    r = render(msg("Content-Type: multipart/alternative; boundary=b\r\n",
                   "--b\r\nContent-Type: text/plain\r\n\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                   "<div>a &gt; b</div>\r\n--b--\r\n"));
    // An empty text/plain part counts as no text: the body comes from the HTML with tags removed
    // and entities decoded, while html keeps the part without its final CRLF.
    EXPECT_EQ(r->body, "a > b");
    EXPECT_EQ(r->html, "<div>a &gt; b</div>");
    // No body part at all.
    r = render(msg("Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n", "iVBORw0KGgo=\r\n"));
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(r->html, "");
    ASSERT_EQ(r->attachments.size(), 1u);
    // A single non-text part becomes the one attachment. The 12 Base64 letters with one pad decode
    // to 12 / 4 * 3 - 1 = 8 bytes.
    EXPECT_EQ(r->attachments[0].size, 8u);
}

// The three inputs are empty input, raw binary bytes, and a first line that starts with a blank, a
// folded continuation with no header before it. render and extract_attachment must refuse each one
// with the same text.
TEST(RenderMessage, UnreadableInputIsTheOnlyError) {
    for (std::string raw : {std::string(), std::string("\x00\x01\x02\xff", 4), std::string(" folded first line\r\n\r\nx")}) {
        const auto r = render(raw);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Nachricht nicht lesbar");
        EXPECT_EQ(extract_attachment(raw, 0).error(), "Nachricht nicht lesbar");
    }
}

// The expected dumps are made on one thread first. Eight threads then each render every fixture 25
// times, and each thread counts only into its own slot of mismatches, so the threads write no
// shared counter.
TEST(RenderMessage, ConcurrentCallsGiveTheSameResults) {
    // The router renders on several worker threads at once.
    std::vector<std::string> raws;
    std::vector<std::string> want;
    for (const auto& entry : fs::directory_iterator(kMimeData)) {
        if (entry.path().extension() != ".eml") continue;
        raws.push_back(testing_support::read_file(entry.path()));
        want.push_back(dump(*render(raws.back())));
    }
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round)
                for (std::size_t k = 0; k < raws.size(); ++k) {
                    const auto r = render(raws[k]);
                    if (!r || dump(*r) != want[k]) ++mismatches[t];
                }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// ---- attachments ----

const std::string kAttachments = msg(
    "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n",
    "--o\r\nContent-Type: text/plain\r\n\r\nText\r\n"
    "--o\r\nContent-Type: image/png; name=\"bild.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
    "--o\r\nContent-Type: application/pdf; name=\"falsch.pdf\"\r\nContent-Disposition: attachment; filename=\"richtig.pdf\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\n%PDF=3D1=\r\n\r\n"
    "--o\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\nroh\r\n"
    "--o\r\nContent-Disposition: attachment; filename*=UTF-8''M%C3%A4rz%20%E2%82%AC.txt\r\n\r\nohne Typ\r\n"
    "--o\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment; filename=notiz.txt\r\n\r\nnotiz\r\n"
    "--o\r\nContent-Type: message/rfc822\r\n\r\nSubject: innen\r\n\r\nx\r\n"
    "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\nContent-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\n--i--\r\n"
    "--o--\r\n");

// Parts are listed in MIME order, nested multiparts included, and the first text/plain part
// becomes the body. The Content-Disposition filename wins over the Content-Type name, a part with
// no name gets "Anhang", and a part with no Content-Type has an empty type. Quoted-printable is
// decoded: in "%PDF=3D1=" the =3D becomes "=" and the final "=" is a soft break that drops the
// line end, giving "%PDF=1". message/rfc822 parts come out as raw bytes without the CRLF before
// the next boundary.
TEST(Attachments, ListAndExtractionAgreeInOrderNameTypeAndBytes) {
    const auto r = render(kAttachments);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "Text");
    struct Want {
        std::string name, type;
        std::string data;
        bool image;
    };
    const Want want[] = {
        {"bild.png", "image/png", std::string("\x89PNG\r\n\x1a\n", 8), true},
        {"richtig.pdf", "application/pdf", "%PDF=1", false},
        {"Anhang", "application/octet-stream", "roh", false},
        {"M\u00e4rz \u20ac.txt", "", "ohne Typ", false},
        {"notiz.txt", "text/plain", "notiz", false},
        {"Anhang", "message/rfc822", "Subject: innen\r\n\r\nx", false},
        {"Anhang", "text/calendar", "BEGIN:VCALENDAR", false},
    };
    ASSERT_EQ(r->attachments.size(), std::size(want));
    for (std::size_t k = 0; k < std::size(want); ++k) {
        const AttachmentInfo& info = r->attachments[k];
        EXPECT_EQ(info.name, want[k].name) << k;
        EXPECT_EQ(info.content_type, want[k].type) << k;
        // isImage is true only for the image/png part; a text/plain file that is a disposition
        // attachment is still listed and not taken as body.
        EXPECT_EQ(info.isImage, want[k].image) << k;
        const auto a = extract_attachment(kAttachments, k);
        ASSERT_TRUE(a) << k;
        EXPECT_EQ(a->name, info.name);
        EXPECT_EQ(a->content_type, info.content_type);
        EXPECT_EQ(std::string(a->data.begin(), a->data.end()), want[k].data) << k;
        EXPECT_EQ(info.size, a->data.size()) << k;
    }
    EXPECT_EQ(extract_attachment(kAttachments, std::size(want)).error(), "Anhang nicht gefunden");
    // An index equal to the count, the largest 64-bit value, and a mail with no attachments at all
    // each give the not-found text, not the unreadable-mail text.
    EXPECT_EQ(extract_attachment(kAttachments, ~std::uint64_t{0}).error(), "Anhang nicht gefunden");
    EXPECT_EQ(extract_attachment(msg("From: a@example.org\r\n", "x"), 0).error(), "Anhang nicht gefunden");
}

// The listed size is counted without decoding where the Base64 is plain; every form, plain or
// not, must list exactly as many bytes as the extraction gives.
TEST(Attachments, ListedSizeIsTheDecodedSizeForEveryBase64Form) {
    // One line holds 19 * 4 = 76 Base64 letters, or 57 decoded bytes, and is long enough for the
    // byte-group paths. Three lines plus "QUI=" give 3 * 57 + 2 = 173 bytes. The odd forms fix no
    // decoded value; only the listed size and the extracted size must agree.
    const std::string kLine = std::string(19, 'A') + std::string(19, 'z') + std::string(19, '9') + "++++///////////////"
                              "\r\n";  // 76 letters
    const std::string forms[] = {
        "", "QQ==", "QUI=", "QUJD", "QUJDRA==\r\n", "QUJD\r\nREVG\r\nRw==\r\n\r\n", "QUJD\nREVG\n",
        "QUJDRA",            // no padding
        "QUJDR",             // a lone sextet left over
        "QQ==QUJD",          // padding in the middle
        "QQ=",               // half the padding
        "QQ===",             // too much of it
        "QU JD\r\n",        // a blank inside
        "QUJD \r\n",        // a blank at the line end
        "QU\x01JD", "QU!JD", "QU\xc3\xa4JD", "-_-_", "=", "====", "\r\n\r\n",
        // Long lines, read many bytes at a time: plain, then with one odd byte far inside.
        kLine + kLine + kLine + "QUI=\r\n", kLine + kLine.substr(0, 40) + "!" + kLine.substr(41) + "QUJD\r\n",
        kLine + kLine.substr(0, 70) + "QQ==" + kLine + "QUJD", kLine + kLine.substr(0, 33) + " " + kLine.substr(34),
        kLine + kLine.substr(0, 20) + "\x80" + kLine.substr(21) + "QUJD", kLine + "QUJDRA\r\n",
    };
    // Each form is put as the only attachment of a multipart/mixed mail after a text body, so
    // index 0 always names it.
    for (const std::string& b64 : forms) {
        const std::string raw = msg("From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n",
                                    "--b\r\nContent-Type: text/plain\r\n\r\nText\r\n--b\r\nContent-Type: application/pdf\r\n"
                                    "Content-Transfer-Encoding: base64\r\n\r\n" + b64 + "\r\n--b--\r\n");
        const auto r = render(raw);
        ASSERT_TRUE(r) << b64;
        ASSERT_EQ(r->attachments.size(), 1u) << b64;
        const auto a = extract_attachment(raw, 0);
        ASSERT_TRUE(a) << b64;
        EXPECT_EQ(r->attachments[0].size, a->data.size()) << b64;
    }
}

// File names as mail programs write them: encoded words inside the parameter (the library's
// decoder cuts joined Base64 words), RFC 2231 forms, and names that must stay as they are.
TEST(Attachments, FileNamesComeOutWholeInListAndExtraction) {
    // Names must come out whole, both in the list and from extraction, with the same value.
    // Encoded words that split one character across two Base64 words still join, as in the "€
    // Preis.txt" case. RFC 2231 forms may carry a charset and language or be split into numbered
    // pieces, and a later piece may be plain and quoted. A word with an unknown charset or
    // unreadable Base64 stays literal while its readable neighbour is decoded.
    struct Case {
        std::string headers, name;
    };
    const Case cases[] = {
        {"Content-Disposition: attachment; filename=\"=?UTF-8?B?R3LDvMOfZSBhdXM=?= =?UTF-8?B?IEvDtmxu?=.pdf\"",
         "Grüße aus Köln.pdf"},
        {"Content-Disposition: attachment;\r\n filename==?UTF-8?B?SsO8cmdlbg==?=\r\n =?UTF-8?B?IEdyb8Of?=.txt",
         "Jürgen Groß.txt"},  // unquoted, folded between the words
        {"Content-Disposition: attachment; filename=\"=?UTF-8?B?4oI=?= =?UTF-8?B?rCBQcmVpcw==?=.txt\"",
         "€ Preis.txt"},
        {"Content-Disposition: attachment; filename=\"=?UTF-8?B?w6Q?=.txt\"", "ä.txt"},
        {"Content-Disposition: attachment; filename=\"=?ISO-8859-1?Q?Gr=FC=DFe?=.pdf\"", "Grüße.pdf"},
        {"Content-Disposition: attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe.pdf", "Grüße.pdf"},
        {"Content-Disposition: attachment; filename*=iso-8859-1'de'Gr%FC%DFe.pdf", "Grüße.pdf"},
        {"Content-Disposition: attachment;\r\n filename*0*=UTF-8''Gr%C3%BC%C3%9Fe%20aus;\r\n filename*1*=%20K%C3%B6ln.pdf",
         "Grüße aus Köln.pdf"},
        {"Content-Disposition: attachment; filename*0*=UTF-8''Gr%C3%BC; filename*1=\"sse #1.pdf\"", "Grüsse #1.pdf"},
        {"Content-Disposition: attachment; filename*=UTF-8''a%231%3D%3Fb.pdf", "a#1=?b.pdf"},
        {"Content-Disposition: attachment; filename*0=\"=?UTF-8?B?R3LDvMOfZSBhdXM=?= \"; "
         "filename*1=\"=?UTF-8?B?IEvDtmxu?=.pdf\"",
         "Grüße aus Köln.pdf"},  // continuations without a charset, words inside
        {"Content-Disposition: attachment; filename=\"Bericht 2024 #1 (final).pdf\"", "Bericht 2024 #1 (final).pdf"},
        {"Content-Type: application/pdf; name=\"=?UTF-8?B?R3LDvMOfZSBhdXM=?= =?UTF-8?B?IEvDtmxu?=.pdf\"",
         "Grüße aus Köln.pdf"},
        {"Content-Type: application/pdf; name=rechnung.pdf", "rechnung.pdf"},
        // Words that cannot be read stay as they stand.
        {"Content-Disposition: attachment; filename=\"=?UTF-8?B?!!!?=.pdf\"", "=?UTF-8?B?!!!?=.pdf"},
        {"Content-Disposition: attachment; filename=\"=?x-unbekannt?B?R3LDvA==?= =?UTF-8?B?w6Q=?=.pdf\"",
         "=?x-unbekannt?B?R3LDvA==?= ä.pdf"},
    };
    // The same header is tried on a multipart part and on the whole single-part message, so both
    // header-reading paths must agree.
    for (const Case& c : cases) {
        // A part of a multipart, and the part that is the whole message.
        const std::string raws[] = {
            msg("Content-Type: multipart/mixed; boundary=b\r\n",
                "--b\r\n\r\nText\r\n--b\r\n" + c.headers + "\r\n\r\nAAAA\r\n--b--\r\n"),
            msg("From: a@example.org\r\n" + c.headers + "\r\n", "AAAA")};
        for (const std::string& raw : raws) {
            const auto r = render(raw);
            ASSERT_TRUE(r);
            ASSERT_EQ(r->attachments.size(), 1u) << raw;
            EXPECT_EQ(r->attachments[0].name, c.name) << raw;
            const auto a = extract_attachment(raw, 0);
            ASSERT_TRUE(a) << raw;
            EXPECT_EQ(a->name, c.name) << raw;
        }
    }
}

// content_type is the parser's type and subtype in the case written, with blanks around the slash
// and comments dropped. A type with no subtype gives "image/". isImage compares case-sensitively,
// so "IMAGE/PNG" is no image. A part with only a Content-Disposition has an empty type.
TEST(Attachments, ContentTypeAsWrittenAndImageFlagCaseSensitive) {
    struct Case {
        std::string header, type;
        bool image;
    };
    const Case cases[] = {
        {"Content-Type: image/png; name=a", "image/png", true},
        {"Content-Type: IMAGE/PNG; name=a", "IMAGE/PNG", false},
        {"Content-Type: image; name=a", "image/", true},
        {"Content-Type:  image / gif ; name=a", "image/gif", true},
        {"Content-Disposition: attachment", "", false},
        // A comment or blanks are no part of the type: the parser's type and subtype only.
        {"Content-Type: image/png (Firmenlogo); name=a", "image/png", true},
        {"Content-Type: image/jpeg(x)", "image/jpeg", true},
    };
    for (const Case& c : cases) {
        const auto r = render(msg("Content-Type: multipart/mixed; boundary=b\r\n",
                                  "--b\r\n\r\nText\r\n--b\r\n" + c.header + "\r\n\r\nAAAA\r\n--b--\r\n"));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->attachments.size(), 1u) << c.header;
        EXPECT_EQ(r->attachments[0].content_type, c.type) << c.header;
        EXPECT_EQ(r->attachments[0].isImage, c.image) << c.header;
    }
}

// ---- OpenPGP ----

TEST(RenderMessage, DecryptsWithTheAccountKeyAndOtherwiseShowsTheMessageAsReceived) {
    // Both key pairs are made fresh for each run. Only the first one's public key encrypts the
    // text part.
    const auto mine = pgp::generate_keypair("Anna", "anna@example.org");
    const auto other = pgp::generate_keypair("Bob", "bob@example.org");
    ASSERT_TRUE(mine && other);
    const std::string secret = "Geheim: Treffen um 9 \u00e4\u00f6\u00fc";
    const auto armored = pgp::encrypt_for_recipients(
        std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()), {mine->publicKeyArmored});
    ASSERT_TRUE(armored);
    const std::string raw = msg("From: b@example.org\r\nContent-Type: multipart/alternative; boundary=b\r\n",
                                "--b\r\nContent-Type: text/plain\r\n\r\n" + *armored +
                                "\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>verschl\u00fcsselt</p>\r\n--b--\r\n");
    Account with_key;
    with_key.pgp = *mine;
    auto r = render(raw, with_key);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, secret);
    // A decrypted body replaces the multipart's HTML, which is left empty so the unencrypted
    // alternative is not shown next to it.
    EXPECT_EQ(r->html, "");
    EXPECT_TRUE(r->encrypted);

    Account wrong_key;
    wrong_key.pgp = *other;
    // nullptr stands for an account with no key: a default Account is used. With either the wrong
    // key or none, the armored block stays in the body, the HTML part is shown, and encrypted
    // stays false.
    for (const Account* account : {static_cast<const Account*>(&wrong_key), static_cast<const Account*>(nullptr)}) {
        r = render(raw, account ? *account : Account{});
        ASSERT_TRUE(r);
        EXPECT_TRUE(pgp::contains_pgp_message(r->body));
        EXPECT_EQ(r->html, "<p>verschl\u00fcsselt</p>");
        EXPECT_FALSE(r->encrypted);
    }
}

// ---- hostile input: an answer, quickly, and no crash ----

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    // Reserving first keeps building the multi-megabyte cases below to one allocation.
    out.reserve(s.size() * n);
    for (std::size_t k = 0; k < n; ++k) out += s;
    return out;
}

TEST(RenderMessage, HostileMessagesStillRender) {
    struct Case {
        std::string name, raw;
    };
    const Case cases[] = {
        {"endless header", "Subject: " + repeat("x", 4'000'000) + "\r\n\r\nbody"},
        {"many headers", repeat("X-H: v\r\n", 200'000) + "\r\nbody"},
        {"deep multipart", [] {
             std::string m = "From: a@example.org\r\n";
             // Each of the 3000 levels opens a multipart with its own boundary and then starts its
             // first part at once, so the nesting is 3000 deep before the text.
             for (int k = 0; k < 3000; ++k) m += "Content-Type: multipart/mixed; boundary=b" + std::to_string(k) + "\r\n\r\n--b" + std::to_string(k) + "\r\n";
             return m + "\r\ninnen\r\n";
         }()},
        {"deep html", msg("Content-Type: text/html\r\n", repeat("<div>", 100'000) + "tief")},
        {"broken base64", msg("Content-Type: image/png; name=a\r\nContent-Transfer-Encoding: base64\r\n", "i*V=B=O\x01R w0KG==go===\xff\r\n")},
        {"broken quoted-printable", msg("Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n", "a=ZZ=\r\n=4=\r\n=")},
        {"huge base64 part", msg("Content-Type: multipart/mixed; boundary=b\r\n",
                                 "--b\r\nContent-Type: application/zip; name=z.zip\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                     repeat(repeat("QUJD", 19) + "\r\n", 400'000) + "--b--\r\n")},
        {"unclosed boundary", msg("Content-Type: multipart/mixed; boundary=b\r\n", "--b\r\nContent-Type: text/html\r\n\r\n<p>offen")},
        {"broken encoded words", "From: =?utf-8?b?////?= <=?x?q?=FF?=@example.org>\r\nSubject: =?utf-8?q?=E2=82?= =?bogus?=\r\n\r\nx"},
    };
    for (const Case& c : cases) {
        const auto r = render(c.raw);
        ASSERT_TRUE(r) << c.name;
        for (std::size_t k = 0; k < r->attachments.size(); ++k) {
            const auto a = extract_attachment(c.raw, k);
            ASSERT_TRUE(a) << c.name;
            EXPECT_EQ(a->data.size(), r->attachments[k].size) << c.name;
        }
    }
    // An unclosed final part still renders its HTML, here as the text "offen\n".
    EXPECT_EQ(render(cases[7].raw)->body, "offen\n");
    // 400,000 lines of 19 * "QUJD" = 76 letters, each decoding to 57 bytes, give 22,800,000 bytes.
    EXPECT_EQ(render(cases[6].raw)->attachments.at(0).size, 400'000u * 57u);
}

}  // namespace
}  // namespace core::render
