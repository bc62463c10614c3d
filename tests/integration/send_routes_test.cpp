// POST /api/send, /api/draft/save and /api/pop3/sync through route_api, as the page calls them:
// aiosmtpd receives, Dovecot keeps the sent copy and the drafts and serves POP3, GnuPG opens
// what went out encrypted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "core/base64.h"
#include "core/mail_headers.h"
#include "core/mime_encode.h"
#include "core/pgp.h"
#include "core/pop3_store.h"
#include "core/smtp_client.h"
#include "src/lib/router/router.h"
#include "tests/integration/mail_store.h"
#include "tests/integration/smtp_peer.h"
#include "tests/support/dovecot_users.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using app::router::Json;
using mail_store::folder;
using mail_store::Parsed;
using testing_support::TempDir;

// Each test gets a temp directory, an AppState whose accounts file lives in it, and an open vault;
// requests go through route_api the way the page sends them.
class SendRoutes : public ::testing::Test {
protected:
    TempDir dir;
    app::AppState app;

    void SetUp() override {
        app.store_path = dir / "accounts.json";
        // Real servers on a machine busy with the whole suite can be slow.
        app.net = testing_support::loopback_net(testing_support::scaled(std::chrono::seconds(20)));
        // An open vault (passphrase "pw", key filled with 7); LockedVaultAndUnknownAccount resets
        // it to reach the "locked" answer.
        app::Vault v;
        v.passphrase = "pw";
        v.key.fill(7);
        app.vault = std::move(v);
    }

    // An account in the open vault whose one login works at Dovecot and at aiosmtpd.
    core::Account add_account(const std::string& tag, const std::string& protocol = "imap",
                              testing_support::DovecotUser* user_out = nullptr) {
        // The Dovecot user gets the SMTP peer's password, so the same credentials work for IMAP,
        // POP3 and sending.
        auto user = testing_support::add_dovecot_user(tag, smtp_peer::env().at("PASS"));
        // Tests that save mail into the user's mailbox directly need the user back.
        if (user_out) *user_out = user;
        core::Account a = user.imap_account();
        // A label with umlauts, so the From name has to be encoded.
        a.label = "Jörg Müller";
        // Sending goes to the peer's implicit-TLS port.
        a.smtp = {"localhost", smtp_peer::port("IMPLICIT"), true};
        a.protocol = protocol;
        // A POP3 endpoint is set only for POP3 accounts; IMAP accounts keep pop3 unset.
        if (protocol == "pop3") a.pop3 = core::HostPort{"localhost", user.pop3s_port, true};
        // The vault holds a copy; tests that change the account after this (password, signature,
        // label) edit accounts.back(), not the returned value.
        app.vault->store.accounts.push_back(a);
        return a;
    }

    // Returns "ok" on success or the route's error text, so each check is one string comparison;
    // answer is written only on success.
    std::string call(const std::string& path, const Json& body, Json* answer = nullptr) {
        auto r = app::router::route_api(app, "POST", path, body);
        if (!r) return r.error();
        if (answer) *answer = *r;
        return "ok";
    }
};

std::string as_text(const core::Bytes& b) { return {b.begin(), b.end()}; }

// The header block of a mail as received, each of its lines checked to be at most 78 characters.
std::string header_within_78(const std::string& raw) {
    // The head runs up to and including the CRLF that ends the last header line.
    const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
    // e - i is the length of one line without its CRLF; each line must be at most 78.
    for (std::size_t i = 0, e; (e = head.find("\r\n", i)) != std::string::npos; i = e + 2)
        EXPECT_LE(e - i, 78u) << head.substr(i, e - i);
    return head;
}

}  // namespace

TEST_F(SendRoutes, MailWithCcBccAndAttachmentsArrivesAndItsSentCopyNamesNoBcc) {
    core::Account a = add_account("route-send");
    const std::string to = smtp_peer::unique_rcpt("to"), cc1 = smtp_peer::unique_rcpt("cc1"),
                      cc2 = smtp_peer::unique_rcpt("cc2"), bcc = smtp_peer::unique_rcpt("hidden");
    // 70,000 bytes of a pattern that shifts every 512 bytes (i * 7 + (i >> 9) taken mod 256, e.g.
    // i = 512 gives 3585, stored as 1), large enough to need many Base64 lines.
    core::Bytes pdf(70'000);
    for (std::size_t i = 0; i < pdf.size(); ++i) pdf[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    const std::string b64 = core::base64_encode(pdf);
    // The Cc list has blanks, an empty entry and a trailing comma, which leave two addresses; the
    // Bcc array's blank entry adds none; the third attachment is a string and is dropped.
    Json body = {
        {"id", a.id},
        {"to", "\"Müller, Zoë\" <" + to + ">"},
        {"cc", " " + cc1 + " ,  , Carl <" + cc2 + ">,"},
        {"bcc", Json::array({bcc, "   "})},
        {"subject", "Grüße <b>aus</b> Zürich"},
        {"body", "Hallo Zoë,\nanbei.\n"},
        {"encrypt", "true"},  // only JSON true encrypts
        {"linkPassword", "egal"},
        {"attachments", Json::array({
            {{"name", "Bericht für Jörg.pdf"}, {"contentType", "application/pdf"},
             {"base64", "data:application/pdf;base64," + b64}},
            {{"name", "roh.bin"}, {"base64", b64}},
            "kein Objekt",
        })},
    };
    Json answer;
    ASSERT_EQ(call("/api/send", body, &answer), "ok");
    // The string "true" did not encrypt, so the answer reports encrypted false.
    EXPECT_EQ(answer, (Json{{"encrypted", false}, {"ok", true}}));

    auto got = smtp_peer::received_by(to);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mail_from, a.address);
    // The envelope carries To, both Cc and then the Bcc, in that order.
    EXPECT_EQ(got[0].rcpt_tos, (std::vector<std::string>{to, cc1, cc2, bcc}));
    const std::string& wire = got[0].content;
    // Neither the Bcc address nor its tag appears anywhere in the delivered text.
    EXPECT_EQ(wire.find(bcc), std::string::npos);
    EXPECT_EQ(wire.find("hidden-"), std::string::npos);

    Parsed p(wire);
    ASSERT_NE(p.msg, nullptr);
    EXPECT_EQ(p.subject(), "Grüße <b>aus</b> Zürich");
    InternetAddress* zoe = internet_address_list_get_address(g_mime_message_get_to(p.msg), 0);
    EXPECT_STREQ(internet_address_get_name(zoe), "Müller, Zoë");
    EXPECT_EQ(internet_address_list_length(g_mime_message_get_cc(p.msg)), 2);
    GMimeObject* top = g_mime_message_get_mime_part(p.msg);
    ASSERT_TRUE(GMIME_IS_MULTIPART(top));
    // The body plus two attachments; the entry that is not an object does not count.
    ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(top)), 3) << "an entry that is no object is no attachment";
    // The body's LF line ends go out as CRLF.
    EXPECT_EQ(p.content(0), "Hallo Zoë,\r\nanbei.\r\n");
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(p.part(1))), "Bericht für Jörg.pdf");
    EXPECT_STREQ(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(p.part(1))), "application/pdf");
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(p.part(2))), "roh.bin");
    // Without a contentType the attachment is sent as application/octet-stream.
    EXPECT_STREQ(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(p.part(2))),
                 "application/octet-stream");
    // A data URI and bare Base64 of the same bytes carry the same file.
    EXPECT_EQ(p.content(1), as_text(pdf));
    EXPECT_EQ(p.content(2), as_text(pdf));

    // The Sent copy at Dovecot is the delivered mail itself, apart from a possible missing final
    // CRLF.
    auto sent = folder(a, "Sent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].find(bcc), std::string::npos);
    EXPECT_EQ(sent[0] + (sent[0].ends_with("\r\n") ? "" : "\r\n"), wire);
}

TEST_F(SendRoutes, EncryptedTextOpensWithGnuPGAndNeedsARecipientKey) {
    core::Account a = add_account("route-pgp");
    a.signature = "";
    // Zoë's key pair; the public half is the recipient key and the private half opens the result
    // with GnuPG.
    core::Pgp zoe = core::pgp::generate_keypair("Zoë", "zoe@example.org").value();
    struct Case { Json encrypt, key; std::string want; bool encrypted; };
    // Encrypting with an empty, null or numeric key is refused with kNoRecipientKey; with encrypt
    // false the pasted key is ignored.
    const Case cases[] = {
        {true, zoe.publicKeyArmored, "ok", true},
        {true, "", std::string(core::smtp::kNoRecipientKey), false},
        {true, nullptr, std::string(core::smtp::kNoRecipientKey), false},
        {true, 42, std::string(core::smtp::kNoRecipientKey), false},
        // A key pasted and the box cleared again: sent as it is.
        {false, zoe.publicKeyArmored, "ok", false},
    };
    for (const auto& c : cases) {
        const std::string to = smtp_peer::unique_rcpt("secret");
        Json body = {{"id", a.id}, {"to", to}, {"subject", "Vertraulich"}, {"body", "Geheim: Ümläute."},
                     {"encrypt", c.encrypt}, {"recipientPublicKeyArmored", c.key},
                     {"attachments", Json::array({{{"name", "offen.txt"}, {"base64", "b2s="}}})}};
        Json answer;
        // Only the first 40 characters of the key go into a failure message.
        ASSERT_EQ(call("/api/send", body, &answer), c.want) << c.key.dump().substr(0, 40);
        auto got = smtp_peer::received_by(to);
        // A refused send must deliver nothing.
        if (c.want != "ok") {
            EXPECT_TRUE(got.empty());
            continue;
        }
        EXPECT_EQ(answer, (Json{{"encrypted", c.encrypted}, {"ok", true}}));
        ASSERT_EQ(got.size(), 1u);
        Parsed p(got[0].content);
        EXPECT_EQ(p.subject(), "Vertraulich");
        EXPECT_EQ(p.content(1), "ok") << "attachments stay unencrypted";
        if (c.encrypted) {
            // The plaintext must not appear on the wire, and GnuPG with Zoë's private key must
            // give it back exactly.
            EXPECT_EQ(got[0].content.find("Geheim"), std::string::npos);
            EXPECT_EQ(mail_store::gpg_decrypt(zoe.privateKeyArmored, p.content(0)), "Geheim: Ümläute.");
        } else {
            EXPECT_EQ(p.content(0), "Geheim: Ümläute.");
        }
    }
}

TEST_F(SendRoutes, RefusalsAnswerTheServersTextAndLeaveNoSentCopy) {
    core::Account a = add_account("route-refused");
    core::Account wrong = add_account("route-wrongpw");
    // The wrong password goes into the vault's copy; wrong keeps the right one, but only its id is
    // used.
    app.vault->store.accounts.back().auth.pass = "falsch";
    struct Case { std::string id; Json to; std::string want; };
    // Server refusals come back as the server's code and text; the two local checks refuse in
    // German before anything is sent.
    const Case cases[] = {
        {wrong.id, smtp_peer::unique_rcpt("never"), "permanent error (535): 5.7.8 Authentication credentials invalid"},
        {a.id, "refused@example.org", "permanent error (550): 5.1.1 <refused@example.org>: Recipient address rejected"},
        {a.id, Json::array({smtp_peer::unique_rcpt("array")}), "Empfänger nicht lesbar: to ist kein Text"},
        {a.id, "kein Empfänger", "Ungültige Empfängeradresse: kein Empfänger"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("/api/send", {{"id", c.id}, {"to", c.to}, {"subject", "x"}, {"body", "x"}}), c.want);
        // Only a text recipient can be looked up at the peer.
        if (c.to.is_string()) {
            EXPECT_TRUE(smtp_peer::received_by(c.to.get<std::string>()).empty());
        }
    }
    // No refusal leaves a Sent copy for either account.
    EXPECT_TRUE(folder(a, "Sent").empty());
    EXPECT_TRUE(folder(wrong, "Sent").empty());
}

// A file whose content does not come through refuses the send and the draft, naming it, before
// anything connects: nothing reaches aiosmtpd, no draft or sent copy is stored at Dovecot.
TEST_F(SendRoutes, AnUnreadableAttachmentRefusesSendAndDraft) {
    core::Account a = add_account("route-unreadable");
    struct Case { Json entry; std::string want; };
    // Unreadable content: a line break inside the Base64, missing padding, a stray character in a
    // data URI, no data at all, a number; the error names the file.
    const Case cases[] = {
        {{{"name", "umbruch.txt"}, {"base64", "QUJD\nREVG"}}, "Anhang nicht lesbar: umbruch.txt"},
        {{{"name", "ohne-padding.txt"}, {"base64", "QUJDRA"}}, "Anhang nicht lesbar: ohne-padding.txt"},
        {{{"name", "Rechnung März.pdf"}, {"contentType", "application/pdf"},
          {"base64", "data:application/pdf;base64,JVBERi0x*"}},
         "Anhang nicht lesbar: Rechnung März.pdf"},
        {{{"name", "ohne-daten.txt"}}, "Anhang nicht lesbar: ohne-daten.txt"},
        {{{"name", "zahl.bin"}, {"base64", 5}}, "Anhang nicht lesbar: zahl.bin"},
        // Without a name to show it is named by its place in the list.
        {{{"base64", "QUJDREVG"}, {"contentType", "application/pdf"}}, "Anhang nicht lesbar: Anhang 2"},
        {{{"name", nullptr}, {"base64", "QUJDREVG"}}, "Anhang nicht lesbar: Anhang 2"},
        // An empty or blank name would go out as filename="" and open without a name.
        {{{"name", ""}, {"base64", "QUJDREVG"}}, "Anhang nicht lesbar: Anhang 2"},
        {{{"name", " \u3000 "}, {"contentType", "text/plain"}, {"base64", "QUJDREVG"}}, "Anhang nicht lesbar: Anhang 2"},
    };
    for (const auto& c : cases) {
        const std::string to = smtp_peer::unique_rcpt("unreadable");
        Json body = {{"id", a.id}, {"to", to}, {"subject", "Anhang"}, {"body", "anbei"},
                     {"attachments", Json::array({{{"name", "gut.txt"}, {"base64", "b2s="}}, c.entry})}};
        EXPECT_EQ(call("/api/send", body), c.want);
        // The draft route refuses the same body with the same text.
        EXPECT_EQ(call("/api/draft/save", body), c.want);
        EXPECT_TRUE(smtp_peer::received_by(to).empty()) << c.want;
    }
    // After all cases neither Drafts nor Sent holds anything.
    EXPECT_TRUE(folder(a, "Drafts").empty());
    EXPECT_TRUE(folder(a, "Sent").empty());
}

// A recipient that is no text would vanish while the send says ok: the send and the draft are
// refused, naming the field, and nothing reaches aiosmtpd, not even the text recipients beside it.
TEST_F(SendRoutes, ARecipientThatIsNoTextRefusesSendAndDraft) {
    core::Account a = add_account("route-nontext");
    struct Case { const char* field; Json value; std::string want; };
    // The error names the field and, inside an array, the 1-based entry that is not text.
    const Case cases[] = {
        {"to", 7, "Empfänger nicht lesbar: to ist kein Text"},
        {"to", Json::object({{"x", "zoe@example.org"}}), "Empfänger nicht lesbar: to ist kein Text"},
        {"cc", Json::array({"carl@example.org", 7}), "Empfänger nicht lesbar: cc, Eintrag 2 ist kein Text"},
        {"cc", false, "Empfänger nicht lesbar: cc ist kein Text"},
        {"bcc", Json::object({{"x", "bea@example.org"}}), "Empfänger nicht lesbar: bcc ist kein Text"},
        {"bcc", Json::array({nullptr, "bea@example.org"}), "Empfänger nicht lesbar: bcc, Eintrag 1 ist kein Text"},
        {"bcc", Json::array({Json::array({"bea@example.org"})}), "Empfänger nicht lesbar: bcc, Eintrag 1 ist kein Text"},
    };
    for (const auto& c : cases) {
        const std::string to = smtp_peer::unique_rcpt("nontext");
        // The body starts valid with text To and Cc; one field is then replaced by the case's
        // value.
        Json body = {{"id", a.id}, {"to", to}, {"cc", smtp_peer::unique_rcpt("nontext-cc")}, {"subject", "x"},
                     {"body", "x"}};
        body[c.field] = c.value;
        EXPECT_EQ(call("/api/send", body), c.want) << c.field << " " << c.value.dump();
        EXPECT_EQ(call("/api/draft/save", body), c.want) << c.field << " " << c.value.dump();
        EXPECT_TRUE(smtp_peer::received_by(to).empty()) << c.value.dump();
        // When Cc is still text it must also have received nothing; otherwise To is looked up
        // again.
        EXPECT_TRUE(smtp_peer::received_by(body["cc"].is_string() ? body["cc"].get<std::string>() : to).empty());
    }
    EXPECT_TRUE(folder(a, "Drafts").empty());
    EXPECT_TRUE(folder(a, "Sent").empty());
}

// A draft keeps everything written: Bcc as a header of the draft, the attachments and the
// thread; it is stored as a read \\Draft, never sent, and without the signature.
TEST_F(SendRoutes, DraftKeepsBccAttachmentsAndThreadAndIsStoredAsDraft) {
    core::Account a = add_account("route-draft");
    // The signature is set in the vault so the check below can show the draft leaves it out.
    app.vault->store.accounts.back().signature = "Signatur-nicht-im-Entwurf";
    const std::string bcc = smtp_peer::unique_rcpt("draft-bcc");
    core::Bytes pdf(5000);
    for (std::size_t i = 0; i < pdf.size(); ++i) pdf[i] = static_cast<std::uint8_t>(i * 13);
    // To has blanks around it, which are trimmed; the Bcc name holds a comma, so it is quoted.
    Json body = {{"id", a.id}, {"to", "  Zoë <zoe@example.org>  "}, {"cc", "carl@example.org"},
                 {"bcc", "\"Geheim, Hans\" <" + bcc + ">"}, {"subject", "Entwurf ✓"}, {"body", "Noch nicht fertig\n"},
                 {"inReplyTo", "<parent@example.org>"}, {"references", "<root@example.org>"},
                 {"attachments", Json::array({{{"name", "Rechnung März.pdf"}, {"contentType", "application/pdf"},
                                               {"base64", "data:application/pdf;base64," + core::base64_encode(pdf)}}})}};
    Json answer;
    ASSERT_EQ(call("/api/draft/save", body, &answer), "ok");
    // The answer names the Drafts folder.
    EXPECT_EQ(answer, (Json{{"folder", "Drafts"}, {"ok", true}}));
    // Saving twice stores two drafts.
    ASSERT_EQ(call("/api/draft/save", body), "ok");
    auto drafts = folder(a, "Drafts");
    ASSERT_EQ(drafts.size(), 2u);
    // Two saves give two drafts, each with the flags "DS", the read \Draft of the comment above.
    EXPECT_EQ(mail_store::folder_flags(a, "Drafts"), (std::vector<std::string>{"DS", "DS"}));
    EXPECT_EQ(drafts[0].find("Signatur-nicht"), std::string::npos);
    Json d = mail_store::python_read(drafts[0]);
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["subject"], "Entwurf ✓");
    EXPECT_EQ(d["mailboxes"]["To"], Json::parse(R"([["Zoë", "zoe@example.org"]])"));
    EXPECT_EQ(d["mailboxes"]["Cc"], Json::parse(R"([["", "carl@example.org"]])"));
    EXPECT_EQ(d["mailboxes"]["Bcc"], (Json::array({Json::array({"Geheim, Hans", bcc})})));
    EXPECT_EQ(d["inReplyTo"], "<parent@example.org>");
    // References is the given References with the inReplyTo id appended.
    EXPECT_EQ(d["references"], "<root@example.org> <parent@example.org>");
    // The Message-ID's domain is taken from the account's address.
    EXPECT_TRUE(d["messageId"].get<std::string>().ends_with("@" + a.address.substr(a.address.find('@') + 1) + ">"))
        << d["messageId"];
    ASSERT_EQ(d["parts"].size(), 2u);
    // The body part is the text with CRLF line ends, compared in Base64.
    EXPECT_EQ(d["parts"][0]["data"], core::base64_encode(std::string_view("Noch nicht fertig\r\n")));
    EXPECT_EQ(d["parts"][1]["filename"], "Rechnung März.pdf");
    EXPECT_EQ(d["parts"][1]["data"], core::base64_encode(pdf));
    // Each save gets its own Message-ID.
    EXPECT_NE(Json(mail_store::python_read(drafts[1]))["messageId"], d["messageId"]);
    EXPECT_TRUE(smtp_peer::received_by(bcc).empty()) << "a draft is never sent";

    // With no recipient at all, even a draft is refused with kNoRecipient.
    EXPECT_EQ(call("/api/draft/save", {{"id", a.id}, {"to", ""}, {"cc", ""}, {"subject", "leer"}}),
              std::string(core::smtp::kNoRecipient));
    // One bad Cc entry refuses the draft and is named alone.
    EXPECT_EQ(call("/api/draft/save", {{"id", a.id}, {"to", "zoe@example.org"}, {"cc", "carl@example.org, kaputt"}}),
              "Ungültige Adresse: kaputt");
    core::Account pop = add_account("route-draft-pop", "pop3");
    // A POP3 account has no drafts folder, so saving is refused.
    EXPECT_EQ(call("/api/draft/save", {{"id", pop.id}, {"to", "zoe@example.org"}}),
              "Entwürfe gibt es nur bei IMAP-Konten");
    // Still two: none of the refused saves stored anything.
    EXPECT_EQ(folder(a, "Drafts").size(), 2u);
}

// To, Cc and Bcc as users type and paste them: every entry arrives, or the send is refused,
// naming the entry, with nothing on the wire and no sent copy.
TEST_F(SendRoutes, AddressListsArriveWholeOrRefuseTheSend) {
    core::Account a = add_account("route-lists");
    struct Case {
        // envelope[0] is where the test looks for the delivered mail; in a refused case every
        // entry must have received nothing.
        const char* what;
        std::string to, cc;
        Json bcc;
        std::string want;                        // "ok" or the refusal
        std::vector<std::string> envelope = {};  // RCPT TO in order
        Json cc_read = nullptr;                  // the Cc mailboxes as Python reads them
    };
    // Each call gives a fresh address at the peer, so lookups never see an earlier case's mail.
    auto r = [](const char* tag) { return smtp_peer::unique_rcpt(tag); };
    std::vector<Case> cases;
    {
        std::string t = r("t"), c1 = r("c1"), c2 = r("c2"), c3 = r("c3"), b = r("b");
        // Semicolons and line breaks separate entries like commas; the quoted comma stays in the
        // name.
        cases.push_back({"quoted comma, semicolon, line break", t,
                         "\"Müller, Zoë\" <" + c1 + ">; " + c2 + "\nCarl <" + c3 + ">", Json(b), "ok",
                         {t, c1, c2, c3, b},
                         Json::array({Json::array({"Müller, Zoë", c1}), Json::array({"", c2}), Json::array({"Carl", c3})})});
    }
    {
        std::string t1 = r("t1"), t2 = r("t2"), c1 = r("c1"), c2 = r("c2"), b1 = r("b1"), b2 = r("b2");
        // Group members join the envelope; "(Büro, Zürich)" and "(privat)" are comments and are
        // not read as names.
        cases.push_back({"two To, a group, comments, Bcc lines", "Anna <" + t1 + ">, " + t2,
                         "Team: " + c1 + " (Büro, Zürich), (privat) Dora <" + c2 + ">;",
                         Json::array({b1 + "\r\n" + b2}), "ok", {t1, t2, c1, c2, b1, b2},
                         Json::array({Json::array({"", c1}), Json::array({"Dora", c2})})});
    }
    {
        std::string t = r("t"), c = r("c");
        // A word without an at sign is refused, and the error repeats only that entry.
        cases.push_back({"a word without an at sign", t, c + ", kein Empfänger", nullptr,
                         "Ungültige Adresse: kein Empfänger", {t, c}});
    }
    {
        std::string t = r("t"), b = r("b");
        // An unquoted comma splits the name, leaving "Müller" as an entry of its own.
        cases.push_back({"an unquoted comma in a name", t, "", Json("Müller, Zoë <" + b + ">"),
                         "Ungültige Adresse: Müller", {t, b}});
    }
    {
        std::string t = r("t"), c = r("c");
        // A group without its closing ";" is refused with the whole group text.
        cases.push_back({"an open group", t, "Team: " + c, nullptr, "Ungültige Adresse: Team: " + c, {t, c}});
    }
    {
        std::string t = r("t"), c = r("c");
        // A bad To quotes the whole To field after "Empfängeradresse", whereas Cc and Bcc errors
        // quote one entry after "Adresse".
        cases.push_back({"a bad second To", t + ", " + c + " kaputt", "", nullptr,
                         "Ungültige Empfängeradresse: " + t + ", " + c + " kaputt", {t, c}});
    }
    {
        std::string t = r("t"), c1 = r("c1"), c2 = r("c2"), b = r("b");
        // A quoted group name with a comment, and a fold (CRLF plus blank) between two members.
        cases.push_back({"a group with a quoted name, a comment, folded", t,
                         "\"Freunde, alte\" (Schule): " + c1 + ",\r\n Dora <" + c2 + ">;", Json(b), "ok",
                         {t, c1, c2, b},
                         Json::array({Json::array({"", c1}), Json::array({"Dora", c2})})});
    }
    {
        std::string t = r("t"), c = r("c"), b = r("b");
        // The empty group adds no recipient; a group name with dots and an apostrophe is accepted;
        // the Bcc is itself a group.
        cases.push_back({"the empty group beside entries, a name with dots", "undisclosed-recipients:;, " + t,
                         "Dr. Müller's Liste.: " + c + ";", Json("Freunde: " + b + ";"), "ok", {t, c, b},
                         Json::array({Json::array({"", c})})});
    }
    {
        std::string t = r("t"), c = r("c");
        // Before the colon there must be a group name; an address or a mailbox there is refused.
        cases.push_back({"an address before the colon", t, "boss@b.example: " + c + ";", nullptr,
                         "Ungültige Adresse: boss@b.example: " + c, {t, c}});
    }
    {
        std::string t = r("t"), b = r("b");
        cases.push_back({"a mailbox before the colon", t, "", Json("Support <support@bank.example>: " + b + ";"),
                         "Ungültige Adresse: Support <support@bank.example>: " + b, {t, b}});
    }
    // A comment still open at the end would swallow every entry typed after its "(".
    {
        std::string t = r("t"), t2 = r("t2");
        // An unclosed "(" is refused with " – „(“ wird nicht geschlossen" after the field or entry
        // quoted.
        cases.push_back({"an open comment in To before another", t + " (Chef, " + t2, "", nullptr,
                         "Ungültige Empfängeradresse: " + t + " (Chef, " + t2 + " – „(“ wird nicht geschlossen", {t, t2}});
    }
    {
        std::string c = r("c");
        cases.push_back({"an open comment alone in To", "(Chef", c, nullptr, "Ungültige Empfängeradresse: (Chef – „(“ wird nicht geschlossen", {c}});
    }
    {
        std::string t = r("t"), b = r("b"), c = r("c"), d = r("d");
        cases.push_back({"an open comment in Cc before others", t, b + ", (Büro " + c + ", " + d, nullptr,
                         "Ungültige Adresse: (Büro " + c + ", " + d + " – „(“ wird nicht geschlossen", {t, b, c, d}});
    }
    {
        std::string t = r("t");
        cases.push_back({"an open comment alone in Cc", t, "(Büro", nullptr, "Ungültige Adresse: (Büro – „(“ wird nicht geschlossen", {t}});
    }
    {
        std::string t = r("t"), b = r("b"), c = r("c");
        cases.push_back({"an open comment in Bcc before others", t, "", Json::array({"(geheim " + b, c}),
                         "Ungültige Adresse: (geheim " + b + " – „(“ wird nicht geschlossen", {t, b, c}});
    }
    {
        std::string t = r("t");
        cases.push_back({"an open comment alone in Bcc", t, "", Json("(geheim"), "Ungültige Adresse: (geheim – „(“ wird nicht geschlossen", {t}});
    }
    // Characters nobody sees: format characters, the other default-ignorable ones and blanks but
    // U+0020. Refused in an address, wherever it stands, saying which one; the address that it
    // would read as gets nothing. In names they go out as typed.
    struct Invisible { const char* ch; const char* code; bool white; };  // white: trimmed at an entry's ends
    // The code in each row is the one the error message must name; white marks the ones trimmed at
    // an entry's ends.
    const Invisible kInvisible[] = {
        {"\u200B", "U+200B", false}, {"\u200C", "U+200C", false}, {"\u200D", "U+200D", false},
        {"\u200E", "U+200E", false}, {"\u200F", "U+200F", false}, {"\u202A", "U+202A", false},
        {"\u202B", "U+202B", false}, {"\u202C", "U+202C", false}, {"\u202D", "U+202D", false},
        {"\u202E", "U+202E", false}, {"\u2060", "U+2060", false}, {"\u2066", "U+2066", false},
        {"\u2067", "U+2067", false}, {"\u2068", "U+2068", false}, {"\u2069", "U+2069", false},
        {"\uFEFF", "U+FEFF", false}, {"\u00AD", "U+00AD", false},
        {"\u034F", "U+034F", false}, {"\uFE0F", "U+FE0F", false}, {"\U000E0100", "U+E0100", false},
        {"\u17B4", "U+17B4", false}, {"\u3164", "U+3164", false}, {"\u115F", "U+115F", false},
        {"\uFFA0", "U+FFA0", false}, {"\u2800", "U+2800", false},
        {"\u00A0", "U+00A0", true}, {"\u2028", "U+2028", true}, {"\u2029", "U+2029", true},
        {"\u3000", "U+3000", true}, {"\u2007", "U+2007", true}, {"\u202F", "U+202F", true},
    };
    for (const Invisible& f : kInvisible) {
        // The suffix every refusal for that character must end with.
        const std::string why = std::string(" – enthält ein unsichtbares Zeichen (") + f.code + ")";
        std::string t = r("t"), c = r("c"), b = r("b");
        std::string in_local = c, in_domain = b;
        // The character goes after the first character of the local part.
        in_local.insert(1, f.ch);
        // The character goes three bytes past the at sign, inside the domain.
        in_domain.insert(in_domain.find('@') + 3, f.ch);
        cases.push_back({"an invisible character in a local part", t, "Zoë <" + in_local + ">", nullptr,
                         "Ungültige Adresse: Zoë <" + in_local + ">" + why, {t, c}});
        cases.push_back({"an invisible character in a domain", t, "", Json::array({in_domain}),
                         "Ungültige Adresse: " + in_domain + why, {t, b}});
        // At the start of To; a blank there would only be trimmed, so it goes inside.
        std::string to_local = t;
        // A white character at position 0 would just be trimmed, so it goes one place in.
        to_local.insert(f.white ? 1 : 0, f.ch);
        cases.push_back({"an invisible character in To", to_local, c, nullptr,
                         "Ungültige Empfängeradresse: " + to_local + why, {t, c}});
    }
    {
        // Eight of them to a name, so that each name is one encoded word: Python's reader, which
        // keeps the fold between two words as a blank, then reads it as typed.
        std::string t = r("t"), b = r("b"), cc;
        std::vector<std::string> envelope{t};
        Json read = Json::array();
        // 31 characters in groups of eight give names with 8, 8, 8 and 7 of them.
        for (std::size_t k = 0; k < std::size(kInvisible); k += 8) {
            std::string name = "Zo";
            for (std::size_t j = k; j < std::min(k + 8, std::size(kInvisible)); ++j) name += kInvisible[j].ch;
            name += "ë";
            const std::string c = r("c");
            cc += "\"" + name + "\" <" + c + ">, ";
            envelope.push_back(c);
            read.push_back(Json::array({name, c}));
        }
        // A name with direction overrides, unquoted, which must still go out as typed.
        const std::string c2 = r("c2"), name2 = "\u202Eolleh\u202C Welt";
        // The envelope order is the Cc entries, then c2, then the Bcc.
        envelope.insert(envelope.end(), {c2, b});
        read.push_back(Json::array({name2, c2}));
        cases.push_back({"invisible characters in names", t, cc + name2 + " <" + c2 + ">", Json(b), "ok", envelope,
                         read});
    }
    {
        std::string t = r("t"), c1 = r("c1"), c2 = r("c2"), b = r("b");
        // Folds inside pasted names are read back as one blank, also inside the quotes: "Muster,
        // Anna".
        cases.push_back({"pasted folded entries", t, "Hans\r\n Müller <" + c1 + ">,\r\n \"Muster,\r\n Anna\" <" + c2 + ">",
                         Json(b), "ok", {t, c1, c2, b},
                         Json::array({Json::array({"Hans Müller", c1}), Json::array({"Muster, Anna", c2})})});
    }
    // What a mail link "mailto:a@b.example%0D%0ABcc:%20evil@x.example;" leaves in the To field.
    cases.push_back({"a mail link's header in To", "a@b.exampleBcc: evil@x.example;", "", nullptr,
                     "Ungültige Empfängeradresse: a@b.exampleBcc: evil@x.example;",
                     {"a@b.example", "evil@x.example"}});
    // The domain keeps its "@", so the Message-ID check matches "@domain>".
    const std::string domain = a.address.substr(a.address.find('@'));
    for (const auto& c : cases) {
        Json body = {{"id", a.id}, {"to", c.to}, {"cc", c.cc}, {"bcc", c.bcc}, {"subject", c.what}, {"body", "Hallo"}};
        EXPECT_EQ(call("/api/send", body), c.want) << c.what;
        // The lookup happens before the refusal branch, which checks every envelope address
        // instead.
        auto got = smtp_peer::received_by(c.envelope[0]);
        if (c.want != "ok") {
            for (const auto& rcpt : c.envelope) EXPECT_TRUE(smtp_peer::received_by(rcpt).empty()) << c.what << rcpt;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].rcpt_tos, c.envelope) << c.what;
        Json m = mail_store::python_read(got[0].content);
        ASSERT_TRUE(m.is_object()) << c.what;
        // Python's parser must find no defects in the delivered mail.
        EXPECT_EQ(m["defects"], Json::array()) << c.what;
        EXPECT_EQ(m["mailboxes"]["Cc"], c.cc_read) << c.what << "\n" << got[0].content.substr(0, 600);
        EXPECT_EQ(m["bcc"], nullptr) << c.what;
        // In each accepted case the Bcc is the last envelope entry, so it must be absent from the
        // content.
        EXPECT_EQ(got[0].content.find(c.envelope.back()), std::string::npos) << "Bcc on the wire: " << c.what;
        EXPECT_TRUE(m["messageId"].get<std::string>().ends_with(domain + ">")) << m["messageId"];
    }
    // Only the six sends that went out left a copy, each marked read.
    EXPECT_EQ(mail_store::folder_flags(a, "Sent"), (std::vector<std::string>(6, "S")));
}

// A reply carries In-Reply-To and References built from what the message route gave for the
// original; opened again from the sent folder, the reply's own id and thread come back.
TEST_F(SendRoutes, AReplyThreadsByTheOriginalsIdAndReferences) {
    core::Account a = add_account("route-thread");
    const std::string to = smtp_peer::unique_rcpt("thread");
    // The References value holds a fold; the mail gets it unfolded with the inReplyTo id appended.
    Json body = {{"id", a.id}, {"to", to}, {"subject", "Re: Termin"}, {"body", "Passt."},
                 {"inReplyTo", "<orig-1@example.org>"},
                 {"references", "<root@example.org>\r\n <mid@example.org>"}};
    ASSERT_EQ(call("/api/send", body), "ok");
    // Values that are not text are ignored: the send succeeds without threading headers.
    for (Json odd : {Json(5), Json::array({"<x@y>"}), Json(nullptr)}) {
        body["inReplyTo"] = odd;
        body["references"] = odd;
        ASSERT_EQ(call("/api/send", body), "ok") << odd.dump();
    }
    auto got = smtp_peer::received_by(to);
    // The one threaded reply and three plain ones.
    ASSERT_EQ(got.size(), 4u);
    Json m = mail_store::python_read(got[0].content);
    EXPECT_EQ(m["inReplyTo"], "<orig-1@example.org>");
    EXPECT_EQ(m["references"], "<root@example.org> <mid@example.org> <orig-1@example.org>");
    for (std::size_t i = 1; i < got.size(); ++i) {
        Json plain = mail_store::python_read(got[i].content);
        EXPECT_EQ(plain["inReplyTo"], nullptr) << "texts only";
        EXPECT_EQ(plain["references"], nullptr);
        EXPECT_NE(plain["messageId"], m["messageId"]);
    }

    // Reads the first reply back from Sent through the message route, the way the window opens it.
    auto opened = app::router::route_api(app, "GET", "/api/message?id=" + a.id + "&mailbox=Sent&uid=1", nullptr);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["message"]["messageId"], m["messageId"]);
    EXPECT_EQ((*opened)["message"]["references"], "<root@example.org> <mid@example.org> <orig-1@example.org>");
}

// RFC 5322 3.6.4: the original answered a mail but has no References of its own. The reply,
// built from what the message route gave for it, keeps the grandparent before the original.
TEST_F(SendRoutes, AReplyToAMailWithInReplyToOnlyKeepsTheGrandparent) {
    testing_support::DovecotUser user;
    core::Account a = add_account("route-thread-irt", "imap", &user);
    const std::string to = smtp_peer::unique_rcpt("irt");
    struct Case { std::string in_reply_to, want; };
    const Case cases[] = {
        {"<gp3@example.org>", "<gp3@example.org> <p3@example.org>"},
        {"<gp3@example.org> (deine Nachricht)", "<gp3@example.org> <p3@example.org>"},
        {"<gp1@example.org> <gp2@example.org>", "<p3@example.org>"},  // not one id: nothing to take
    };
    // uid counts the saved messages and so also the mails expected at the one address to.
    std::uint32_t uid = 0;
    for (const Case& c : cases) {
        testing_support::dovecot_save(user, "INBOX",
                                      "From: Zoë <" + to + ">\r\nSubject: Termin\r\nMessage-ID: <p3@example.org>\r\n"
                                      "In-Reply-To: " + c.in_reply_to + "\r\n\r\nText\r\n");
        auto opened = app::router::route_api(app, "GET", "/api/message?id=" + a.id + "&mailbox=INBOX&uid=" +
                                                              std::to_string(++uid), nullptr);
        ASSERT_TRUE(opened) << opened.error();
        const Json& original = (*opened)["message"];
        Json body = {{"id", a.id}, {"to", to}, {"subject", "Re: Termin"}, {"body", "Ja."},
                     {"inReplyTo", original["messageId"]}, {"references", original["references"]}};
        ASSERT_EQ(call("/api/send", body), "ok");
        auto got = smtp_peer::received_by(to);
        ASSERT_EQ(got.size(), uid);
        Json m = mail_store::python_read(got.back().content);
        ASSERT_TRUE(m.is_object());
        EXPECT_EQ(m["inReplyTo"], "<p3@example.org>") << c.in_reply_to;
        EXPECT_EQ(m["references"], c.want) << c.in_reply_to;
    }
}

// Long names, typed and pasted: as recorded at the server every header line stays within 78
// columns (folded between words, between encoded words and before the address), and an
// independent reader gets back what was typed (a blank doubled where it keeps a fold as one).
TEST_F(SendRoutes, LongNamesGoOutFoldedAndReadBackAsTyped) {
    core::Account a = add_account("route-long-names");
    // The account's label is long enough that From must fold.
    const std::string label = "Hans-Jürgen Müller-Lüdenscheidt von und zu Großherzogtum Oldenburg";
    app.vault->store.accounts.back().label = label;
    const std::string to = smtp_peer::unique_rcpt("lang"), cc1 = smtp_peer::unique_rcpt("cc1"),
                      cc2 = smtp_peer::unique_rcpt("cc2");
    const std::string long_name = "Ææ Ørjan Ñúñez-Schäfer, Abteilung für Qualitätssicherung und Prüfung";
    const std::string subject = "Grüße aus Köln – die Unterlagen für die Besprechung am Donnerstag 😀";
    Json body = {{"id", a.id}, {"to", "\"" + long_name + "\" <" + to + ">"},
                 {"cc", "山田太郎 営業部 東京本社 国際事業部 第二課 <" + cc1 + ">, Hans\r\n Müller <" + cc2 + ">"},
                 {"subject", subject}, {"body", "Hallo"}};
    ASSERT_EQ(call("/api/send", body), "ok");
    auto got = smtp_peer::received_by(to);
    ASSERT_EQ(got.size(), 1u);
    const std::string& raw = got[0].content;
    // Within 78 columns: a run of non-ASCII words is encoded words of at most 75 characters.
    (void)header_within_78(raw);
    Json m = mail_store::python_read(raw);
    ASSERT_TRUE(m.is_object());
    EXPECT_EQ(m["defects"], Json::array());
    EXPECT_EQ(m["subject"], subject);
    EXPECT_EQ(m["mailboxes"]["From"], (Json::array({Json::array({label, a.address})})));
    EXPECT_EQ(m["mailboxes"]["To"], (Json::array({Json::array({long_name, to})})));
    EXPECT_EQ(m["mailboxes"]["Cc"],
              // Python keeps the fold between the run's two encoded words as a blank of its own.
              (Json::array({Json::array({"山田太郎 営業部 東京本社  国際事業部 第二課", cc1}), Json::array({"Hans Müller", cc2})})));
}

// Names of 1 to 2,000 characters in several scripts, one mail with each as a Cc name: as recorded
// at the server every encoded word is at most 75 characters and every header line at most 78;
// our reader gets every name back exactly; Python's email package, which keeps the fold between
// two encoded words of a name as a blank, gets it back with blanks added at those folds only (a
// doubled blank where the name had one, the word ends after a blank where it can). The table of
// what each name cost goes to the test's output.
TEST_F(SendRoutes, NamesOfAnyLengthGoOutAsWordsOfAtMost75AndReadBack) {
    core::Account a = add_account("route-name-lengths");
    const std::pair<const char*, std::u32string> scripts[] = {
        {"latin", U"Jürgen Ærø-Müller Ñúñez "},
        {"cjk", U"山田太郎営業部 東京本社 "},
        {"cyrillic", U"Анна Сергеевна Иванова "},
        {"emoji", U"😀🎉 Grüße 🇨🇭 "},
        {"unspaced", U"漢字ä€"},
        {"mixed", U"Anna, Müller (Team) “Süd” "},
    };
    // Encodes each code point to UTF-8 by range; e.g. U+00FC gives 0xC0 | 3 = 0xC3 and 0x80 | 0x3C
    // = 0xBC.
    auto utf8 = [](const std::u32string& s) {
        std::string out;
        for (char32_t c : s) {
            if (c < 0x80) out += static_cast<char>(c);
            else if (c < 0x800) out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
            else if (c < 0x10000)
                out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                        static_cast<char>(0x80 | (c & 0x3F))};
            else
                out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                        static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        return out;
    };
    struct Sent { std::string script; std::size_t chars; std::string name, addr; };
    std::vector<Sent> names;
    std::string cc;
    for (const auto& [script, unit] : scripts) {
        // Six lengths for each of six scripts, 36 names in one Cc header.
        for (std::size_t chars : {1, 20, 40, 75, 200, 2000}) {
            std::u32string n;
            while (n.size() < chars) n += unit;
            // The unit is repeated past the length and cut to exactly chars code points, possibly
            // in the middle of a word.
            n.resize(chars);
            while (!n.empty() && n.back() == U' ') n.pop_back();  // a name's trailing blank is not typed
            // Never empty: a name would otherwise fall back to the unit's first character.
            if (n.empty()) n = unit.substr(0, 1);
            std::string name = utf8(n), quoted;
            // Backslashes and double quotes are escaped for the quoted string.
            for (char c : name) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
            names.push_back({script, chars, name, smtp_peer::unique_rcpt("len")});
            cc += (cc.empty() ? "" : ", ") + ("\"" + quoted + "\" <" + names.back().addr + ">");
        }
    }
    const std::string to = smtp_peer::unique_rcpt("lengths");
    ASSERT_EQ(call("/api/send", {{"id", a.id}, {"to", to}, {"cc", cc}, {"subject", "Namen"}, {"body", "x"}}), "ok");
    auto got = smtp_peer::received_by(to);
    ASSERT_EQ(got.size(), 1u);
    const std::string& raw = got[0].content;
    const std::string head = header_within_78(raw);
    std::size_t words = 0;
    // Every encoded word, from "=?utf-8?b?" to "?=", must be at most 75 characters.
    for (std::size_t at = 0; (at = head.find("=?utf-8?b?", at)) != std::string::npos; ++words) {
        const std::size_t end = head.find("?=", at + 10);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end + 2 - at, 75u) << head.substr(at, end + 2 - at);
        at = end + 2;
    }
    // More words than names shows that some names needed more than one encoded word.
    EXPECT_GT(words, names.size());

    Parsed p(raw);
    ASSERT_NE(p.msg, nullptr);
    const auto ours = core::header_mailboxes(p.msg, "Cc");
    Json py = mail_store::python_read(raw);
    ASSERT_TRUE(py.is_object());
    EXPECT_EQ(py["defects"], Json::array());
    const Json& theirs = py["mailboxes"]["Cc"];
    ASSERT_EQ(ours.size(), names.size());
    ASSERT_EQ(theirs.size(), names.size());
    std::printf("NAMES script chars bytes words longest python_added_blanks python_doubled_blanks\n");
    for (std::size_t k = 0; k < names.size(); ++k) {
        const Sent& n = names[k];
        EXPECT_EQ(ours[k].name, n.name) << n.script << " " << n.chars;
        EXPECT_EQ(ours[k].addr, n.addr);
        EXPECT_EQ(theirs[k][1], n.addr);
        // Python's reading: the name with blanks added, nothing else changed.
        const std::string pn = theirs[k][0].get<std::string>();
        // j walks the name as sent; each character of Python's reading that is not the next
        // expected one must be an added blank, e.g. "a b" read as "a  b" adds one blank, counted
        // as doubled.
        std::size_t j = 0, added = 0, doubled = 0;
        for (std::size_t i = 0; i < pn.size(); ++i) {
            if (j < n.name.size() && pn[i] == n.name[j]) {
                ++j;
                continue;
            }
            EXPECT_EQ(pn[i], ' ') << n.script << " " << n.chars << ": " << pn;
            ++added;
            if ((i > 0 && pn[i - 1] == ' ') || (i + 1 < pn.size() && pn[i + 1] == ' ')) ++doubled;
        }
        // j at the end shows every character of the name came back in order.
        EXPECT_EQ(j, n.name.size()) << n.script << " " << n.chars << ": " << pn;
        // Encodes the name alone to count its encoded words and the longest one for the printed
        // table.
        const std::string phrase = core::smtp::header_phrase(n.name);
        std::size_t name_words = 0, longest = 0;
        for (std::size_t at = 0; (at = phrase.find("=?", at)) != std::string::npos; ++name_words) {
            const std::size_t end = phrase.find("?=", at + 10) + 2;
            longest = std::max(longest, end - at);
            at = end;
        }
        std::printf("NAMES %s %zu %zu %zu %zu %zu %zu\n", n.script.c_str(), n.chars, n.name.size(), name_words, longest,
                    added, doubled);
    }
}

// A thread grown to 100,000 ids: the reply to it, opened from Dovecot and answered through the
// routes as the window does, carries the root, the newest ids and the original's own id last,
// at most 50 of them, and nothing but well-formed ids.
TEST_F(SendRoutes, AReplyToAVeryLongThreadKeepsRootNewestAndTheOriginal) {
    testing_support::DovecotUser user;
    core::Account a = add_account("route-long-thread", "imap", &user);
    // Ids with "=" in the local part, which must come through unchanged.
    auto id = [](int n) { return "<t" + std::to_string(n) + ".x=y@thread.example>"; };
    std::string refs = id(0);
    // 100,000 ids, every third fold with a tab and the rest with a blank.
    for (int n = 1; n < 100'000; ++n) refs += (n % 3 == 0 ? "\r\n\t" : "\r\n ") + id(n);
    refs += "\r\n <a(b@c.example> <\"@\"> <a@b@c>";  // a reader would take "(" for a comment
    const std::string to = smtp_peer::unique_rcpt("long-thread");
    testing_support::dovecot_save(user, "INBOX",
                                  "From: Zoë <" + to + ">\r\nSubject: Faden\r\nMessage-ID: <orig@thread.example>\r\n"
                                  "References: " + refs + "\r\n\r\nText\r\n");
    auto opened = app::router::route_api(app, "GET", "/api/message?id=" + a.id + "&mailbox=INBOX&uid=1", nullptr);
    ASSERT_TRUE(opened) << opened.error();
    const Json& original = (*opened)["message"];
    ASSERT_EQ(original["messageId"], "<orig@thread.example>");
    Json body = {{"id", a.id}, {"to", to}, {"subject", "Re: Faden"}, {"body", "Ja."},
                 {"inReplyTo", original["messageId"]}, {"references", original["references"]}};
    ASSERT_EQ(call("/api/send", body), "ok");

    auto got = smtp_peer::received_by(to);
    ASSERT_EQ(got.size(), 1u);
    Json m = mail_store::python_read(got[0].content);
    ASSERT_TRUE(m.is_object());
    EXPECT_EQ(m["defects"], Json::array());
    EXPECT_EQ(m["inReplyTo"], "<orig@thread.example>");
    std::vector<std::string> want = {id(0)};
    // Root, then ids 99,952 to 99,999 (48 of them), then the original's id: 50 in all, none of the
    // malformed ones.
    for (int n = 100'000 - 48; n < 100'000; ++n) want.push_back(id(n));
    want.push_back("<orig@thread.example>");
    std::vector<std::string> sent;
    std::istringstream words(m["references"].get<std::string>());
    for (std::string w; words >> w;) sent.push_back(w);
    EXPECT_EQ(sent, want);
    // Under 10,000 bytes: the 100,000 ids were not carried over.
    EXPECT_LT(got[0].content.size(), 10'000u);
}

TEST_F(SendRoutes, Pop3SyncWithAndWithoutLeavingMailOnTheServer) {
    // Each mode with its own Dovecot user and two messages saved at the server.
    for (bool leave : {true, false}) {
        auto user = testing_support::add_dovecot_user(leave ? "route-pop-keep" : "route-pop-take");
        core::Account a = user.imap_account();
        a.protocol = "pop3";
        a.pop3 = core::HostPort{"localhost", user.pop3s_port, true};
        a.pop3LeaveOnServer = leave;
        app.vault->store.accounts.push_back(a);
        for (const char* subject : {"eins", "zwei"})
            testing_support::dovecot_save(user, "INBOX",
                                          std::string("From: Seed <seed@example.org>\r\nSubject: ") + subject +
                                              "\r\n\r\nText\r\n");
        Json answer;
        ASSERT_EQ(call("/api/pop3/sync", {{"id", a.id}}, &answer), "ok") << leave;
        // The first sync stores both; the second finds nothing new, even when both are still on
        // the server.
        EXPECT_EQ(answer, (Json{{"new", 2}, {"ok", true}}));
        ASSERT_EQ(call("/api/pop3/sync", {{"id", a.id}}, &answer), "ok");
        EXPECT_EQ(answer, (Json{{"new", 0}, {"ok", true}}));

        // The route stores under the application's directory with the vault key.
        auto heads = core::pop3::load_heads_newest_first(
            app.vault->key, core::pop3::pop3_dir(dir.path(), a.id));
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_EQ(heads[0].subject, "zwei");
        std::string status = testing_support::doveadm(user, "-f flow mailbox status", "messages INBOX");
        // doveadm's message count: 2 kept on the server, or 0 taken.
        EXPECT_EQ(status.substr(status.find('=') + 1, 1), leave ? "2" : "0") << status;
    }
    core::Account imap = add_account("route-pop-imap");
    // Only POP3 accounts can be synced.
    EXPECT_EQ(call("/api/pop3/sync", {{"id", imap.id}}), "Synchronisieren gilt nur für POP3-Konten");
}

TEST_F(SendRoutes, LockedVaultAndUnknownAccount) {
    // An unknown id and a null body both give "Konto unbekannt" on every route.
    for (const char* path : {"/api/send", "/api/draft/save", "/api/pop3/sync"}) {
        EXPECT_EQ(call(path, {{"id", "nope"}, {"to", "zoe@example.org"}}), "Konto unbekannt") << path;
        EXPECT_EQ(call(path, nullptr), "Konto unbekannt") << path;
    }
    // Without a vault every route answers "locked", before the account is looked up.
    app.vault.reset();
    for (const char* path : {"/api/send", "/api/draft/save", "/api/pop3/sync"})
        EXPECT_EQ(call(path, {{"id", "nope"}}), "locked") << path;
}
