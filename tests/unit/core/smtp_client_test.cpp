/*
 * Drives send_mail_with and build_draft with SendSteps whose callbacks only record into a shared
 * Recorder, so nothing leaves the process. A fixed clock and a counting random source make the
 * Date header and Message-ID the same on every run. Each send shows its result as one outcome
 * string, and the test then reads what was encrypted, delivered and filed from the Recorder. Cases
 * cover address checks, header forming, threading ids, encryption, the sent copy, body encoding
 * and drafts.
 */
#include "core/smtp_client.h"

#include <gtest/gtest.h>

#include <memory>

using namespace core::smtp;

namespace {

// What a send would have done, step by step, with nothing leaving the process.
struct Recorder {
    // Each call to the encrypt step stores the plaintext as a string together with the key list it
    // was given.
    std::vector<std::pair<std::string, std::vector<std::string>>> encrypted;  // text, keys
    std::vector<std::pair<Envelope, std::string>> delivered;
    std::vector<std::pair<std::string, std::string>> filed;  // role, message
    // Left default-constructed; the plain send test expects "ok" with it, so only tests that set a
    // failure make delivery fail.
    core::Status deliver_result;
    // The canned armored output uses LF line ends; the encryption test finds it in the message
    // with CRLF instead.
    core::Result<std::string> encrypt_result = std::string("-----BEGIN PGP MESSAGE-----\n\nwcA\n-----END PGP MESSAGE-----\n");
    core::Result<std::string> file_result = std::string("Sent");
};

// Each lambda captures the shared_ptr, so the Recorder outlives the SendSteps copy held by
// send_mail_with and the test can read it afterwards.
SendSteps steps_for(const std::shared_ptr<Recorder>& r) {
    SendSteps s;
    s.encrypt = [r](std::span<const std::uint8_t> data, const std::vector<std::string>& keys) {
        r->encrypted.emplace_back(std::string(data.begin(), data.end()), keys);
        return r->encrypt_result;
    };
    // Delivery checks that the SMTP host and user come from the account before recording the
    // envelope and message.
    s.deliver = [r](const core::Net&, const core::HostPort& hp, const core::Auth& auth, const Envelope& env,
                    std::string_view msg) -> core::Status {
        EXPECT_EQ(hp.host, "smtp.example.org");
        EXPECT_EQ(auth.user, "anna");
        r->delivered.emplace_back(env, std::string(msg));
        return r->deliver_result;
    };
    s.file_copy = [r](const core::Net&, const core::Account&, std::string_view role, std::string_view msg) {
        r->filed.emplace_back(std::string(role), std::string(msg));
        return r->file_result;
    };
    // Fills byte i with i, so 18 random bytes read as hex give the 36-digit "000102...1011" local
    // part of the Message-ID.
    s.random = [](std::span<std::uint8_t> out) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
    };
    return s;
}

core::Account account() {
    core::Account a;
    a.id = "acc1";
    a.label = "Anna Muster";
    a.address = "anna@example.org";
    a.smtp = {"smtp.example.org", 587, false};
    a.auth = {"anna", "secret"};
    return a;
}

// A fixed instant in place of the system clock makes the Date header an exact expected value.
core::Net fixed_clock() {
    core::Net net;
    net.now = [] { return std::chrono::system_clock::from_time_t(1709622489); };
    return net;
}

SendRequest request(std::string to = "bob@example.org") {
    SendRequest r;
    r.to = std::move(to);
    r.subject = "Hallo";
    r.body = "Hi Bob";
    return r;
}

// outcome is "ok" or "ok encrypted" on success and the error text otherwise. message is empty when
// nothing was delivered.
struct Sent {
    std::string outcome;  // "ok" / "ok encrypted" or the error text
    std::shared_ptr<Recorder> rec;
    std::string message() const { return rec->delivered.empty() ? "" : rec->delivered[0].second; }
};

// A new Recorder is made per call unless a test passes one with failure results set. Every
// successful result must also report ok.
Sent send(const core::Account& a, SendRequest req, std::shared_ptr<Recorder> rec = std::make_shared<Recorder>()) {
    auto r = send_mail_with(fixed_clock(), a, std::move(req), steps_for(rec));
    Sent s{r ? (r->encrypted ? "ok encrypted" : "ok") : r.error(), rec};
    if (r) {
        EXPECT_TRUE(r->ok);
    }
    return s;
}

// Returns everything after the first blank line, the body as written to the wire.
std::string body_of(const std::string& message) { return message.substr(message.find("\r\n\r\n") + 4); }

}  // namespace

// The headers come in a fixed order and the text goes out as 7bit. The filed copy under the role
// "sent" is byte for byte the delivered message. encrypt is never called when encryption is not
// wanted.
TEST(SendMail, PlainMessageIsDeliveredAndFiledAsSent) {
    Sent s = send(account(), request());
    ASSERT_EQ(s.outcome, "ok");
    ASSERT_EQ(s.rec->delivered.size(), 1u);
    EXPECT_EQ(s.rec->delivered[0].first.from, "anna@example.org");
    EXPECT_EQ(s.message(),
              "From: Anna Muster <anna@example.org>\r\n"
              "To: bob@example.org\r\n"
              "Subject: Hallo\r\n"
              "Date: Tue, 05 Mar 2024 07:08:09 +0000\r\n"
              "Message-ID: <000102030405060708090a0b0c0d0e0f1011@example.org>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Hi Bob");
    ASSERT_EQ(s.rec->filed.size(), 1u);
    EXPECT_EQ(s.rec->filed[0], (std::pair<std::string, std::string>{"sent", s.message()}));
    EXPECT_TRUE(s.rec->encrypted.empty());
}

// The sender address is checked first, with English texts. A bad To is refused with the German
// text followed by the entry exactly as given, CRLF included, so an injected command line never
// reaches delivery. Surrounding blanks and a display name are accepted.
TEST(SendMail, SenderAndRecipientChecks) {
    struct Case { std::string address, to, want; };
    const Case cases[] = {
        {"anna-at-example.org", "bob@example.org", "Missing domain or user"},
        {" anna@example.org", "bob@example.org", "Invalid email user"},
        {"anna@", "bob@example.org", "Invalid email domain"},
        {"anna@example.org", "Bob", "Ungültige Empfängeradresse: Bob"},
        {"anna@example.org", "  x  ", "Ungültige Empfängeradresse:   x  "},
        {"anna@example.org", "", "Ungültige Empfängeradresse: "},
        {"anna@example.org", "bob@example.org\r\nRCPT TO:<x@y>", "Ungültige Empfängeradresse: bob@example.org\r\nRCPT TO:<x@y>"},
        {"anna@example.org", " \t Bob Beispiel <bob@example.org>\n", "ok"},
    };
    for (const auto& c : cases) {
        core::Account a = account();
        a.address = c.address;
        Sent s = send(a, request(c.to));
        EXPECT_EQ(s.outcome, c.want) << c.address << " / " << c.to;
        if (c.want != "ok") {
            EXPECT_TRUE(s.rec->delivered.empty());
        }
    }
}

// A label that is only blanks gives a bare From address, and a label with edge blanks is quoted as
// written. A signature of only blanks and newlines is left out. Otherwise it follows the body
// after a blank line, kept untrimmed with LF turned into CRLF.
TEST(SendMail, DisplayNameAndSignatureRules) {
    struct Case { std::string label, signature, from, body; };
    const Case cases[] = {
        {"   ", "", "From: anna@example.org\r\n", "Hi Bob"},
        {"", "\n \n  ", "From: anna@example.org\r\n", "Hi Bob"},
        {" Anna ", "-- \nAnna", "From: \" Anna \" <anna@example.org>\r\n", "Hi Bob\r\n\r\n-- \r\nAnna"},
        {"Anna", "  Gruss  ", "From: Anna <anna@example.org>\r\n", "Hi Bob\r\n\r\n  Gruss  "},
    };
    for (const auto& c : cases) {
        core::Account a = account();
        a.label = c.label;
        a.signature = c.signature;
        Sent s = send(a, request());
        ASSERT_EQ(s.outcome, "ok");
        EXPECT_TRUE(s.message().starts_with(c.from)) << s.message();
        EXPECT_EQ(body_of(s.message()), c.body);
    }
}

// The envelope lists To, then Cc, then Bcc as bare addresses. One Cc entry may hold several
// addresses split at ";" or ",". Bcc is in neither the sent message nor the filed copy.
TEST(SendMail, CcAndBccOnlyWhereTheyBelong) {
    SendRequest req = request("Bob <bob@example.org>");
    req.cc = {"Carl <carl@example.org>;\n dora@example.org "};
    req.bcc = {"eve@example.org"};
    Sent s = send(account(), req);
    ASSERT_EQ(s.outcome, "ok");
    EXPECT_EQ(s.rec->delivered[0].first.to,
              (std::vector<std::string>{"bob@example.org", "carl@example.org", "dora@example.org", "eve@example.org"}));
    EXPECT_NE(s.message().find("\r\nCc: Carl <carl@example.org>, dora@example.org\r\n"), std::string::npos);
    for (const auto& written : {s.message(), s.rec->filed.at(0).second}) {
        EXPECT_EQ(written.find("eve"), std::string::npos);
        EXPECT_EQ(written.find("Bcc"), std::string::npos);
    }
}

// Nothing goes out while any recipient entry is no address: the text names the entry.
TEST(SendMail, AnEntryThatIsNoAddressRefusesTheSend) {
    struct Case { std::string to; std::vector<std::string> cc, bcc; std::string want; };
    const Case cases[] = {
        {"bob@example.org", {"carl"}, {}, "Ungültige Adresse: carl"},
        {"bob@example.org", {"dora@example.org", "Müller, Zoë <zoe@example.org>"}, {}, "Ungültige Adresse: Müller"},
        {"bob@example.org", {}, {"eve@example.org, nope"}, "Ungültige Adresse: nope"},
        {"bob@example.org, kaputt", {}, {}, "Ungültige Empfängeradresse: bob@example.org, kaputt"},
        {"Team:;", {"carl@example.org"}, {}, "Ungültige Empfängeradresse: Team:;"},
        {"\"Müller, Zoë\" <zoe@example.org>, bob@example.org", {"\"a,b\"@example.org"}, {}, "ok"},
    };
    for (const auto& c : cases) {
        SendRequest req = request(c.to);
        req.cc = c.cc;
        req.bcc = c.bcc;
        Sent s = send(account(), req);
        EXPECT_EQ(s.outcome, c.want) << c.to;
        if (c.want != "ok") {
            EXPECT_TRUE(s.rec->delivered.empty());
            EXPECT_TRUE(s.rec->filed.empty());
            continue;
        }
        EXPECT_EQ(s.rec->delivered[0].first.to,
                  (std::vector<std::string>{"zoe@example.org", "bob@example.org", "\"a,b\"@example.org"}));
    }
}

// Every message carries a Message-ID at the sender's domain; a reply names its parent and the
// thread (RFC 5322 3.6.4). Only well-formed ids are taken from what the page hands over.
TEST(SendMail, MessageIdAndThreading) {
    struct Case { std::string in_reply_to, references, want_reply, want_refs; };
    const Case cases[] = {
        {"", "", "", ""},
        {"<p@x.org>", "", "In-Reply-To: <p@x.org>\r\n", "References: <p@x.org>\r\n"},
        {" <p@x.org> ", "<r1@x.org>\r\n <r2@x.org>", "In-Reply-To: <p@x.org>\r\n",
         "References: <r1@x.org> <r2@x.org> <p@x.org>\r\n"},
        {"<p@x.org>\r\nBcc: eve@example.org", "<r1@x.org> kaputt <ohne-at> <a b@x>", "In-Reply-To: <p@x.org>\r\n",
         "References: <r1@x.org> <p@x.org>\r\n"},
        {"kein id", "<r1@x.org>", "", "References: <r1@x.org>\r\n"},
        // Only msg-ids of RFC 5322 pass, in either field: a "(" would open a comment for the
        // reader, a second "@" or a quoted "@" leaves no id-right.
        {"<a(b@c.example>", "<\"@\"> <a@b@c> <r1@x.org>", "", "References: <r1@x.org>\r\n"},
        {"<\"@\">", "", "", ""},
        // Brackets inside an id are left out too, valid or not: readers split ids at them.
        {"<p@x.org>", "<\"a>b\"@x.org> <r1@x.org> <a@[<1.2.3.4>]>", "In-Reply-To: <p@x.org>\r\n",
         "References: <r1@x.org> <p@x.org>\r\n"},
        {"<a@b@c> <p@x.org> <q@x.org>", "", "In-Reply-To: <p@x.org>\r\n", "References: <p@x.org>\r\n"},
        {"<p@x.org>", "<a..b@x.org> <.a@x.org> <a.@x.org> <a@x.org.> <a@> <@x.org> <a@[x[y]> <a@[x\\]> <a\xC3\xA4@x.org>",
         "In-Reply-To: <p@x.org>\r\n", "References: <p@x.org>\r\n"},
        // Forms real senders write: atext ids, a domain literal, a quoted local part, comma and
        // tab separators, a comment after the id. Each id once, the parent's last.
        {"<p@x.org> (Zoë's message)", "<C+z=9_q@m.example>,<p@x.org> <1$3@[192.0.2.1]>\t<\"a\\\"b\"@x> <C+z=9_q@m.example>",
         "In-Reply-To: <p@x.org>\r\n", "References: <C+z=9_q@m.example> <1$3@[192.0.2.1]> <\"a\\\"b\"@x> <p@x.org>\r\n"},
    };
    for (const auto& c : cases) {
        SendRequest req = request();
        req.inReplyTo = c.in_reply_to;
        req.references = c.references;
        Sent s = send(account(), req);
        ASSERT_EQ(s.outcome, "ok");
        const std::string m = s.message();
        // head keeps the CRLF that ends the last header, so each find on "\r\n" + line also
        // matches the final header.
        const std::string head = m.substr(0, m.find("\r\n\r\n") + 2);
        std::size_t at = head.find("\r\nMessage-ID: <");
        ASSERT_NE(at, std::string::npos) << head;
        // 14 skips the "\r\nMessage-ID: " prefix (2 + 12 characters), leaving the id from "<" to
        // the end of its line.
        std::string id = head.substr(at + 14, head.find("\r\n", at + 2) - at - 14);
        EXPECT_TRUE(id.ends_with("@example.org>")) << id;
        // The length 14 of "<@example.org>" plus the 36 hex digits from 18 bytes.
        EXPECT_EQ(id.size(), std::string("<@example.org>").size() + 36) << id;
        auto has = [&](const std::string& line, const char* name) {
            if (line.empty()) EXPECT_EQ(head.find(std::string("\r\n") + name), std::string::npos) << head;
            else EXPECT_NE(head.find("\r\n" + line), std::string::npos) << head;
        };
        has(c.want_reply, "In-Reply-To");
        has(c.want_refs, "References");
        EXPECT_EQ(head.find("eve@"), std::string::npos);
    }
}

// Encryption with no recipient key is refused before encrypt or delivery is called. With a key,
// encrypt gets the body and the signature with LF line ends, and the subject stays readable. A
// failure from encrypt becomes the outcome and nothing is delivered. A key sent without the wish
// leaves the message plain.
TEST(SendMail, EncryptionWishes) {
    const std::string key = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n...";
    core::Account a = account();
    a.signature = "Anna";
    {
        SendRequest req = request();
        req.encrypt = true;
        Sent s = send(a, req);
        EXPECT_EQ(s.outcome, "Verschlüsselt senden: kein öffentlicher Empfänger-Schlüssel vorhanden");
        EXPECT_TRUE(s.rec->encrypted.empty());
        EXPECT_TRUE(s.rec->delivered.empty());
    }
    {
        SendRequest req = request();
        req.encrypt = true;
        req.recipientPublicKeyArmored = key;
        req.subject = "Lesbarer Betreff";
        req.attachments.push_back({"plan.txt", "text/plain", {'p', 'l', 'a', 'n'}});
        Sent s = send(a, req);
        ASSERT_EQ(s.outcome, "ok encrypted");
        ASSERT_EQ(s.rec->encrypted.size(), 1u);
        EXPECT_EQ(s.rec->encrypted[0].first, "Hi Bob\n\nAnna");  // the signature is inside
        EXPECT_EQ(s.rec->encrypted[0].second, std::vector<std::string>{key});
        EXPECT_NE(s.message().find("Subject: Lesbarer Betreff\r\n"), std::string::npos);
        EXPECT_NE(s.message().find("-----BEGIN PGP MESSAGE-----\r\n\r\nwcA\r\n"), std::string::npos);
        EXPECT_NE(s.message().find("\r\nplan\r\n"), std::string::npos);
        EXPECT_EQ(s.message().find("Hi Bob"), std::string::npos);
    }
    {
        SendRequest req = request();
        req.encrypt = true;
        req.recipientPublicKeyArmored = key;
        auto rec = std::make_shared<Recorder>();
        rec->encrypt_result = core::fail("Empfängerschlüssel hat keinen Verschlüsselungs-Subkey");
        Sent s = send(a, req, rec);
        EXPECT_EQ(s.outcome, "Empfängerschlüssel hat keinen Verschlüsselungs-Subkey");
        EXPECT_TRUE(s.rec->delivered.empty());
    }
    {
        SendRequest req = request();
        req.recipientPublicKeyArmored = key;  // given, but not wanted
        Sent s = send(a, req);
        EXPECT_EQ(s.outcome, "ok");
        EXPECT_TRUE(s.rec->encrypted.empty());
        EXPECT_TRUE(s.message().ends_with("Hi Bob\r\n\r\nAnna"));
    }
}

// Only the exact protocol "pop3" skips the sent copy. A failed filing still leaves the send "ok".
// A failed delivery returns its error and nothing is filed.
TEST(SendMail, SentCopyRules) {
    {
        core::Account pop = account();
        pop.protocol = "pop3";
        Sent s = send(pop, request());
        EXPECT_EQ(s.outcome, "ok");
        EXPECT_TRUE(s.rec->filed.empty());
    }
    {
        core::Account odd = account();
        odd.protocol = "POP3";  // only exactly "pop3" is POP3
        EXPECT_EQ(send(odd, request()).rec->filed.size(), 1u);
    }
    {
        auto rec = std::make_shared<Recorder>();
        rec->file_result = core::fail("Could not append mail to mailbox");
        EXPECT_EQ(send(account(), request(), rec).outcome, "ok");
    }
    {
        auto rec = std::make_shared<Recorder>();
        rec->deliver_result = core::fail("permanent error (550): no");
        Sent s = send(account(), request(), rec);
        EXPECT_EQ(s.outcome, "permanent error (550): no");
        EXPECT_TRUE(s.rec->filed.empty());
    }
}

// The cases show the choice: short ASCII lines give 7bit, accented Latin text or a 200-character
// line gives quoted-printable, and text that is mostly non-ASCII gives base64.
TEST(SendMail, BodyEncodingFollowsTheText) {
    struct Case { std::string body, encoding; };
    const Case cases[] = {
        {"Hello Bob,\nsee you.\n", "7bit"},
        {"Grüße aus Zürich und bis bald, lieber Bob.", "quoted-printable"},
        {std::string(200, 'a'), "quoted-printable"},
        {"Здравствуйте, как у вас дела сегодня?", "base64"},
    };
    for (const auto& c : cases) {
        SendRequest req = request();
        req.body = c.body;
        Sent s = send(account(), req);
        EXPECT_NE(s.message().find("Content-Transfer-Encoding: " + c.encoding + "\r\n"), std::string::npos) << c.body;
    }
}

// An empty attachment type becomes application/octet-stream. In each part the filename line comes
// right before the Content-Type line, which both finds rely on.
TEST(SendMail, AttachmentTypesThatDoNotParseBecomeOctetStream) {
    SendRequest req = request();
    req.attachments.push_back({"a.bin", "", {1, 2}});
    req.attachments.push_back({"b.png", "image/png", {1, 2}});
    Sent s = send(account(), req);
    ASSERT_EQ(s.outcome, "ok");
    EXPECT_NE(s.message().find("filename=\"a.bin\"\r\nContent-Type: application/octet-stream\r\n"), std::string::npos);
    EXPECT_NE(s.message().find("filename=\"b.png\"\r\nContent-Type: image/png\r\n"), std::string::npos);
}

// A draft needs at least one recipient, yet To, Cc or Bcc alone will do. Bad entries are refused
// as in a send, and a blank-padded To is trimmed. Bcc is kept in the draft, and To is left out
// when empty. The body gets no signature, and its LF becomes CRLF. A sender address with no domain
// is refused with the same text as a send.
TEST(BuildDraft, KeepsEveryRecipientAndRefusesAnEntryThatIsNoAddress) {
    core::Account a = account();
    a.signature = "Anna";
    struct Case { std::string to; std::vector<std::string> cc, bcc; std::string want; };
    const Case cases[] = {
        {"", {}, {}, "missing destination address, invalid envelope"},
        {"kein-empfaenger", {"carl@example.org"}, {}, "Ungültige Adresse: kein-empfaenger"},
        {"bob@example.org", {}, {"x"}, "Ungültige Adresse: x"},
        {" bob@example.org ", {}, {}, "To: bob@example.org\r\n"},
        {"", {"carl@example.org"}, {}, "Cc: carl@example.org\r\n"},
        {"", {}, {"Eve <eve@example.org>, dora@example.org"}, "Bcc: Eve <eve@example.org>, dora@example.org\r\n"},
    };
    for (const auto& c : cases) {
        SendRequest req = request(c.to);
        req.subject = "Entwurf";
        req.body = "Text\n";
        req.cc = c.cc;
        req.bcc = c.bcc;
        auto d = build_draft(fixed_clock(), a, req);
        if (!c.want.ends_with("\r\n")) {
            ASSERT_FALSE(d);
            EXPECT_EQ(d.error(), c.want);
            continue;
        }
        ASSERT_TRUE(d) << d.error();
        EXPECT_NE(d->find("\r\n" + c.want), std::string::npos) << *d;
        EXPECT_EQ(d->find("To:") == std::string::npos, !c.want.starts_with("To:"));
        EXPECT_NE(d->find("Date: Tue, 05 Mar 2024 07:08:09 +0000\r\n"), std::string::npos);
        EXPECT_TRUE(d->ends_with("\r\n\r\nText\r\n")) << *d;  // no signature in a draft
        EXPECT_NE(d->find("\r\nMessage-ID: <"), std::string::npos) << *d;
    }
    a.address = "nobody";
    EXPECT_EQ(build_draft(fixed_clock(), a, request()).error(), "Missing domain or user");
}
