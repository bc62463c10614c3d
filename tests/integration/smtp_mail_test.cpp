// Sending end to end with real peers: aiosmtpd receives, Dovecot keeps the sent copy and the
// drafts, GnuPG opens what we sent encrypted, GMime reads what arrived.

#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/imap_folders.h"
#include "core/pgp.h"
#include "core/smtp_client.h"
#include "tests/integration/mail_store.h"
#include "tests/integration/smtp_peer.h"
#include "tests/support/dovecot_users.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using core::smtp::SendRequest;
using testing_support::loopback_net;

// Real servers on a machine busy with the whole suite can be slow: give them the time-out the
// IMAP tests against Dovecot use, not the short one meant for scripted peers.
core::Net peer_net() { return testing_support::loopback_net(testing_support::scaled(std::chrono::seconds(20))); }

// An account whose login works at both servers: a Dovecot user of its own with the password that
// aiosmtpd takes.
core::Account account(const std::string& tag, const std::string& smtp_variant, bool secure) {
    // A fresh Dovecot user is given aiosmtpd's password, so one Account logs in to both servers,
    // and each call yields a new user name, so its folders start empty.
    auto user = testing_support::add_dovecot_user(tag, smtp_peer::env().at("PASS"));
    core::Account a = user.imap_account();
    a.id = tag;
    a.label = "Jörg Müller";
    // Only the SMTP side is pointed at aiosmtpd; the IMAP side stays on Dovecot from imap_account,
    // which is where folder() later reads the Sent copy and drafts.
    a.smtp = {"localhost", smtp_peer::port(smtp_variant), secure};
    return a;
}

using mail_store::folder;

using mail_store::Parsed;

// Builds deterministic bytes for a large binary attachment, so the decoded part can be compared
// byte for byte with what was sent.
core::Bytes pattern(std::size_t n) {
    core::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
    return b;
}

}  // namespace

TEST(SendMailLive, NonAsciiEverywhereWithCcBccAndSentCopy) {
    // Both TLS modes run the same checks, and each pass creates its own account, so the Sent
    // folder read at the end holds only that pass's copy.
    for (auto [variant, secure] : {std::pair{"STARTTLS", false}, std::pair{"IMPLICIT", true}}) {
        core::Account a = account("live", variant, secure);
        a.signature = "-- \nJörg";
        std::string to = smtp_peer::unique_rcpt("to"), cc = smtp_peer::unique_rcpt("cc"),
                    bcc = smtp_peer::unique_rcpt("hidden");
        SendRequest req;
        // The spaces around the To address are part of the input the client must cope with.
        req.to = "  Zoë Beispiel <" + to + ">  ";
        req.cc = {"Ça va <" + cc + ">"};
        req.bcc = {bcc};
        req.subject = "Grüße aus Zürich – 😀";
        // The body has a line that is only ".", which must survive SMTP dot-stuffing and still
        // show up in the parsed content below.
        req.body = "Hallo Zoë,\nanbei die Unterlagen.\n.\nEine Zeile mit Punkt.";
        core::Bytes pdf = pattern(300'000);
        req.attachments.push_back({"Bericht für Jörg.pdf", "application/pdf", pdf});
        // An attachment with an empty content type and a bare LF must still arrive as exactly
        // "a\nb".
        req.attachments.push_back({"notiz.txt", "", {'a', '\n', 'b'}});

        auto r = core::smtp::send_mail(peer_net(), a, req);
        ASSERT_TRUE(r) << variant << ": " << r.error();
        EXPECT_TRUE(r->ok);
        EXPECT_FALSE(r->encrypted);

        auto got = smtp_peer::received_by(to);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].variant, variant);
        EXPECT_EQ(got[0].login, a.auth.user);
        EXPECT_EQ(got[0].mail_from, a.address);
        // The envelope names all three recipients in To, Cc, Bcc order, while the delivered
        // headers checked next must not mention the Bcc address at all.
        EXPECT_EQ(got[0].rcpt_tos, (std::vector<std::string>{to, cc, bcc}));
        // Names, subject and file name are encoded, the bodies too: no 8BITMIME needed.
        EXPECT_TRUE(got[0].mail_options.empty());
        const std::string& wire = got[0].content;
        // The hidden recipient's address must be absent from every byte of the delivered message,
        // not just from the headers.
        EXPECT_EQ(wire.find(bcc), std::string::npos);
        EXPECT_EQ(wire.find("Bcc"), std::string::npos);

        Parsed p(wire);
        ASSERT_NE(p.msg, nullptr);
        EXPECT_EQ(p.subject(), req.subject);
        InternetAddress* from = internet_address_list_get_address(g_mime_message_get_from(p.msg), 0);
        EXPECT_STREQ(internet_address_get_name(from), "Jörg Müller");
        InternetAddress* zoe = internet_address_list_get_address(g_mime_message_get_to(p.msg), 0);
        EXPECT_STREQ(internet_address_get_name(zoe), "Zoë Beispiel");
        EXPECT_EQ(internet_address_list_length(g_mime_message_get_cc(p.msg)), 1);
        // Body lines come back with CRLF endings, the signature follows a blank line, and the lone
        // "." line is intact.
        EXPECT_EQ(p.content(0), "Hallo Zoë,\r\nanbei die Unterlagen.\r\n.\r\nEine Zeile mit Punkt.\r\n\r\n-- \r\nJörg");
        EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(p.part(1))), "Bericht für Jörg.pdf");
        EXPECT_EQ(p.content(1), std::string(pdf.begin(), pdf.end()));
        EXPECT_EQ(p.content(2), "a\nb");

        // The sent copy is the same bytes, Bcc-free too.
        auto sent = folder(a, "Sent");
        ASSERT_EQ(sent.size(), 1u) << variant;
        // The received DATA ends in CRLF, so a stored copy that lacks one gets it added before the
        // comparison.
        EXPECT_EQ(sent[0] + (sent[0].ends_with("\r\n") ? "" : "\r\n"), wire);
    }
}

TEST(SendMailLive, EncryptedTextOpensWithGnuPG) {
    core::Account a = account("pgp", "IMPLICIT", true);
    a.signature = "Jörg";
    // Only the public key goes into the request; the private key is kept so that gpg_decrypt can
    // open the armored text at the end.
    core::Pgp recipient = core::pgp::generate_keypair("Zoë", "zoe@example.org").value();
    std::string to = smtp_peer::unique_rcpt("secret");
    SendRequest req;
    req.to = to;
    req.subject = "Vertraulich";
    req.body = "Geheimer Text mit Ümlauten.";
    req.encrypt = true;
    req.recipientPublicKeyArmored = recipient.publicKeyArmored;
    req.attachments.push_back({"offen.txt", "text/plain", {'o', 'k'}});
    auto r = core::smtp::send_mail(peer_net(), a, req);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->encrypted);

    auto got = smtp_peer::received_by(to);
    ASSERT_EQ(got.size(), 1u);
    Parsed p(got[0].content);
    EXPECT_EQ(p.subject(), "Vertraulich");
    // The attachment travels in the clear as part 1, and part 0 carries the armored ciphertext.
    EXPECT_EQ(p.content(1), "ok");
    std::string armored = p.content(0);
    EXPECT_TRUE(armored.starts_with("-----BEGIN PGP MESSAGE-----")) << armored;
    // The plain text must appear nowhere on the wire.
    EXPECT_EQ(got[0].content.find("Geheimer"), std::string::npos);

    std::string plain = mail_store::gpg_decrypt(recipient.privateKeyArmored, armored);
    // The decrypted text is the body, a blank line and the signature, all with LF endings, unlike
    // the CRLF text of the unencrypted test.
    EXPECT_EQ(plain, "Geheimer Text mit Ümlauten.\n\nJörg");
}

TEST(SendMailLive, Pop3AccountsMakeNoImapConnection) {
    core::Account a = account("pop", "STARTTLS", false);
    a.protocol = "pop3";
    // An IMAP port that only listens: any connection attempt would be waiting in its queue.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname then reads it back into addr, so
    // a.imap points at this socket.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The socket listens but never accepts, so any IMAP connection from send_mail would wait in
    // the backlog and make the socket readable.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    a.imap = {"127.0.0.1", ntohs(addr.sin_port), true};

    SendRequest req;
    req.to = smtp_peer::unique_rcpt("pop");
    req.subject = "POP3";
    req.body = "x";
    auto r = core::smtp::send_mail(peer_net(), a, req);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(smtp_peer::received_by(req.to).size(), 1u);
    pollfd pfd{fd, POLLIN, 0};
    // A zero time-out poll returns 0 only when no connection is pending, which is how the test
    // shows that no Sent copy was attempted over IMAP.
    EXPECT_EQ(::poll(&pfd, 1, 0), 0) << "an IMAP connection was made";
    ::close(fd);
}

TEST(SendMailLive, FailuresLeaveNoSentCopy) {
    struct Case { std::string pass, to_tag, want; };
    // The first case fails the login with a wrong password; the second keeps the working password,
    // and the peer refuses the recipient. Only a prefix is compared because the refused address
    // follows it.
    const Case cases[] = {
        {"falsch", "never", "permanent error (535): 5.7.8 Authentication credentials invalid"},
        {"", "refused", "permanent error (550): 5.1.1 <"},
    };
    for (const auto& c : cases) {
        core::Account a = account("fail", "STARTTLS", false);
        // An empty pass means the account keeps its working password.
        if (!c.pass.empty()) a.auth.pass = c.pass;
        SendRequest req;
        req.to = smtp_peer::unique_rcpt(c.to_tag);
        req.body = "x";
        auto r = core::smtp::send_mail(peer_net(), a, req);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.want)) << r.error();
        EXPECT_TRUE(smtp_peer::received_by(req.to).empty());
        // A failed send must also leave the Sent folder empty.
        EXPECT_TRUE(folder(a, "Sent").empty());
    }
}

TEST(SendMailLive, DraftIsStoredInTheDraftsFolder) {
    core::Account a = account("draft", "STARTTLS", false);
    // The signature is set so the content check below can show that a draft leaves it out.
    a.signature = "nicht im Entwurf";
    SendRequest req;
    req.cc = {"Carl <carl@example.org>"};
    req.subject = "Entwurf ✓";
    req.body = "Noch nicht fertig\n";
    auto draft = core::smtp::build_draft(peer_net(), a, req);
    ASSERT_TRUE(draft) << draft.error();
    // The "drafts" role resolves to the folder named Drafts in this Dovecot setup, and the call
    // returns that name.
    auto where = core::imap::imap_append_to_role(peer_net(), a, "drafts", *draft);
    ASSERT_TRUE(where) << where.error();
    EXPECT_EQ(*where, "Drafts");
    auto stored = folder(a, "Drafts");
    ASSERT_EQ(stored.size(), 1u);
    // The stored message must be exactly the bytes that build_draft produced.
    EXPECT_EQ(stored[0], *draft);
    Parsed p(stored[0]);
    EXPECT_EQ(p.subject(), "Entwurf ✓");
    // A draft without a To may have no To list or an empty one, and both count as zero.
    EXPECT_EQ(g_mime_message_get_to(p.msg) ? internet_address_list_length(g_mime_message_get_to(p.msg)) : 0, 0);
    EXPECT_EQ(p.content(0), "Noch nicht fertig\r\n");
}
