/*
 * Tests the low-level encoders behind message text: the transfer encoding chosen for some content,
 * CRLF conversion, quoted-printable, base64 lines, encoded words, display names, header parameters
 * and content type normalisation. Wherever it can, each result is decoded again with GMime, using
 * the quoted-printable step decoder, the header text decoder or the disposition parser, and
 * compared with the input, while folded header output is checked for CRLF plus blank and for line
 * length. GMime is initialised once by a static object before any test runs.
 */
#include "core/mime_encode.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "core/base64.h"

using namespace core::smtp;

namespace {

// GMime is the reader on the other side; decoding with it checks what a mail program will see.
struct GMimeOnce {
    // Constructed through the static gmime_once below, so g_mime_init runs before any test.
    GMimeOnce() { g_mime_init(); }
};
const GMimeOnce gmime_once;

// Decoding never makes the text longer, so input size is enough room; state and save start at zero
// for a single fresh pass, and out is cut to the count returned.
std::string qp_decode(std::string_view enc) {
    std::string out(enc.size(), '\0');
    int state = 0;
    guint32 save = 0;
    size_t n = g_mime_encoding_quoted_decode_step(reinterpret_cast<const unsigned char*>(enc.data()), enc.size(),
                                                  reinterpret_cast<unsigned char*>(out.data()), &state, &save);
    out.resize(n);
    return out;
}

// Removes each CRLF but keeps the blank after it, so "a\r\n b" becomes "a b" and base64 lines join
// into one run.
std::string unfold(std::string s) {
    for (std::size_t p; (p = s.find("\r\n")) != std::string::npos;) s.erase(p, 2);
    return s;
}

// The piece after the last CRLF is always added, so "a\r\nb" gives {"a", "b"} and text ending in
// CRLF gives a last empty piece.
std::vector<std::string> split_crlf(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (std::size_t p; (p = s.find("\r\n", i)) != std::string::npos; i = p + 2) out.push_back(s.substr(i, p - i));
    out.push_back(s.substr(i));
    return out;
}

// Every line break is CR LF, and a folded line starts with a blank: nothing can start a header.
void expect_folded_header(const std::string& h, std::size_t max_line) {
    // An ASSERT here only ends this helper, not the calling test.
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (h[i] == '\n' && (i == 0 || h[i - 1] != '\r')) ADD_FAILURE() << "bare LF in " << h;
        if (h[i] == '\r') {
            ASSERT_TRUE(i + 2 < h.size() && h[i + 1] == '\n' && h[i + 2] == ' ') << h;
        }
    }
    for (const auto& l : split_crlf(h)) EXPECT_LE(l.size(), max_line) << l;
}

}  // namespace

TEST(TransferEncoding, ChosenFromTheContent) {
    struct Case { std::string content; bool text; TransferEncoding want; };
    const auto seven = TransferEncoding::seven_bit, qp = TransferEncoding::quoted_printable,
               b64 = TransferEncoding::base64;
    // The false cases are attachment content: bare LF or CR gives base64, long lines
    // quoted-printable, a high byte base64. For text, 2 high bytes of 10 stay quoted-printable
    // while 4 of 11 go to base64.
    const Case cases[] = {
        {"Hello,\nshort lines only.\n", true, seven},
        {"", true, seven},
        {"Grüße aus Zürich, wir sehen uns nächste Woche.", true, qp},
        {std::string(200, 'a'), true, qp},
        {std::string(75, 'a') + "\n" + std::string(74, 'b'), true, seven},
        {std::string(76, 'a'), true, qp},
        {"x\n" + std::string(75, 'b'), true, qp},  // a later line: LF to end is 76 bytes
        {"Привет, как дела? Всё хорошо у нас.", true, b64},
        {"aaaaaaaa\xC3\xA9", true, qp},          // 2 of 10 bytes above 0x7E
        {"aaaaaaa\xC3\xA9\xC3\xA9", true, b64},  // 4 of 11
        {"\t\t\t\t\t\t\t\t\t\xC3\xA9", true, qp},  // tabs do not count
        {std::string("a\0b", 3), true, qp},     // NUL is not 7bit data
        {"line\rbreak", true, qp},              // nor a CR without LF
        {"a\r\nb\r\n", false, seven},
        {"line\nfeed only", false, b64},        // would be changed on the way: kept in base64
        {"carriage\rreturn", false, b64},
        {std::string(100, 'z'), false, qp},
        {"\x01\x02\x03\x04zz", false, seven},  // controls alone are still 7bit data
        {std::string(80, '\x01'), false, b64},
        {"plain ASCII with one \xE9", false, b64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoding_name(choose_encoding(c.content, c.text)), encoding_name(c.want)) << c.content;
}

TEST(TransferEncoding, TextGetsCarriageReturns) {
    // LF alone becomes CRLF, an existing CRLF is left as it is and not doubled.
    EXPECT_EQ(crlf_line_ends("a\nb\r\nc\n\n"), "a\r\nb\r\nc\r\n\r\n");
    EXPECT_EQ(crlf_line_ends("\n"), "\r\n");
}

TEST(QuotedPrintable, EscapesAndSoftBreaks) {
    struct Case { std::string in, want; };
    // Blanks before a line break are escaped, a bare CR becomes =0D, and 74 'a' plus \xFF would
    // reach 77 columns as "=FF", so a soft break comes first.
    const Case cases[] = {
        {"a=b", "a=3Db"},
        {"Grüße", "Gr=C3=BC=C3=9Fe"},
        {"trailing \r\nnext\t", "trailing=20\r\nnext=09"},
        {"in the middle stays", "in the middle stays"},
        {"bare\rcr", "bare=0Dcr"},
        {std::string(200, 'a'), std::string(75, 'a') + "=\r\n" + std::string(75, 'a') + "=\r\n" + std::string(50, 'a')},
        {std::string(76, 'a'), std::string(76, 'a')},  // the last token of a line may use column 76
        {std::string(74, 'a') + "\xFF", std::string(74, 'a') + "=\r\n=FF"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_quoted_printable(out, c.in);
        EXPECT_EQ(out, c.want);
        // Each result must decode back to its exact input.
        EXPECT_EQ(qp_decode(out), c.in);
    }
}

TEST(QuotedPrintable, LongMixedTextDecodesBackWithShortLines) {
    std::string text;
    // '=' and tabs on every stretch, ending with a line that is only a dot.
    for (int i = 0; i < 300; ++i) text += "Zürich = Zürich \t";
    text += "\r\nEnde \r\n.\r\n";
    std::string out;
    append_quoted_printable(out, text);
    for (const auto& l : split_crlf(out)) EXPECT_LE(l.size(), 76u);
    EXPECT_EQ(qp_decode(out), text);
}

TEST(Base64Lines, SeventySixColumnsAndExactBytes) {
    // 57 bytes fill one 76-character line, so sizes around 57 and 114 test the edges and 0 gives
    // one empty piece.
    for (std::size_t n : {0u, 1u, 56u, 57u, 58u, 114u, 1000u}) {
        std::string data;
        for (std::size_t i = 0; i < n; ++i) data += static_cast<char>(i * 7);
        std::string out;
        append_base64_lines(out, data);
        auto lines = split_crlf(out);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i + 1 < lines.size()) EXPECT_EQ(lines[i].size(), 76u);
            else EXPECT_LE(lines[i].size(), 76u);
        }
        auto back = core::base64_decode(unfold(out));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(std::string(back->begin(), back->end()), data) << n;
    }
}

TEST(HeaderText, PlainOrEncodedWords) {
    struct Case { std::string in; bool plain; };
    const Case cases[] = {
        {"Meeting on Monday", true},
        {"", true},
        {"Grüße", false},
        {"two  blanks", false},
        {" leading", false},
        {"looks =?utf-8?q?encoded?=", false},
        {"tab\there", false},
        {"Injected\r\nBcc: victim@example.org", false},
        {std::string(67, 'x'), false},
        {std::string(66, 'x') + " and more", true},
    };
    for (const auto& c : cases) {
        // Double blanks, leading blanks, tabs, CR or LF, text that looks like an encoded word, and
        // a 67-character word are not plain; a 66-character word followed by more is.
        EXPECT_EQ(is_plain_header_text(c.in), c.plain) << c.in;
        if (c.plain) continue;
        // Encoded words must fold within 78 columns behind "Subject: " and decode back to the
        // input.
        std::string words = encoded_words(c.in);
        expect_folded_header("Subject: " + words, 78);
        char* back = g_mime_utils_header_decode_text(nullptr, unfold(words).c_str());
        EXPECT_EQ(std::string(back), c.in);
        g_free(back);
    }
}

TEST(HeaderText, LongTextSplitsBetweenCharacters) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "ÄÖÜ€😀";
    std::string words = encoded_words(text);
    expect_folded_header("Subject: " + words, 78);
    // Decoding back exactly shows that no multibyte character was split across two words.
    char* back = g_mime_utils_header_decode_text(nullptr, unfold(words).c_str());
    EXPECT_EQ(std::string(back), text);
    g_free(back);
}

TEST(HeaderText, DisplayNamesAsAtomsQuotedOrEncoded) {
    struct Case { std::string in, want; };
    const Case cases[] = {
        {"Anna Muster", "Anna Muster"},
        {"Muster, Anna", "\"Muster, Anna\""},
        {"J. Doe", "\"J. Doe\""},
        {"Say \"hi\" \\o/", "\"Say \\\"hi\\\" \\\\o/\""},
        {"Jörg", "=?utf-8?b?SsO2cmc=?="},
        {"Evil\r\nBcc: x@y", "=?utf-8?b?RXZpbA0KQmNjOiB4QHk=?="},
    };
    // Atoms stay as they are, a comma or dot makes a quoted string with quotes and backslashes
    // escaped, and non-ASCII or CR and LF give a base64 encoded word.
    for (const auto& c : cases) EXPECT_EQ(header_phrase(c.in), c.want) << c.in;
    // A name too long for one line is folded as encoded words.
    std::string long_name;
    for (int i = 0; i < 300; ++i) long_name += "Name ";
    std::string words = header_phrase(long_name);
    expect_folded_header("From: " + words, 78);
    char* back = g_mime_utils_header_decode_text(nullptr, unfold(words).c_str());
    EXPECT_EQ(std::string(back), long_name);
    g_free(back);
}

TEST(HeaderParameter, FileNamesSurviveAnyContent) {
    const std::string names[] = {
        "report.pdf",
        "",
        "quote \" and back\\slash.txt",
        "Bericht für Jörg.pdf",
        "evil\r\nContent-Type: text/html; x=\".html",
        "日本語のファイル名がとても長い場合でも大丈夫ですか本当に大丈夫ですか.docx",
        std::string(120, 'n') + ".bin",
        std::string(1000, 'n') + ".bin",
    };
    for (const auto& name : names) {
        std::string header = "Content-Disposition: attachment";
        // line holds the current column of the header line; it is reset to 31 before each call in
        // the next test.
        std::size_t line = header.size();
        header += header_parameter("filename", name, line);
        // Long plain names may exceed 78 columns on their own line, never the 998 limit.
        expect_folded_header(header, 998);
        std::string value = unfold(header.substr(header.find(':') + 1));
        GMimeContentDisposition* d = g_mime_content_disposition_parse(nullptr, value.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(g_mime_content_disposition_get_disposition(d), "attachment");
        const char* got = g_mime_content_disposition_get_parameter(d, "filename");
        EXPECT_EQ(std::string(got ? got : "<none>"), name);
        g_object_unref(d);
    }
}

TEST(HeaderParameter, PlainNamesAreQuotedNonAsciiPercentEncoded) {
    std::size_t line = 31;
    // ASCII with a blank is quoted, while non-ASCII goes percent-encoded with the blank as %20.
    EXPECT_EQ(header_parameter("filename", "a b.pdf", line), "; filename=\"a b.pdf\"");
    line = 31;
    EXPECT_EQ(header_parameter("filename", "ü 1.txt", line), "; filename*=utf-8''%C3%BC%201.txt");
}

TEST(ContentType, TokenSyntaxOrNothing) {
    struct Case { std::string in, want; };
    // Blanks are trimmed and the separator becomes "; ", quoted values stay, and anything else
    // becomes an empty string: a missing or extra slash, an empty or value-less parameter,
    // non-ASCII, CR and LF, a blank after the slash or a very long value.
    const Case cases[] = {
        {"image/png", "image/png"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {" text/plain ;charset=utf-8 ", "text/plain; charset=utf-8"},
        {"text/html; charset=\"utf-8\"", "text/html; charset=\"utf-8\""},
        {"", ""},
        {"application", ""},
        {"a/b/c", ""},
        {"text/plain;", ""},
        {"text/plain; charset", ""},
        {"täxt/plain", ""},
        {"image/png\r\nX-Injected: yes", ""},
        {"text/plain; name=\"a\r\nb\"", ""},
        {"text/ plain", ""},
        {"text/plain; x=" + std::string(1000, 'y'), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_content_type(c.in), c.want) << c.in;
}
