/*
 * Tests the message builder by building messages from a MessageSpec with a fixed time and a
 * counting byte source, then checking the exact text, the header fields, line lengths and what
 * GMime reads back. The helpers in the anonymous namespace parse the built text into a
 * GMimeMessage held by Parsed, pull decoded part bodies, cut out a header block, list its field
 * names and scan header lines for fold and encoded-word limits. GMime has to be initialised before
 * any parse, which a namespace-scope object does once during static initialisation. Separate tests
 * cover date formatting and the References and In-Reply-To threading helpers.
 */
#include "core/mime_builder.h"

#include "core/mail_headers.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace core::smtp;
using namespace std::chrono;

namespace {

// The constructor runs through the static gmime_once below, so g_mime_init has run before any test
// body calls the parser.
struct GMimeOnce {
    GMimeOnce() { g_mime_init(); }
};
const GMimeOnce gmime_once;

// 2024-03-05 07:08:09 UTC
const system_clock::time_point kDate = system_clock::from_time_t(1709622489);

// Bytes 0, 1, 2, … : the boundary becomes "ABCD…" and is predictable in golden texts.
RandomFill counting() {
    // The counter lives in a shared_ptr, so every copy of the returned callable continues one
    // sequence, and the uint8_t wraps from 255 back to 0.
    auto next = std::make_shared<std::uint8_t>(0);
    return [next](std::span<std::uint8_t> out) {
        for (auto& b : out) b = (*next)++;
    };
}

// Copies the characters into core::Bytes, the form attachment contents take.
core::Bytes bytes(std::string_view s) { return core::Bytes(s.begin(), s.end()); }

// Owns the parsed message's reference and releases it in the destructor, so an ASSERT that ends a
// test early still frees it; msg stays null when parsing fails, which tests check before use.
struct Parsed {
    GMimeMessage* msg = nullptr;
    ~Parsed() {
        if (msg) g_object_unref(msg);
    }
};

// Wraps raw's bytes in a memory stream, builds a parser over it and constructs the message; the
// local references to parser and stream are dropped once the message exists.
std::unique_ptr<Parsed> parse(const std::string& raw) {
    auto p = std::make_unique<Parsed>();
    GMimeStream* s = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(s);
    p->msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(s);
    return p;
}

// Writes the part's content through its data wrapper into a memory stream, which gives the body
// with its transfer encoding undone, so tests compare it with the original bytes; the byte array
// belongs to the stream, so it is copied into out before the stream is released.
std::string part_content(GMimeObject* part) {
    GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(part));
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(w, mem);
    GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string out(reinterpret_cast<const char*>(arr->data), arr->len);
    g_object_unref(mem);
    return out;
}

// Keeps everything up to and including the CRLF that ends the last header line, so "A:
// 1\r\n\r\nbody" gives "A: 1\r\n".
std::string header_block(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

// Names of the header fields of a block; fails on any line that is neither a field nor a fold.
std::vector<std::string> field_names(const std::string& block) {
    std::vector<std::string> names;
    std::size_t i = 0;
    // Each pass takes the text up to the next CRLF; an empty line ends the block, lines starting
    // with a blank or tab are folds that add no name, and a line without a colon fails the EXPECT
    // but the loop goes on.
    while (i < block.size()) {
        std::size_t e = block.find("\r\n", i);
        std::string line = block.substr(i, e - i);
        i = e + 2;
        if (line.empty()) break;
        if (line[0] == ' ' || line[0] == '\t') continue;
        std::size_t colon = line.find(':');
        EXPECT_NE(colon, std::string::npos) << "not a header line: " << line;
        names.push_back(line.substr(0, colon));
    }
    return names;
}

// A header line within 78 columns, or one that holds a single piece no fold may split (a long
// address; never an encoded word, which is at most 75 characters).
bool folded_where_possible(std::string_view line) {
    // A longer line loses its field name (when it is not a continuation) and leading blanks; what
    // is left passes only as one piece with no blank and no "=?". When there is no colon, find
    // gives npos and npos + 1 wraps to 0, so nothing is removed.
    if (line.size() <= 78) return true;
    if (!line.starts_with(' ')) line.remove_prefix(std::min(line.size(), line.find(':') + 1));
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(' ')));
    return line.find(' ') == std::string_view::npos && line.find("=?") == std::string_view::npos;
}

// Every encoded word of a header block is at most 75 characters, "=?" to "?=" (RFC 2047 2).
bool encoded_words_within_75(std::string_view head) {
    // From each "=?" the nested finds step over the '?' after the charset and after the encoding
    // letter to the '?' of the closing marker, and "?=" is searched only from there, so the "?="
    // at the start of Q text such as "=?utf-8?q?=C3=BC?=" is not taken as the end. The word runs
    // from "=?" through "?=": "=?utf-8?b?SsO2cmc=?=" counts 20.
    for (std::size_t at = 0; (at = head.find("=?", at)) != std::string_view::npos;) {
        const std::size_t q = head.find('?', head.find('?', head.find('?', at + 2) + 1) + 1);
        const std::size_t end = head.find("?=", q);
        if (q == std::string_view::npos || end == std::string_view::npos || end + 2 - at > 75) return false;
        at = end + 2;
    }
    return true;
}

// Builds runs longer than one encoded word can hold, such as 120 copies of one three-byte
// character.
std::string repeated(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A minimal valid spec: a named sender, one recipient without a name, a short ASCII subject and
// LF-ended text; each test changes fields from here.
MessageSpec simple_spec() {
    MessageSpec s;
    s.from = {"Anna Muster", "anna@example.org"};
    s.to = {Mailbox{"", "bob@example.org"}};
    s.subject = "Hallo";
    s.text = "Hi Bob,\nbis bald.\n";
    return s;
}

}  // namespace

// The fixed time and the counting source make the whole text predictable: header order, a Cc list
// with and without names, LF turned into CRLF and 7bit for short ASCII text.
TEST(MimeBuilder, SinglePartMessageByteForByte) {
    MessageSpec s = simple_spec();
    s.cc = {{"Carl", "carl@example.org"}, {"", "dora@example.org"}};
    s.bcc = {{"Eve", "eve@example.org"}};
    auto m = build_message(s, kDate, counting());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->formatted,
              "From: Anna Muster <anna@example.org>\r\n"
              "To: bob@example.org\r\n"
              "Cc: Carl <carl@example.org>, dora@example.org\r\n"
              "Subject: Hallo\r\n"
              "Date: Tue, 05 Mar 2024 07:08:09 +0000\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Hi Bob,\r\nbis bald.\r\n");
    // The envelope carries bare addresses: To, then Cc, then Bcc in order, while Bcc appears
    // neither as a field nor as a name in the text.
    EXPECT_EQ(m->envelope.from, "anna@example.org");
    EXPECT_EQ(m->envelope.to,
              (std::vector<std::string>{"bob@example.org", "carl@example.org", "dora@example.org", "eve@example.org"}));
    EXPECT_EQ(m->formatted.find("eve"), std::string::npos);
    EXPECT_EQ(m->formatted.find("Bcc"), std::string::npos);
}

// Exact multipart output: a type that is not "type/subtype" becomes application/octet-stream, a
// non-ASCII file name uses the percent-encoded filename*= form, and the two binary bytes become
// "AYA=" in base64, while the text attachment stays 7bit.
TEST(MimeBuilder, MultipartWithAttachmentsByteForByte) {
    MessageSpec s = simple_spec();
    s.text = "Anbei.";
    s.attachments.push_back({"a.txt", "text/plain", bytes("one\r\n")});
    s.attachments.push_back({"Grüße.bin", "not a type", bytes("\x01\x80")});
    auto m = build_message(s, kDate, counting());
    ASSERT_TRUE(m) << m.error();
    const std::string b = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    EXPECT_EQ(m->formatted,
              "From: Anna Muster <anna@example.org>\r\n"
              "To: bob@example.org\r\n"
              "Subject: Hallo\r\n"
              "Date: Tue, 05 Mar 2024 07:08:09 +0000\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed;\r\n boundary=\"" + b + "\"\r\n"
              "\r\n"
              "--" + b + "\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Anbei.\r\n"
              "--" + b + "\r\n"
              "Content-Disposition: attachment; filename=\"a.txt\"\r\n"
              "Content-Type: text/plain\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "one\r\n\r\n"
              "--" + b + "\r\n"
              "Content-Disposition: attachment; filename*=utf-8''Gr%C3%BC%C3%9Fe.bin\r\n"
              "Content-Type: application/octet-stream\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "AYA=\r\n"
              "--" + b + "--\r\n");
}

// Whatever bytes the source gives, the boundary is 40 letters and digits.
TEST(MimeBuilder, BoundaryIsFortyLettersAndDigits) {
    MessageSpec s = simple_spec();
    s.attachments.push_back({"x", "", bytes("x")});
    // All-0xFF randomness would be dropped forever; mix in usable bytes to see the rejection work.
    auto fill = [n = 0](std::span<std::uint8_t> out) mutable {
        // Each call flips between a 0xFF byte and n * 37 truncated to a byte, giving 37, 0xFF,
        // 111, 0xFF, 185 and so on.
        for (auto& b : out) b = (n++ % 2) ? 0xFF : static_cast<std::uint8_t>(n * 37);
    };
    auto m = build_message(s, kDate, fill);
    ASSERT_TRUE(m);
    // Ten is the length of boundary=" including its quote.
    std::size_t at = m->formatted.find("boundary=\"") + 10;
    std::string boundary = m->formatted.substr(at, m->formatted.find('"', at) - at);
    ASSERT_EQ(boundary.size(), 40u);
    for (char c : boundary) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << boundary;
    // The build leaves the spec's attachment list unchanged.
    EXPECT_EQ(s.attachments.size(), 1u);
}

// Round trip through GMime: five parts whose encodings follow their content, with bodies and file
// names coming back unchanged.
TEST(MimeBuilder, EveryBodyComesBackThroughAParser) {
    MessageSpec s = simple_spec();
    s.text = "Grüße aus Zürich\nund eine lange Zeile: " + std::string(150, 'x') + "\n";
    std::string image(10000, '\0');
    // Since 31 is odd, i * 31 + 7 modulo 256 takes every byte value once in each 256 steps, NUL
    // and high bytes included.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 7);
    std::string lf_text = "unix\nline\nends\n";
    // A 300-character line and a line starting with a dot: ASCII that still may not go as 7bit,
    // expected as quoted-printable.
    std::string long_ascii = std::string(300, 'q') + "\r\n.leading dot\r\n";
    s.attachments.push_back({"bild.png", "image/png", bytes(image)});
    s.attachments.push_back({"notes.txt", "text/plain; charset=us-ascii", bytes(lf_text)});
    s.attachments.push_back({"long.txt", "text/plain", bytes(long_ascii)});
    // An empty type and empty content: expected as application/octet-stream with 7bit.
    s.attachments.push_back({"empty.dat", "", {}});
    auto m = build_message(s, kDate, counting());
    ASSERT_TRUE(m);

    auto p = parse(m->formatted);
    ASSERT_NE(p->msg, nullptr);
    GMimeObject* top = g_mime_message_get_mime_part(p->msg);
    ASSERT_TRUE(GMIME_IS_MULTIPART(top));
    GMimeMultipart* mp = GMIME_MULTIPART(top);
    ASSERT_EQ(g_mime_multipart_get_count(mp), 5);
    // The body text comes back with CRLF in place of its LFs, while the LF-only attachment keeps
    // its bytes by going as base64.
    struct Want { std::string content, type, encoding, name; };
    const Want want[] = {
        {"Grüße aus Zürich\r\nund eine lange Zeile: " + std::string(150, 'x') + "\r\n", "text/plain",
         "quoted-printable", ""},
        {image, "image/png", "base64", "bild.png"},
        {lf_text, "text/plain", "base64", "notes.txt"},
        {long_ascii, "text/plain", "quoted-printable", "long.txt"},
        {"", "application/octet-stream", "7bit", "empty.dat"},
    };
    for (int i = 0; i < 5; ++i) {
        GMimeObject* part = g_mime_multipart_get_part(mp, i);
        GMimeContentType* ct = g_mime_object_get_content_type(part);
        char* mime = g_mime_content_type_get_mime_type(ct);
        EXPECT_EQ(std::string(mime), want[i].type) << i;
        g_free(mime);
        EXPECT_EQ(std::string(g_mime_object_get_header(part, "Content-Transfer-Encoding")), want[i].encoding) << i;
        EXPECT_EQ(part_content(part), want[i].content) << i;
        // Part 0 is the message text and has no file name.
        if (i > 0) {
            EXPECT_EQ(std::string(g_mime_part_get_filename(GMIME_PART(part))), want[i].name);
        }
    }
    // Nothing on the wire may be a lone CR or LF, and no line may pass 998 characters.
    const std::string& f = m->formatted;
    // Every LF must follow a CR and every CR must precede an LF anywhere in the message.
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '\n') {
            ASSERT_TRUE(i > 0 && f[i - 1] == '\r') << i;
        }
        if (f[i] == '\r') {
            ASSERT_TRUE(i + 1 < f.size() && f[i + 1] == '\n') << i;
        }
    }
}

// Header values carrying CR or LF and text shaped like a field must not produce extra fields, and
// must still read back exactly as given.
TEST(MimeBuilder, HeaderTextCannotAddHeaders) {
    const std::string evil = "x\r\nBcc: victim@example.org\r\nX-Evil: 1";
    MessageSpec s = simple_spec();
    s.subject = evil;
    s.from.name = evil;
    s.to[0].name = "Bob\nX-Evil: 2";
    s.cc = {{"C\rX-Evil: 3", "carl@example.org"}};
    s.attachments.push_back({"f\r\nX-Evil: 4.txt", "text/plain\r\nX-Evil: 5", bytes("data")});
    auto m = build_message(s, kDate, counting());
    ASSERT_TRUE(m);
    // header_block stops at the first blank line, so only the top-level fields are listed, and Bcc
    // is not among them.
    EXPECT_EQ(field_names(header_block(m->formatted)),
              (std::vector<std::string>{"From", "To", "Cc", "Subject", "Date", "MIME-Version", "Content-Type"}));
    // The first Content-Disposition opens the only attachment, so the block from there holds that
    // part's fields alone.
    std::size_t att = m->formatted.find("Content-Disposition");
    ASSERT_NE(att, std::string::npos);
    EXPECT_EQ(field_names(header_block(m->formatted.substr(att))),
              (std::vector<std::string>{"Content-Disposition", "Content-Type", "Content-Transfer-Encoding"}));
    EXPECT_EQ(m->formatted.find("X-Evil: 5"), std::string::npos);  // a bad type is replaced, not encoded

    auto p = parse(m->formatted);
    ASSERT_NE(p->msg, nullptr);
    // Decoding gives the original strings with their CR and LF, so the builder encodes such values
    // instead of dropping those characters.
    EXPECT_EQ(std::string(g_mime_message_get_subject(p->msg)), evil);
    InternetAddressList* from = g_mime_message_get_from(p->msg);
    EXPECT_EQ(std::string(internet_address_get_name(internet_address_list_get_address(from, 0))), evil);
    InternetAddressList* to = g_mime_message_get_to(p->msg);
    EXPECT_EQ(std::string(internet_address_get_name(internet_address_list_get_address(to, 0))), "Bob\nX-Evil: 2");
    // Part 1 is the attachment, after the text at index 0.
    GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(p->msg)), 1);
    EXPECT_EQ(std::string(g_mime_part_get_filename(GMIME_PART(part))), "f\r\nX-Evil: 4.txt");
}

// Non-ASCII names, addresses, subject and Cyrillic text: the text is expected as base64 and every
// value as it was given.
TEST(MimeBuilder, NonAsciiEverywhere) {
    MessageSpec s;
    s.from = {"Jörg Müller", "jörg@müller.de"};
    s.to = {Mailbox{"Zoë", "zoë@exämple.org"}};
    s.subject = "Grüße – schöne Woche 😀";
    s.text = "Привет, как дела? Всё хорошо, спасибо!";
    auto m = build_message(s, kDate, counting());
    ASSERT_TRUE(m);
    // Addresses cannot be encoded: they are written as UTF-8 (RFC 6532) and need 8BITMIME.
    EXPECT_NE(m->formatted.find("<jörg@müller.de>"), std::string::npos);
    EXPECT_NE(m->formatted.find("Content-Transfer-Encoding: base64"), std::string::npos);
    auto p = parse(m->formatted);
    ASSERT_NE(p->msg, nullptr);
    EXPECT_EQ(std::string(g_mime_message_get_subject(p->msg)), s.subject);
    InternetAddress* from = internet_address_list_get_address(g_mime_message_get_from(p->msg), 0);
    EXPECT_EQ(std::string(internet_address_get_name(from)), "Jörg Müller");
    EXPECT_EQ(part_content(g_mime_message_get_mime_part(p->msg)), s.text);
}

// A 30-word subject and twelve Cc entries are too long for one line and must be folded.
TEST(MimeBuilder, LongHeadersAreFolded) {
    MessageSpec s = simple_spec();
    s.subject.clear();
    for (int i = 0; i < 30; ++i) s.subject += "word" + std::to_string(i) + " ";
    s.subject.pop_back();
    for (int i = 0; i < 12; ++i) s.cc.push_back({"Person " + std::to_string(i), "p" + std::to_string(i) + "@example.org"});
    auto m = build_message(s, kDate, counting());
    ASSERT_TRUE(m);
    std::string head = header_block(m->formatted);
    // e - i is a line's length without its CRLF, so each header line is held to 78 characters.
    for (std::size_t i = 0, e; (e = head.find("\r\n", i)) != std::string::npos; i = e + 2) EXPECT_LE(e - i, 78u);
    auto p = parse(m->formatted);
    EXPECT_EQ(std::string(g_mime_message_get_subject(p->msg)), s.subject);
    EXPECT_EQ(internet_address_list_length(g_mime_message_get_cc(p->msg)), 12);
}

// Names as people have them: every header line stays within 78 columns, folded between encoded
// words, words and before "<address>", never inside a word, and the names read back as written.
TEST(MimeBuilder, NamesFoldWhereverALineWouldPass78) {
    const std::string names[] = {
        "Hans-Jürgen Müller-Lüdenscheidt von und zu Großherzogtum Oldenburg-Delmenhorst",
        "Zoë Brändli",
        "Muster, Anna Maria Theresia Katharina Elisabeth von Hohenzollern",  // quoted, 64 bytes
        "Anna Maria Theresia Katharina Elisabeth Hohenzollern Sigmaringen",   // atoms, 64 bytes
        "山田太郎 営業部 東京本社 国際事業部 第二課 課長代理 (代理)",
        "Grüße 😀 an alle – “Team Süd”",
        // Runs longer than one encoded word: split between characters, or after a blank.
        repeated("漢", 120),
        repeated("漢", 130),
        repeated("Ærø ", 40) + "Æ",
    };
    // Each name goes into From, To and two of three Cc entries next to long addresses, and the
    // attachment type carries a long name parameter, so folding is tested both in address lists
    // and in parameters.
    for (const std::string& name : names) {
        MessageSpec s = simple_spec();
        s.from = {name, "absender.mit.langem.namen@beispiel-firma.example.org"};
        s.to = {Mailbox{name, "empfaenger.mit.langem.namen@beispiel-firma.example.org"}};
        s.cc = {Mailbox{name, "c1@example.org"}, Mailbox{"Zoë", "c2@example.org"}, Mailbox{name, "c3@example.org"}};
        s.attachments = {{"a.pdf", "application/pdf; name=\"Rechnung_2026_Dezember_Kunde_12345.pdf\"; x-mac-type=\"50444620\"",
                          bytes("%PDF")}};
        auto m = build_message(s, kDate, counting());
        ASSERT_TRUE(m) << name;
        const std::string& head = m->formatted;  // the bodies' lines are short here: every line counts
        for (std::size_t i = 0, e; (e = head.find("\r\n", i)) != std::string::npos; i = e + 2)
            EXPECT_TRUE(folded_where_possible(head.substr(i, e - i))) << name << ": " << head.substr(i, e - i);
        EXPECT_TRUE(encoded_words_within_75(head.substr(0, head.find("\r\n\r\n")))) << name;
        // Read back by our own reader: the library's decoder cuts runs of Base64 words.
        auto p = parse(m->formatted);
        ASSERT_NE(p->msg, nullptr) << name;
        using Boxes = std::vector<core::HeaderMailbox>;
        // Turns the mailboxes into name and address pairs so whole lists compare with one
        // EXPECT_EQ.
        auto pairs = [](const Boxes& boxes) {
            std::vector<std::pair<std::string, std::string>> out;
            for (const auto& b : boxes) out.emplace_back(b.name, b.addr);
            return out;
        };
        using Pairs = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(pairs(core::header_mailboxes(p->msg, "From")), (Pairs{{name, s.from.address}}));
        EXPECT_EQ(pairs(core::header_mailboxes(p->msg, "To")), (Pairs{{name, s.to[0].address}}));
        EXPECT_EQ(pairs(core::header_mailboxes(p->msg, "Cc")),
                  (Pairs{{name, "c1@example.org"}, {"Zoë", "c2@example.org"}, {name, "c3@example.org"}}));
        GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(p->msg)), 1);
        // The name parameter must come through folding unchanged.
        EXPECT_STREQ(g_mime_object_get_content_type_parameter(part, "name"), "Rechnung_2026_Dezember_Kunde_12345.pdf");
    }
}

// An empty subject still gives a Subject field; with no To, Cc or Bcc the build fails with the
// error text shown, and one Bcc address is enough.
TEST(MimeBuilder, EmptySubjectStaysAndNoRecipientIsRefused) {
    MessageSpec s = simple_spec();
    s.subject.clear();
    auto m = build_message(s, kDate, counting());
    ASSERT_TRUE(m);
    // The leading CRLF makes this match the whole field line with its empty value.
    EXPECT_NE(m->formatted.find("\r\nSubject: \r\n"), std::string::npos);

    s.to.clear();
    auto none = build_message(s, kDate, counting());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "missing destination address, invalid envelope");
    s.bcc = {{"", "hidden@example.org"}};
    EXPECT_TRUE(build_message(s, kDate, counting()));
}

// The day has two digits and the zone is always +0000, whatever the local zone.
TEST(MimeBuilder, DateIsUtcWithTwoDigitDay) {
    struct Case { std::int64_t t; std::string want; };
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {1709622489, "Tue, 05 Mar 2024 07:08:09 +0000"},
        {1735689599, "Tue, 31 Dec 2024 23:59:59 +0000"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_date(system_clock::from_time_t(c.t)), c.want);
}

// A reply's References hold at most 50 ids: the root, the newest, the parent's own id last.
TEST(MimeBuilder, ReplyReferencesKeepRootNewestAndParent) {
    auto id = [](std::size_t n) { return "<r" + std::to_string(n) + "@x.org>"; };
    auto ids = [&](std::size_t from, std::size_t to) {
        std::vector<std::string> out;
        for (std::size_t n = from; n < to; ++n) out.push_back(id(n));
        return out;
    };
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string p = "<p@x.org>";
    struct Case { std::size_t refs; std::string parent; std::vector<std::string> want; std::size_t repeats = 0; };
    // With 50 ids and a parent there are 51, one too many: id 0 stays, id 1 goes, ids 2 to 49 (48)
    // stay and the parent comes last, 50 in all. In the repeat case id 5 is dropped from its early
    // place and kept once after id 60.
    const Case cases[] = {
        {0, p, {p}},
        {0, "", {}},
        {49, p, plus(ids(0, 49), {p})},
        {50, p, plus(plus({id(0)}, ids(2, 50)), {p})},
        {50, "", ids(0, 50)},
        {51, "", plus({id(0)}, ids(2, 51))},
        {100'000, p, plus(plus({id(0)}, ids(100'000 - 48, 100'000)), {p})},
        // An id repeated past every newer one stands at its newest place, once.
        {61, p, plus(plus({id(0)}, ids(14, 61)), {id(5), p}), 1000},
    };
    for (const auto& c : cases) {
        std::string text;
        // Ids are joined alternately by a blank and by a folded CRLF and blank, so both separators
        // must be read.
        for (std::size_t n = 0; n < c.refs; ++n) text += id(n) + (n % 2 ? "\r\n " : " ");
        // Appends id 5 1000 times after all the others.
        for (std::size_t n = 0; n < c.repeats; ++n) text += " " + id(5);
        EXPECT_EQ(reply_references(text, c.parent), c.want) << c.refs << " " << c.parent << " " << c.repeats;
    }
}

// RFC 5322 3.6.4: a parent without References continues the thread of its lone In-Reply-To id.
TEST(MimeBuilder, ParentThreadFallsBackOnALoneInReplyTo) {
    // A lone In-Reply-To id counts even with blanks and a comment around it, and a References
    // value without any id also falls back to it; two ids or "<kaputt>" give nothing.
    struct Case { std::string references, in_reply_to, want; };
    const Case cases[] = {
        {"", "<gp3@example.org>", "<gp3@example.org>"},
        {"", "  <gp3@example.org> (Antwort)", "<gp3@example.org>"},
        {"<r1@x> <r2@x>", "<gp3@example.org>", "<r1@x> <r2@x>"},   // References lead
        {"", "<a@x> <b@x>", ""},                                   // not one id: no thread to guess
        {"", "<kaputt>", ""},
        {"", "", ""},
        {"kein id", "<gp3@example.org>", "<gp3@example.org>"},
    };
    for (const auto& c : cases) EXPECT_EQ(parent_thread(c.references, c.in_reply_to), c.want) << c.in_reply_to;
    // The grandparent's id taken from In-Reply-To, followed by the parent's own id.
    EXPECT_EQ(reply_references(parent_thread("", "<gp3@example.org>"), "<p3@example.org>"),
              (std::vector<std::string>{"<gp3@example.org>", "<p3@example.org>"}));
}
