// GnuPG as the real peer: it must take our keys and messages, and we must open its messages.

#include <sys/stat.h>

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/pgp.h"
#include "tests/support/test_env.h"

namespace {

using core::pgp::decrypt_message;
using core::pgp::encrypt_for_recipients;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

std::span<const std::uint8_t> bytes(std::string_view s) {
    // Views the string's own storage as unsigned bytes without copying, so the span is only valid
    // while the argument lives; every caller passes a literal or a string that outlives the call.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One GnuPG home for the whole test process, with our key pair (secret included) and a key
// pair of gpg's own making. The agent of this home is stopped when the suite ends.
class Gpg : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The mode 0700 and the agent config are set
    // before any gpg call, so the agent that gpg starts for this home sees both. Our secret key is
    // imported, then gpg's own key is made and its public half exported.
    static void SetUpTestSuite() {
        // Heap objects because the suite state is static and must outlive each test;
        // TearDownTestSuite frees all three.
        home_ = new TempDir();
        ::chmod(home_->path().c_str(), 0700);
        // A cheap passphrase hash keeps the protected-key case fast; it changes nothing else.
        write_file(file("gpg-agent.conf"), "s2k-count 65536\n");
        // The whole suite depends on key generation succeeding here, since every test reads ours_.
        ours_ = new core::Pgp(core::pgp::generate_keypair("Alice Tavimo", "alice@example.org").value());
        write_file(file("alice-priv.asc"), ours_->privateKeyArmored);
        // An ASSERT inside SetUpTestSuite only returns from setup; the streamed gpg.log shows why
        // gpg refused.
        ASSERT_EQ(gpg("--import " + quoted(file("alice-priv.asc"))), 0) << log();
        // An empty passphrase leaves gustav's secret key unprotected, so later gpg decryptions in
        // batch mode need no pinentry.
        ASSERT_EQ(gpg("--passphrase '' --quick-gen-key 'Gustav Gpg <gustav@example.org>' future-default "
                      "default never"),
                  0)
            << log();
        std::string exported;
        ASSERT_EQ(gpg("--armor --export gustav@example.org", &exported), 0) << log();
        gustav_public_ = new std::string(exported);
    }

    static void TearDownTestSuite() {
        // The agent is stopped while its home still exists, before the directory is deleted.
        run_command("GNUPGHOME=" + quoted(home_->path()) + " gpgconf --kill all");
        delete home_;
        delete ours_;
        delete gustav_public_;
    }

    // Single quotes keep spaces in temp paths intact for the shell; a path containing a quote
    // would break the command.
    static std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
    static std::filesystem::path file(const std::string& name) { return home_->path() / name; }
    // gpg.log collects the standard error of every gpg call in the process, so a failure message
    // shows the whole history, not just the last call.
    static std::string log() { return read_file(file("gpg.log")); }

    // gpg in batch mode on our home; its standard error is kept in gpg.log.
    static int gpg(const std::string& args, std::string* out = nullptr) {
        // `2>>` appends rather than truncates, which is what lets log() hold every earlier call.
        return run_command("GNUPGHOME=" + quoted(home_->path()) + " gpg --batch --no-tty " + args + " 2>>" +
                               quoted(file("gpg.log")),
                           out);
    }

    // The key ids gpg lists for the session key packets of a message, in packet order.
    static std::vector<std::string> session_key_ids(const std::string& listing) {
        std::vector<std::string> ids;
        // Only packets for algorithm 18, the value AcceptsOurKeyPairAsWritten marks as ECDH, are
        // matched; session keys for other algorithms are skipped.
        std::regex re(":pubkey enc packet: version 3, algo 18, keyid ([0-9A-F]{16})");
        for (std::sregex_iterator it(listing.begin(), listing.end(), re), end; it != end; ++it)
            ids.push_back((*it)[1]);
        return ids;
    }

    // The long key id of the first encryption subkey of `who` as gpg sees it (capability "e").
    static std::string subkey_id(const std::string& who) {
        std::string colons;
        // EXPECT rather than ASSERT because this helper returns a value; on failure it falls
        // through and returns an empty id, which then fails the caller's comparison.
        EXPECT_EQ(gpg("--with-colons --list-keys " + who, &colons), 0);
        std::istringstream in(colons);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("sub:")) continue;
            std::vector<std::string> f;
            std::stringstream fields(line);
            for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
            // In gpg's colon format the fifth field is the long key id and the twelfth the
            // capabilities; a short line without a twelfth field is skipped.
            if (f.size() > 11 && f[11].find('e') != std::string::npos) return f.at(4);
        }
        return "";
    }

    static inline TempDir* home_ = nullptr;
    static inline core::Pgp* ours_ = nullptr;
    static inline std::string* gustav_public_ = nullptr;
};

TEST_F(Gpg, AcceptsOurKeyPairAsWritten) {
    std::string colons;
    ASSERT_EQ(gpg("--with-colons --check-signatures alice@example.org", &colons), 0) << log();
    std::vector<std::vector<std::string>> records;
    std::istringstream in(colons);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, ':');) f.push_back(x);
        // Padding every record to 13 fields lets the checks below index r[11] even on short
        // records such as fpr or grp lines.
        f.resize(13);
        records.push_back(f);
    }
    int pub = 0, sub = 0, uid = 0, good_sigs = 0;
    for (const auto& r : records) {
        if (r[0] == "pub") {
            ++pub;
            EXPECT_EQ(r[3], "22");  // EdDSA
            EXPECT_EQ(r[6], "");    // no expiry
            // Lower-case letters are the primary key's own capabilities, upper-case ones those of
            // the key as a whole, so the encryption subkey shows as E.
            EXPECT_EQ(r[11], "scESC");
        } else if (r[0] == "sub") {
            ++sub;
            EXPECT_EQ(r[3], "18");  // ECDH
            EXPECT_EQ(r[6], "");
            EXPECT_EQ(r[11], "e");
        } else if (r[0] == "uid") {
            ++uid;
            EXPECT_EQ(r[9], "Alice Tavimo <alice@example.org>");
        } else if (r[0] == "sig") {
            EXPECT_EQ(r[1], "!") << "signature not good";
            good_sigs += r[1] == "!";
        }
    }
    EXPECT_EQ(pub, 1);
    EXPECT_EQ(sub, 1);
    EXPECT_EQ(uid, 1);
    // Two good signatures: the user id's self-certification and the subkey binding.
    EXPECT_EQ(good_sigs, 2);

    std::string secret;
    ASSERT_EQ(gpg("--with-colons --list-secret-keys alice@example.org", &secret), 0) << log();
    // An ssb record proves the secret part of the subkey was imported too, not just the primary.
    EXPECT_NE(secret.find("\nssb:"), std::string::npos);

    write_file(file("alice-pub.asc"), ours_->publicKeyArmored);
    std::string packets;
    ASSERT_EQ(gpg("--list-packets " + quoted(file("alice-pub.asc")), &packets), 0) << log();
    // Certify plus sign on the primary, the two encryption flags on the subkey, and only the
    // modification-detection feature.
    for (const char* want : {"(key flags: 03)", "(key flags: 0C)", "(features: 01)", "cv25519", "ed25519"})
        EXPECT_NE(packets.find(want), std::string::npos) << want << "\n" << packets;
    for (const char* unwanted : {"pref-sym-algos", "pref-hash-algos", "pref-zip-algos", "pref-aead-algos",
                                 "key expires", "sig expires", "expires 1", "expires 2", "expires 3"})
        EXPECT_EQ(packets.find(unwanted), std::string::npos) << unwanted << "\n" << packets;
}

TEST_F(Gpg, DecryptsWhatWeEncrypt) {
    std::string large(700000, 'x');  // several partial-body chunks
    for (std::size_t i = 0; i < large.size(); i += 71) large[i] = '\n';
    // A CRLF text with non-ASCII letters, an empty text for a zero-length literal, and the large
    // one; each must come back byte for byte.
    const std::string texts[] = {"Grüezi mitenand\r\nZeile zwei\r\n", "", large};
    for (const std::string& text : texts) {
        // The recipient order is ours then gustav's, which the session key packet check below
        // expects in the same order.
        auto msg = encrypt_for_recipients(bytes(text), {ours_->publicKeyArmored, *gustav_public_});
        ASSERT_TRUE(msg.has_value()) << msg.error();
        write_file(file("to-gpg.asc"), *msg);
        std::string plain;
        ASSERT_EQ(gpg("--verbose --decrypt " + quoted(file("to-gpg.asc")), &plain), 0) << log();
        EXPECT_EQ(plain, text);
    }
    std::string listing;
    // The listing is of the last message written, the large one.
    ASSERT_EQ(gpg("--list-packets " + quoted(file("to-gpg.asc")), &listing), 0) << log();
    EXPECT_EQ(session_key_ids(listing),
              (std::vector<std::string>{subkey_id("alice@example.org"), subkey_id("gustav@example.org")}))
        << listing;
    EXPECT_NE(listing.find("mdc_method: 2"), std::string::npos) << listing;
    EXPECT_NE(listing.find(":compressed packet: algo=2"), std::string::npos) << listing;
    // A binary literal packet with time 0 and an empty name carries no timestamp and no file name.
    EXPECT_NE(listing.find("mode b (62), created 0, name=\"\""), std::string::npos) << listing;
    EXPECT_EQ(listing.find(":signature packet:"), std::string::npos) << listing;
    // With --verbose, gpg names the cipher it used in gpg.log.
    EXPECT_NE(log().find("AES256"), std::string::npos) << log();
}

TEST_F(Gpg, WeDecryptWhatGpgEncrypts) {
    struct Case {
        std::string name, options, before, after;
    };
    const Case cases[] = {
        {"plain", "", "", ""},
        {"signed by a stranger", "--sign --local-user gustav@example.org", "", ""},
        {"signed by ourselves", "--sign --local-user alice@example.org", "", ""},
        {"greeting and signature around", "--sign --local-user gustav@example.org",
         "Hallo Alice,\r\nhier die Nachricht.\r\n-----\r\n", "\r\n-- \r\nGustav\r\n"},
        {"uncompressed", "--compress-algo none", "Text\n", "\nmehr Text\n"},
        {"armor header lines", "--comment 'Tavimo interop' --emit-version", "", ""},
        {"zip", "--compress-algo zip", "", ""},
        {"bzip2", "--compress-algo bzip2", "", ""},
        {"also for gustav", "--recipient gustav@example.org", "", ""},
    };
    const std::string text = "Liebe Alice,\nÄpfel und Birnen — 1 € das Kilo.\n";
    write_file(file("plain.txt"), text);
    for (const auto& c : cases) {
        std::string msg;
        ASSERT_EQ(gpg("--armor --trust-model always --recipient alice@example.org " + c.options +
                          " --encrypt --output - " + quoted(file("plain.txt")),
                      &msg),
                  0)
            << c.name << "\n"
            << log();
        auto got = decrypt_message(c.before + msg + c.after, ours_->privateKeyArmored);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
        EXPECT_EQ(*got, text) << c.name;
    }

    std::string foreign;
    ASSERT_EQ(gpg("--armor --trust-model always --recipient gustav@example.org --encrypt --output - " +
                      quoted(file("plain.txt")),
                  &foreign),
              0);
    // A message only for gustav has no session key packet our key can open, and the exact error
    // text is compared.
    EXPECT_EQ(decrypt_message(foreign, ours_->privateKeyArmored), core::fail("No suitable key"));
}

TEST_F(Gpg, ProtectedSecretKeyIsRefusedWithRnpsText) {
    // Loopback pinentry lets gpg take the passphrase from the command line in batch mode. The
    // cheap s2k-count from gpg-agent.conf keeps this fast.
    const std::string pw = "--pinentry-mode loopback --passphrase geheim ";
    ASSERT_EQ(gpg(pw + "--quick-gen-key 'Petra Protected <petra@example.org>' future-default default never"),
              0)
        << log();
    std::string secret, pub;
    ASSERT_EQ(gpg(pw + "--armor --export-secret-keys petra@example.org", &secret), 0) << log();
    ASSERT_EQ(gpg("--armor --export petra@example.org", &pub), 0) << log();
    // Encrypting needs only the public key, so protection of the secret half plays no part here.
    auto msg = encrypt_for_recipients(bytes("nur für Petra"), {pub});
    ASSERT_TRUE(msg.has_value()) << msg.error();
    // No passphrase is supplied to decrypt_message, so the protected secret key must be refused
    // with that text.
    EXPECT_EQ(decrypt_message(*msg, secret), core::fail("Bad password"));
}

TEST_F(Gpg, WeEncryptToKeysGpgMade) {
    const std::string text = "für Gustav";
    // Free text before the armor checks that the recipient key is found inside surrounding text.
    auto msg = encrypt_for_recipients(bytes(text), {"Gustavs Schlüssel:\n" + *gustav_public_});
    ASSERT_TRUE(msg.has_value()) << msg.error();
    write_file(file("to-gustav.asc"), *msg);
    std::string plain;
    ASSERT_EQ(gpg("--decrypt " + quoted(file("to-gustav.asc")), &plain), 0) << log();
    EXPECT_EQ(plain, text);
}

// Keys as gpg users commonly hold them: a certification key with separate signing and encryption
// subkeys. The message goes to the encryption subkey and gpg opens it; a key without any key that
// can encrypt is refused. What RNP's parsers say on stderr on the way carries neither the text nor
// our secret key.
TEST_F(Gpg, EncryptsToTheSubkeyThatCanEncrypt) {
    struct Case { std::string uid; std::vector<std::string> subkeys; std::string want; };
    const Case cases[] = {
        {"Clara <clara@example.org>", {"ed25519 sign", "cv25519 encr"}, "ok"},
        {"Rolf <rolf@example.org>", {"rsa2048 sign", "rsa2048 encr", "cv25519 encr"}, "ok"},
        {"Sigrid <sigrid@example.org>", {"ed25519 sign"}, "Empfängerschlüssel hat keinen Verschlüsselungs-Subkey"},
    };
    for (const auto& c : cases) {
        const std::string email = c.uid.substr(c.uid.find('<') + 1, c.uid.find('>') - c.uid.find('<') - 1);
        // A primary key that can only certify leaves all signing and encryption to the subkeys
        // added below.
        ASSERT_EQ(gpg("--passphrase '' --quick-gen-key " + quoted(c.uid) + " ed25519 cert never"), 0) << log();
        std::string colons;
        ASSERT_EQ(gpg("--with-colons --list-keys " + email, &colons), 0);
        std::smatch fpr;
        // pub precedes its subkeys in the listing, so the first fpr line is the primary's
        // fingerprint; `fpr:+` skips the empty fields in between.
        ASSERT_TRUE(std::regex_search(colons, fpr, std::regex("\nfpr:+([0-9A-F]{40}):"))) << colons;
        for (const auto& sub : c.subkeys)
            ASSERT_EQ(gpg("--passphrase '' --quick-add-key " + fpr[1].str() + " " + sub + " never"), 0) << log();
        std::string exported;
        ASSERT_EQ(gpg("--armor --export " + email, &exported), 0) << log();

        // Both the encryption and the decryption attempt run while stderr is captured.
        testing::internal::CaptureStderr();
        auto msg = encrypt_for_recipients(bytes("an " + email), {exported});
        // When encryption is refused, a minimal bogus message still drives the parser under
        // capture. Either way decryption must fail, since nothing here is addressed to our key.
        auto garbage = core::pgp::decrypt_message(msg ? *msg : std::string("-----BEGIN PGP MESSAGE-----\n\nAAAA\n"),
                                                  ours_->privateKeyArmored);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("an " + email), std::string::npos) << said;
        std::istringstream secret(ours_->privateKeyArmored);
        for (std::string line; std::getline(secret, line);) {
            // The armor may use CRLF line ends; the CR is dropped so the line can match the
            // captured text.
            if (line.ends_with('\r')) line.pop_back();
            // Only lines over 40 characters are searched, so short header or checksum lines cannot
            // match by chance.
            if (line.size() > 40) EXPECT_EQ(said.find(line), std::string::npos) << said;
        }
        EXPECT_FALSE(garbage) << "not for our key";
        if (c.want != "ok") {
            ASSERT_FALSE(msg) << c.uid;
            EXPECT_EQ(msg.error(), c.want);
            continue;
        }
        ASSERT_TRUE(msg) << c.uid << ": " << msg.error();
        write_file(file("to-sub.asc"), *msg);
        std::string plain, listing;
        ASSERT_EQ(gpg("--decrypt " + quoted(file("to-sub.asc")), &plain), 0) << log();
        EXPECT_EQ(plain, "an " + email);
        ASSERT_EQ(gpg("--list-packets " + quoted(file("to-sub.asc")), &listing), 0) << log();
        std::smatch used;
        ASSERT_TRUE(std::regex_search(listing, used, std::regex(":pubkey enc packet: version 3, algo \\d+, keyid ([0-9A-F]{16})")))
            << listing;
        // subkey_id returns the first encryption-capable subkey gpg lists; for Rolf, whose RSA
        // encryption subkey was added before the cv25519 one, that is the RSA subkey.
        EXPECT_EQ(used[1].str(), subkey_id(email)) << c.uid;
    }
}

}  // namespace
