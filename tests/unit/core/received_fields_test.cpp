/*
 * Tests the reading of received mail. group_nesting counts how deep ":" opens groups;
 * neutralise_nested_groups turns colons into spaces only in address fields of header blocks nested
 * past a bound, and keeps every other byte in place. mailboxes_of_text reads mailboxes at any
 * depth. Rendering, attachment extraction and POP3 head reading must hold up on hostile mail on a
 * reduced stack. The last test checks that parsing a one-part message in place matches a full
 * parse. Each test stands alone and shares no state.
 */
#include "core/received_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/address_syntax.h"
#include "core/gmime_ptr.h"
#include "core/mail_headers.h"
#include "core/pop3.h"
#include "core/render.h"
#include "tests/support/hostile_mail.h"
#include "tests/support/small_stack.h"

namespace {

using core::HeaderMailbox;

TEST(ReceivedFields, GroupNestingAsALibraryCouldReadIt) {
    struct Case { std::string in; std::size_t want; };
    const Case cases[] = {
        {"Anna <anna@example.org>", 0},
        {"Team: a@x.org, b@y.org; c@z.org", 1},
        {"A: a@x.org; B: b@y.org;", 1},
        {"A: B: a@x.org;;", 2},
        {"\"10:30: Termin: x: y: z\" <a@x.org>", 0},  // quoted colons open nothing
        {"(Büro: 1: 2: 3) a@x.org", 0},                // nor commented ones
        {"a@[IPv6:2001:db8::1]", 4},                    // a parser without literals sees groups
        {"\"open: a: b: c", 3},                         // an open quote: every ":" counts
        {std::string(3, ':') + "(", 3},
        {"<a: b: c>", 2},                               // in brackets too: a parser may not know them
    };
    // Streaming the input names the failing case in the report.
    for (const Case& c : cases) EXPECT_EQ(core::group_nesting(c.in), c.want) << c.in;
}

// deep opens nine groups and shallow eight, so shallow must pass and deep must be neutralised. The
// neutral text is the unfolded field with each ':' turned into ' ', and the original is the
// unfolded field as received. Only address fields are read, so Subject, X-From and Resent-From
// stay untouched.
TEST(ReceivedFields, OnlyFieldsNestedPastTheBoundAreNeutralised) {
    const std::string deep = "a:a:a:a:a:a:a:a:a: Anna <anna@example.org>;";  // nine
    const std::string shallow = "a:a:a:a:a:a:a:a: Bob <bob@example.org>;";    // eight
    // An empty want means the call must report that nothing was neutralised.
    struct Case { std::string raw; std::vector<core::NeutralisedField> want; };
    // The reply-to case shows that field names match in any case and may have a space before their
    // colon. Nesting also runs across a fold: four groups plus five on the continuation line make
    // nine, and the CRLF of the fold is gone from both reported strings.
    const Case cases[] = {
        {"From: Anna <anna@example.org>\r\nTo: " + shallow + "\r\n\r\n" + deep, {}},
        {"From: " + deep + "\r\nSubject: " + deep + "\r\n\r\nx",
         {{"a a a a a a a a a  Anna <anna@example.org>;", deep}}},
        {"Subject: x\r\nreply-to : a:a:a:a:\r\n a:a:a:a:a: x@y;\r\n\r\nx",
         {{"a a a a  a a a a a  x@y;", "a:a:a:a: a:a:a:a:a: x@y;"}}},
        // An attached message's header block is read the same way.
        {"From: a@b\r\n\r\n--b\r\nContent-Type: message/rfc822\r\n\r\nCc: " + deep + "\r\n\r\nx",
         {{"a a a a a a a a a  Anna <anna@example.org>;", deep}}},
        {"X-From: " + deep + "\r\nResent-From: " + deep + "\r\n\r\n", {}},
        // A part's header block, and a digest's part without a type: a message by default.
        {"From: a@b\r\n\r\n--b\r\nFrom: " + deep + "\r\n\r\nx",
         {{"a a a a a a a a a  Anna <anna@example.org>;", deep}}},
        {"Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nTo: " + deep + "\r\n\r\nx",
         {{"a a a a a a a a a  Anna <anna@example.org>;", deep}}},
        {"Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\nContent-Type: (x) text/plain\r\n\r\nTo: " + deep +
             "\r\n\r\nx",
         {{"a a a a a a a a a  Anna <anna@example.org>;", deep}}},
        {"From: a@b\r\n\r\n--b\r\nContent-Type: (weiter) Message\r\n /RFC822\r\n\r\nSender: " + deep + "\r\n\r\nx",
         {{"a a a a a a a a a  Anna <anna@example.org>;", deep}}},
        // A message in a message: each header block on the way down.
        {"Content-Type: message/rfc822\r\n\r\nContent-Type: message/rfc822\r\n\r\nFrom: " + deep + "\r\n\r\nx",
         {{"a a a a a a a a a  Anna <anna@example.org>;", deep}}},
        // Bodies stay as received, however much a line looks like a field.
        {"From: a@b\r\n\r\nFrom: " + deep + "\r\n", {}},
        {"From: a@b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\nTo: " + deep + "\r\n--b--\r\n", {}},
        {"From: a@b\r\n\r\n--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: c@d\r\n\r\nCc: " + deep + "\r\n", {}},
        {"Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\nContent-Type: text/plain\r\n\r\nTo: " + deep + "\r\n", {}},
        {"Content-Type: message/rfc822\r\n\r\n\r\nFrom: " + deep + "\r\n", {}},  // an inner message without fields
    };
    // Each case either finds nothing, or lists exactly the expected fields in order.
    for (const Case& c : cases) {
        auto got = core::neutralise_nested_groups(c.raw);
        if (c.want.empty()) {
            EXPECT_FALSE(got) << c.raw;
            continue;
        }
        ASSERT_TRUE(got) << c.raw;
        // Each colon becomes exactly one space, so the length stays the same and every offset into
        // the message still holds.
        EXPECT_EQ(got->bytes.size(), c.raw.size());
        ASSERT_EQ(got->fields.size(), c.want.size()) << c.raw;
        for (std::size_t k = 0; k < c.want.size(); ++k) {
            EXPECT_EQ(got->fields[k].neutral, c.want[k].neutral) << c.raw;
            EXPECT_EQ(got->fields[k].original, c.want[k].original) << c.raw;
        }
        // Only the colons of the neutralised fields changed.
        std::string back = got->bytes;
        // Every byte that differs from the input must be a colon that became a space.
        for (std::size_t k = 0; k < back.size(); ++k)
            if (back[k] != c.raw[k]) EXPECT_TRUE(c.raw[k] == ':' && back[k] == ' ') << k;
    }
}

// Groups are flattened, and empty addresses such as "<>" are dropped. Encoded words are decoded,
// and comments are left out of the name. A quoted colon stays inside the local part, and a domain
// literal stays whole.
TEST(ReceivedFields, OwnReaderGivesTheMailboxesOfAnyNesting) {
    struct Case { std::string in; std::vector<HeaderMailbox> want; };
    const Case cases[] = {
        {"Anna <anna@example.org>, bob@example.org", {{"Anna", "anna@example.org"}, {"", "bob@example.org"}}},
        {"\"Müller, Zoë\" (Büro) <zoe@example.org>", {{"Müller, Zoë", "zoe@example.org"}}},
        {"=?utf-8?q?Gr=C3=BC=C3=9Fe?= <g@example.org>", {{"Grüße", "g@example.org"}}},
        {"a:b:c: Anna <anna@example.org>;;; d: x@y.org, \"a:b\"@z.org;", {{"Anna", "anna@example.org"}, {"", "x@y.org"}, {"", "\"a:b\"@z.org"}}},
        {"Anna <>, <>, ,;", {}},
        {"a@[IPv6:2001:db8::1]", {{"", "a@[IPv6:2001:db8::1]"}}},
        {"Anna <a@[IPv6:2001:db8::1]>", {{"Anna", "a@[IPv6:2001:db8::1]"}}},
        {"\"open <a@x.org>, b@y.org", {}},             // an open quote swallows the rest
    };
    for (const Case& c : cases) {
        const auto got = core::mailboxes_of_text(c.in);
        ASSERT_EQ(got.size(), c.want.size()) << c.in;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].name, c.want[k].name) << c.in;
            EXPECT_EQ(got[k].addr, c.want[k].addr) << c.in;
        }
    }
    // Builds a field nested 100000 groups deep. substr(5) drops the leading field-name bytes, and
    // the next line removes CR and LF to unfold it.
    std::string deep = testing_support::folded_field("From", "a:", 100000, " Anna <anna@example.org>;").substr(5);
    std::erase_if(deep, [](char c) { return c == '\r' || c == '\n'; });
    // On a reduced stack, a reader whose stack use grew with each level would overflow here.
    testing_support::run_on_small_stack([&] {
        const auto got = core::mailboxes_of_text(deep);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].addr, "anna@example.org");
    });
}

// A log report in a text body: its lines begin like address fields and hold 20 colons each.
TEST(ReceivedFields, BodyLinesThatLookLikeFieldsShowAsReceived) {
    // Each pass adds three colons, two in the time and one in "host:", so six passes make 18. The
    // field name's colon and the final "port:1" or "via:a" bring each line to 20, more than twice
    // the bound.
    std::string first = "From: 2026-12-17", second = "To: 2026-12-17";
    for (int k = 0; k < 6; ++k) {
        first += " 10:00:0" + std::to_string(k) + " host:2" + std::to_string(k);
        second += " 10:0" + std::to_string(k) + ":00 mx:2" + std::to_string(k);
    }
    first += " port:1";
    second += " via:a";
    const std::string log = first + "\r\n" + second + "\r\n";
    const std::string head = "From: Bob <bob@example.org>\r\nSubject: Bericht\r\nMIME-Version: 1.0\r\n";
    const std::string inner = "From: Anna <anna@example.org>\r\nSubject: innen\r\n\r\n" + log;
    struct Case { const char* name; std::string raw; bool attached; };
    const Case cases[] = {
        {"top level", head + "Content-Type: text/plain\r\n\r\n" + log, false},
        {"in a multipart", head + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" +
                               log + "--b--\r\n", false},
        {"in an attached message", head + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                                          "Hallo\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "--b--\r\n", true},
        {"in a message of a digest", head + "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\n" + inner + "--d--\r\n", true},
    };
    ASSERT_EQ(std::count(first.begin(), first.end(), ':'), 20);
    ASSERT_EQ(std::count(second.begin(), second.end(), ':'), 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These colons sit in bodies, so nothing may be neutralised, however deep they look.
        EXPECT_FALSE(core::neutralise_nested_groups(c.raw));
        auto r = core::render::render_message(core::Account{}, 7, c.raw);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->from, "Bob <bob@example.org>");
        std::string shown = r->body;
        // In attached cases the log lines belong to the inner message. That message is extracted,
        // rendered on its own, and its body is searched instead.
        if (c.attached) {
            ASSERT_EQ(r->attachments.size(), 1u);
            auto a = core::render::extract_attachment(c.raw, 0);
            ASSERT_TRUE(a) << a.error();
            auto opened = core::render::render_message(core::Account{}, 8, std::string(a->data.begin(), a->data.end()));
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(opened->from, "Anna <anna@example.org>");
            shown = opened->body;
        }
        // Both log lines must appear verbatim, so no colon in them was altered.
        EXPECT_NE(shown.find(first), std::string::npos) << shown;
        EXPECT_NE(shown.find(second), std::string::npos) << shown;
    }
}

// Every reader of received mail that calls into the MIME library, on a stack well below the
// workers', over each hostile family: each mail opens, lists what it holds, and gives its head.
TEST(ReceivedFields, HostileMailsOpenOnASmallStack) {
    // An ASSERT inside the lambda ends only the current mail's run, and the loop goes on to the
    // next hostile mail.
    for (const testing_support::HostileMail& m : testing_support::hostile_mails()) {
        SCOPED_TRACE(m.name);
        testing_support::run_on_small_stack([&] {
            auto r = core::render::render_message(core::Account{}, 7, m.raw);
            ASSERT_TRUE(r) << r.error();
            if (m.from) EXPECT_EQ(r->from, *m.from);
            EXPECT_EQ(r->subject, m.subject);
            EXPECT_EQ(r->attachments.size(), m.attachments);
            if (!m.body_has.empty()) EXPECT_NE(r->body.find(m.body_has), std::string::npos) << r->body.substr(0, 200);
            auto a = core::render::extract_attachment(m.raw, 0);
            if (m.attachments > 0) {
                ASSERT_TRUE(a) << a.error();
                // The extracted bytes must match the size the rendered list reports for the first
                // attachment.
                EXPECT_EQ(a->data.size(), r->attachments[0].size);
                // What the parser left unread below its nesting bound is in the list, not lost.
                if (m.name == "multipart_nesting")
                    EXPECT_NE(std::string(a->data.begin(), a->data.end()).find("tief"), std::string::npos);
            } else {
                // A mail that lists no attachments must also fail extraction at index 0.
                EXPECT_FALSE(a);
            }
            // Every hostile mail is expected to carry the same date, read back in this ISO form.
            const core::pop3::MessageHead head = core::pop3::read_message_head(m.raw);
            EXPECT_EQ(head.subject, m.subject);
            EXPECT_EQ(head.date, "2024-01-02T09:05:07+01:00");
            // A list row shows the subject through the same decoder.
            EXPECT_EQ(core::shown_header_text(m.subject), m.subject);
        });
    }
}

// The attached message's bytes are handed out as received, not as the library was shown them.
TEST(ReceivedFields, NeutralisedFieldsStayAsReceivedInAttachedMessages) {
    // Only one hostile family has an inner From nested past the bound.
    for (const testing_support::HostileMail& m : testing_support::hostile_mails()) {
        if (m.name != "groups_inner_From") continue;
        auto a = core::render::extract_attachment(m.raw, 0);
        ASSERT_TRUE(a) << a.error();
        const std::string bytes(a->data.begin(), a->data.end());
        // The extracted bytes must occur verbatim in the raw mail, so they are handed out
        // unchanged.
        EXPECT_NE(m.raw.find(bytes), std::string::npos);
        // The colons are still there, so the neutralised copy never reaches the caller.
        EXPECT_NE(bytes.find("From:a:a:a:"), std::string::npos);
    }
}

// A message of one part is read in place from its header block, its content taken as the rest:
// it must be the message GMime's parser gives when it reads every line.
TEST(ReceivedMessage, OnePartReadInPlaceIsTheParsersReading) {
    // Serialises the whole message for comparison. A null result becomes the empty string, and the
    // GMime buffer is freed after copying.
    const auto text_of = [](GMimeMessage* m) {
        gchar* s = g_mime_object_to_string(GMIME_OBJECT(m), nullptr);
        std::string out = s ? s : "";
        g_free(s);
        return out;
    };
    // Marker strings stand in when the root is not a single part or has no content. A difference
    // in structure then shows as differing text instead of a crash.
    const auto content_of = [](GMimeMessage* m) -> std::string {
        GMimeObject* root = g_mime_message_get_mime_part(m);
        if (!root || !GMIME_IS_PART(root)) return "(no single part)";
        GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(root));
        if (!w) return "(no content)";
        core::GPtr<GMimeStream> mem{g_mime_stream_mem_new()};
        g_mime_data_wrapper_write_to_stream(w, mem.get());
        // The byte array belongs to the memory stream, so it is copied into the string before mem
        // goes out of scope.
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
        return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
    };
    const std::string head = "From: Anna <anna@example.org>\r\nTo: bob@example.org\r\nSubject: Bericht\r\n";
    // The cases cover: LF-only lines and a last line without an ending, no body, and boundary
    // lines with no multipart type. They also cover folds and raw 8-bit text, quoted-printable and
    // base64, and declared multipart or message types. The rest are a line that is no field, an
    // mbox "From " line, no empty line at all, a space before a colon, and empty input.
    const std::string cases[] = {
        head + "\r\nZeile eins\r\nZeile zwei\r\n",
        "From: a@example.org\nSubject: LF\n\nnur LF\nam Ende ohne Zeilenende",
        head + "\r\n",                                   // no text
        head + "\r\n\r\n\r\nnach Leerzeilen\r\n\r\n",
        head + "\r\n--grenze\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--grenze--\r\nFrom: c@d.org\r\n",
        "Subject: gefaltet\r\n und weiter\r\n\tnoch weiter\r\nX-8bit: Gr\xc3\xbc\xc3\x9f" "e\r\n\r\nText\r\n",
        head + "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
               "Gr=FC=DFe, eine sehr lange Zeile=\r\n mit weichem Umbruch\r\n",
        head + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nR3LDvMOfZQ==\r\n",
        head + "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Hallo &amp; <b>Welt</b></p>\r\n",
        head + "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n",
        head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\neins\r\n--b--\r\n",
        head + "Content-Type: message/rfc822\r\n\r\nSubject: innen\r\n\r\ninnen\r\n",
        head + "keine Kopfzeile\r\n\r\nText\r\n",              // a line that is no field
        "From anna@example.org Tue Jan  2 10:00:00 2024\r\n" + head + "\r\nText\r\n",
        head,                                                      // no empty line at all
        "Subject : mit Leerzeichen\r\n\r\nText\r\n",
        std::string(),
    };
    for (const std::string& raw : cases) {
        core::GPtr<GMimeMessage> in_place = core::parse_received_message_in_place(raw);
        core::GPtr<GMimeMessage> whole = core::parse_received_message(raw);
        // Both readings must agree on whether there is a message at all. When both fail, nothing
        // further is compared.
        ASSERT_EQ(!in_place, !whole) << raw;
        if (!whole) continue;
        // The serialised message and the decoded content must both match the full parse byte for
        // byte.
        EXPECT_EQ(text_of(in_place.get()), text_of(whole.get())) << raw;
        EXPECT_EQ(content_of(in_place.get()), content_of(whole.get())) << raw;
    }
}

}  // namespace
