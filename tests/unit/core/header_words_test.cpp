// Header texts as senders write them, through every place that shows them decoded: the IMAP list
// row (from the server's envelope), the opened message and the POP3 head.

#include <gtest/gtest.h>

#include "core/header_words.h"
#include "core/imap.h"
#include "core/imap_parser.h"
#include "core/mail_headers.h"
#include "core/pop3.h"
#include "core/render.h"

namespace {

struct Case {
    std::string header;  // as it stands in Subject and as the sender's display name
    std::string want;
};

std::string repeated(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kLongRun(100000, 'x');
const std::string kHostile = repeated("=?c?q?a", 64000);  // 448 KB of openings, none closed

const Case kCases[] = {
    // Base64 words of common mail programs: padded words, a character split across two words,
    // and a word without its padding.
    {"=?UTF-8?B?R3LDvMOfZSBhdXM=?= =?UTF-8?B?IEvDtmxu?=", "Grüße aus Köln"},
    {"=?UTF-8?B?SsO8cmdlbg==?= =?UTF-8?B?IEdyb8Of?=", "Jürgen Groß"},
    {"=?UTF-8?B?4oI=?= =?UTF-8?B?rCBQcmVpcw==?=", "€ Preis"},
    {"=?UTF-8?B?w6Q?=", "ä"},
    {"=?UTF-8?B?R3LDvMOfZSBhdXM=?=\r\n =?UTF-8?B?IEvDtmxu?=", "Grüße aus Köln"},  // folded
    {"=?UTF-8?B?R3LDvMOfZSBhdXM=?=\r\n\t=?UTF-8?B?IEvDtmxu?=", "Grüße aus Köln"},  // folded with a tab
    {"=?utf-8?b?R3LDvMOfZSBhdXM=?= =?utf-8?q?_K=c3=b6ln?=", "Grüße aus Köln"},     // Q and B, lower case
    {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=", "Grüße aus Köln"},
    {"=?utf-8?q?Gr=C3?= =?utf-8?q?=BC=C3=9Fe?=", "Grüße"},  // Q split inside a character
    {"=?UTF-8*de?Q?Gr=C3=BC=C3=9Fe?=", "Grüße"},           // RFC 2231 language
    {"=?utf-8?q?Zo=C3=AB?=\r\n =?utf-8?q?_Br=C3=A4ndli?=", "Zoë Brändli"},
    // Neighbours in other charsets: each converted by its own, the blanks between them dropped.
    {"=?ISO-8859-1?Q?Gr=FC=DFe?= =?windows-1252?Q?_=80_5?=", "Grüße € 5"},
    {"=?iso-8859-1?b?R3L832U=?= =?UTF-8?B?IGF1cw==?=", "Grüße aus"},
    {"=?windows-1252?Q?=84Zitat=93?=", "„Zitat“"},
    {"Rechnung =?utf-8?q?f=C3=BCr?= Mai", "Rechnung für Mai"},
    {"=?utf-8?q?a=FFb?=", "a\xEF\xBF\xBD" "b"},  // bytes the charset does not explain
    // Words that cannot be read stay as they stand, and so do the blanks next to them.
    {"=?x-unbekannt?q?=E4rger?=", "=?x-unbekannt?q?=E4rger?="},
    {"=?x-unbekannt?q?a?= =?utf-8?q?=C3=BC?=", "=?x-unbekannt?q?a?= ü"},
    {"=?utf-8?b?!!!?=", "=?utf-8?b?!!!?="},
    {"=?utf-8?b?R3LDvMOfZ?= =?utf-8?b?w6Q=?=", "=?utf-8?b?R3LDvMOfZ?= ä"},  // no Base64 is that long
    {"=?utf-8?b?w6Q=w6Q=?=", "=?utf-8?b?w6Q=w6Q=?="},                      // padding inside
    {"=?utf-8?q?a=ZZb?=", "=?utf-8?q?a=ZZb?="},                            // "=" without hex digits
    {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},                                // no such encoding
    {"=?utf-8?q?offen", "=?utf-8?q?offen"},                                // never closed
    {"Re: \"=?utf-8?q?Gr=C3=BC=C3=9Fe?=\"", "Re: \"Grüße\""},              // inside quotes
    {"Käse # =?utf-8?q?#1?=", "Käse # #1"},
    // Charset labels mail programs write for charsets iconv knows by other names.
    {"=?x-sjis?B?k/qWew==?=", "日本"},
    {"=?windows-31j?B?k/qWe4dA?=", "日本①"},
    {"=?x-mac-roman?Q?Gr=9F=A7e?=", "Grüße"},
    {"=?utf8mb4?Q?Gr=C3=BC=C3=9Fe_=F0=9F=98=80?=", "Grüße 😀"},
    {"=?X-SJIS?B?k/qW?= =?x-sjis?B?ew==?=", "日本"},  // a character split across two words
    // Labels as browsers read them (the WHATWG table): Korean mail's ks_c_5601-1987 and euc-kr
    // with the windows-949 characters, gb2312 and its kin as GBK, Latin-1 as windows-1252.
    {"=?ks_c_5601-1987?q?=8C=63=B9=E6?=", "똠방"},
    {"=?EUC-KR?B?jGO55g==?=", "똠방"},
    {"=?ks_c_5601-1987?q?=8C?= =?euc-kr?q?=63=B9=E6?=", "똠방"},  // two labels of one charset join
    {"=?gb_2312-80?b?1tDOxA==?=", "中文"},
    {"=?gb2312?b?1tDOxA==?=", "中文"},
    {"=?x-cp1251?q?=CF=F0=E8=E2=E5=F2?=", "Привет"},
    {"=?iso-8859-1?q?=80_5?=", "€ 5"},
    {"=?shift_jis?B?k/qWe4dA?=", "日本①"},
    // And the labels mail programs add: win-1251, and Python's names for Big5 and GB2312.
    {"=?win-1251?q?=CF=F0=E8=E2=E5=F2?=", "Привет"},
    {"=?big5_tw?b?pKSk5Q==?=", "中文"},
    {"=?eucgb2312_cn?b?1tDOxA==?=", "中文"},
    {"=?x-still-unknown-1251?q?=CF?=", "=?x-still-unknown-1251?q?=CF?="},
    // Folded as a long header line is: the line break goes, its blank stays.
    {"Hans\r\n M\xC3\xBCller", "Hans Müller"},
    {"Hans\r\n\tM\xC3\xBCller", "Hans\tMüller"},
    // Raw 8-bit bytes as old mail programs send them: converted as the parser converts them.
    {"Gr\xFC\xDF" "e aus K\xF6ln", "Grüße aus Köln"},
    // Openings that never close stay as they stand, however many; a word after them is read.
    {kHostile, kHostile},
    {kHostile + " =?utf-8?q?=C3=BC?=", kHostile + " ü"},
    {repeated("=?a", 50000) + "=?utf-8?q?=C3=BC?=", repeated("=?a", 50000) + "ü"},
    {"=?utf-8?q?" + kLongRun, "=?utf-8?q?" + kLongRun},
    {"=?" + kLongRun + "?q?a?=", "=?" + kLongRun + "?q?a?="},
    {"=?utf-8?q?" + kLongRun + " =?utf-8?q?=C3=BC?= Mai", "=?utf-8?q?" + kLongRun + " ü Mai"},
    {"=?utf-8?q?a" + kLongRun + "?=", "=?utf-8?q?a" + kLongRun + "?="},
    // Words longer than RFC 2047's 75 characters are read up to 512, "=?" to "?=".
    {"=?utf-8?q?" + std::string(500, 'a') + "?=", std::string(500, 'a')},
    {"=?utf-8?q?" + std::string(501, 'a') + "?=", "=?utf-8?q?" + std::string(501, 'a') + "?="},
    {"=?utf-8?q?" + std::string(501, 'a') + "?= =?utf-8?q?=C3=BC?=", "=?utf-8?q?" + std::string(501, 'a') + "?= ü"},
};

// The text as the display name of a From header: a quoted string, and where it needs no quotes
// also as a bare phrase, as most mail programs write encoded names.
std::vector<std::string> from_headers(const std::string& text, const std::string& addr) {
    std::string quoted;
    for (char c : text) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    std::vector<std::string> out{"\"" + quoted + "\" <" + addr + ">"};
    if (text.find_first_of("\"():;<>@,[]\\") == std::string::npos) out.push_back(text + " <" + addr + ">");
    return out;
}

core::imap::FetchData envelope_row(const std::string& text) {
    // The server hands the texts over as they stand in the header, here as literals.
    const std::string literal = "{" + std::to_string(text.size()) + "}\r\n" + text;
    const std::string line = "* 1 FETCH (UID 9 ENVELOPE (\"Tue, 2 Jan 2024 10:00:00 +0100\" " + literal + " ((" +
                             literal + " NIL \"z\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL))";
    auto r = core::imap::parse_response(line, {});
    EXPECT_TRUE(r) << text;
    return std::get<core::imap::FetchData>(*r);
}

TEST(HeaderWords, DecodedAlikeInListRowsOpenedMessagesAndPop3Heads) {
    const core::Account account;
    for (const Case& c : kCases) {
        EXPECT_EQ(core::shown_header_text(c.header), c.want) << c.header;

        const core::imap::MessageSummary row = core::imap::envelope_to_summary(envelope_row(c.header));
        EXPECT_EQ(row.subject, c.want) << c.header;
        EXPECT_EQ(row.from, c.want) << c.header;

        for (const std::string& from : from_headers(c.header, "z@example.org")) {
            const std::string raw = "From: " + from + "\r\nTo: " + from + ", b@example.org\r\nSubject: " + c.header +
                                    "\r\n\r\nHallo\r\n";
            auto opened = core::render::render_message(account, 9, raw);
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(opened->subject, c.want) << c.header;
            EXPECT_EQ(opened->from, c.want + " <z@example.org>") << from;
            EXPECT_EQ(opened->to, c.want + " <z@example.org>") << from;
            EXPECT_EQ(opened->recipients, "z@example.org, b@example.org") << from;

            const core::pop3::MessageHead head = core::pop3::read_message_head(raw);
            EXPECT_EQ(head.subject, c.want) << c.header;
            EXPECT_EQ(head.from, c.want) << from;
        }
    }
}

// What a display name is made of, read alike by the opened message, the POP3 head and the list
// row (fed the name as a server's envelope hands it over): comments are no part of it, and a
// bounce's "Name <>" keeps its name.
TEST(HeaderWords, NamesReadAlikeWithoutCommentsAndWithoutAddress) {
    struct Case { std::string from, envelope_name, want, shown; };
    const Case cases[] = {
        {"\"Hans\" (x) \"Müller\" <h@example.org>", "Hans Müller", "Hans Müller", "Hans Müller <h@example.org>"},
        {"Hans (Chef) Müller <h@example.org>", "Hans Müller", "Hans Müller", "Hans Müller <h@example.org>"},
        {"\"Hans\"(x)\"Müller\"<h@example.org>", "Hans Müller", "Hans Müller", "Hans Müller <h@example.org>"},
        {"(Büro) =?utf-8?q?Zo=C3=AB?= (a (b) c) <h@example.org> (hinten)", "=?utf-8?q?Zo=C3=AB?=", "Zoë",
         "Zoë <h@example.org>"},
        {"\"Hans (x) Müller\" <h@example.org>", "Hans (x) Müller", "Hans (x) Müller", "Hans (x) Müller <h@example.org>"},
        {"h@example.org (Hans Müller)", "Hans Müller", "Hans Müller", "Hans Müller <h@example.org>"},
        {"Hans\r\n (x)\r\n Müller <h@example.org>", "Hans Müller", "Hans Müller", "Hans Müller <h@example.org>"},
        {"Mail Delivery System <>", "Mail Delivery System", "Mail Delivery System", "Mail Delivery System <>"},
        {"\"Mail Delivery\r\n System\" <>", "Mail Delivery\r\n System", "Mail Delivery System",
         "Mail Delivery System <>"},
        {"=?utf-8?q?M=C3=A4ilserver?= <>", "=?utf-8?q?M=C3=A4ilserver?=", "Mäilserver", "Mäilserver <>"},
    };
    for (const Case& c : cases) {
        const std::string raw = "From: " + c.from + "\r\nTo: b@example.org\r\nSubject: x\r\n\r\nHallo\r\n";
        auto opened = core::render::render_message(core::Account{}, 1, raw);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->from, c.shown) << c.from;
        EXPECT_EQ(core::pop3::read_message_head(raw).from, c.want) << c.from;
        EXPECT_EQ(core::imap::envelope_to_summary(envelope_row(c.envelope_name)).from, c.want) << c.from;
    }
}

// Format and bidi characters of a received sender are shown by their code point, never applied:
// "Ann<ZWSP>a <a<ZWSP>b@example.org>" is not Anna at ab@example.org. Alike in the opened message, the
// POP3 head and the list row (its envelope holding the same name and address). A ZWNJ or ZWJ
// between two non-ASCII letters, as Persian and emoji sequences write them, stays in a name.
TEST(HeaderWords, FormatCharactersOfSendersAreShownNotApplied) {
    struct Case { std::string name, mailbox, shown_name, shown_mailbox; };
    const std::string zwsp = "\xE2\x80\x8B", rlo = "\xE2\x80\xAE", zwnj = "\xE2\x80\x8C", zwj = "\xE2\x80\x8D";
    const Case cases[] = {
        {"Ann" + zwsp + "a", "a" + zwsp + "b", "Ann[U+200B]a", "a[U+200B]b"},
        {"=?utf-8?q?Ann=E2=80=8Ba?=", "anna", "Ann[U+200B]a", "anna"},
        {"Bank " + rlo + "gnalA", "info", "Bank [U+202E]gnalA", "info"},
        {"\xEF\xBB\xBFZo\xC3\xAB", "zoe\xE2\x81\xA6", "[U+FEFF]Zoë", "zoe[U+2066]"},
        {"Ann" + zwj + "a", "x" + zwnj + "y", "Ann[U+200D]a", "x[U+200C]y"},
        {"\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF" + zwnj + "\xD8\xB1\xD8\xB6\xD8\xA7", "m", "محمد" + zwnj + "رضا", "m"},
        {"\xF0\x9F\x91\xA8" + zwj + "\xF0\x9F\x91\xA9", "f", "👨" + zwj + "👩", "f"},
    };
    for (const Case& c : cases) {
        const std::string addr = c.mailbox + "@example.org", shown_addr = c.shown_mailbox + "@example.org";
        const std::string raw = "From: " + c.name + " <" + addr + ">\r\nTo: " + c.name + " <" + addr +
                                ">\r\nSubject: x\r\n\r\nHallo\r\n";
        auto opened = core::render::render_message(core::Account{}, 1, raw);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->from, c.shown_name + " <" + shown_addr + ">") << c.name;
        EXPECT_EQ(opened->to, c.shown_name + " <" + shown_addr + ">") << c.name;
        EXPECT_EQ(opened->recipients, shown_addr) << c.name;
        EXPECT_EQ(core::pop3::read_message_head(raw).from, c.shown_name) << c.name;
        const auto literal = [](const std::string& t) { return "{" + std::to_string(t.size()) + "}\r\n" + t; };
        auto r = core::imap::parse_response("* 1 FETCH (UID 9 ENVELOPE (NIL NIL ((" + literal(c.name) + " NIL " +
                                                literal(c.mailbox) + " \"example.org\")) NIL NIL NIL NIL NIL NIL NIL))",
                                            {});
        ASSERT_TRUE(r) << c.name;
        const auto row = core::imap::envelope_to_summary(std::get<core::imap::FetchData>(*r));
        EXPECT_EQ(row.from, c.shown_name) << c.name;
        EXPECT_EQ(row.from_email, shown_addr) << c.name;
    }
}

// Where the header's own bytes are not UTF-8, the opened message and the POP3 head convert them as
// the parser does, and encoded words among them are decoded all the same; names of an entry
// without address and words hidden in addresses come out right too.
TEST(HeaderWords, RawBytesNamesWithoutAddressAndAddressesAsWritten) {
    const std::string raw = "From: Gr\xFC\xDF" "e =?UTF-8?B?YXVz?= =?UTF-8?B?IEvDtmxu?= <a#b@example.org>\r\n"
                            "To: =?UTF-8?B?TcOkaWxz?= =?UTF-8?B?ZXJ2ZXI=?= <>\r\n"
                            "Cc: Team: =?UTF-8?B?SsO8cmdlbg==?= <=?x?q?=FF?=@example.org>;\r\n"
                            "Subject: Gr\xFC\xDF" "e =?UTF-8?B?YXVz?= =?UTF-8?B?IEvDtmxu?=\r\n\r\nx\r\n";
    auto opened = core::render::render_message(core::Account{}, 1, raw);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->subject, "Grüße aus Köln");
    EXPECT_EQ(opened->from, "Grüße aus Köln <a#b@example.org>");
    EXPECT_EQ(opened->to, "Mäilserver <>");
    EXPECT_EQ(opened->recipients, "=?x?q?=FF?=@example.org");
    const core::pop3::MessageHead head = core::pop3::read_message_head(raw);
    EXPECT_EQ(head.subject, "Grüße aus Köln");
    EXPECT_EQ(head.from, "Grüße aus Köln");
}

}  // namespace
