#include "core/pgp.h"

#include <glib.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/pgp_keygen.h"
#include "core/pgp_rnp.h"
#include "tests/support/test_env.h"

namespace {

using core::pgp::contains_pgp_message;
using core::pgp::decrypt_message;
using core::pgp::encrypt_for_recipients;
using core::pgp::generate_keypair;
using nlohmann::json;
namespace rnp = core::pgp::rnp;

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string fixture(const std::string& name) {
    return testing_support::read_file(std::filesystem::path(TAVIMO_SOURCE_DIR) / "tests/data/pgp" / name);
}

// RNP's packet listing of armored or binary OpenPGP data.
json packets(std::string_view data) {
    rnp::Input in = rnp::input_from(data).value();
    char* raw = nullptr;
    EXPECT_EQ(rnp_dump_packets_to_json(in.get(), 0, &raw), RNP_SUCCESS);
    rnp::Buffer text(raw);
    return json::parse(text ? text.get() : "null");
}

std::vector<int> tags(const json& list) {
    std::vector<int> out;
    for (const auto& p : list) out.push_back(p["header"]["tag"].get<int>());
    return out;
}

std::string dearmor(std::string_view armored) {
    rnp::Input in = rnp::input_from(armored).value();
    rnp::Sink sink;
    rnp::Output out = rnp::output_to(sink).value();
    EXPECT_EQ(rnp_dearmor(in.get(), out.get()), RNP_SUCCESS);
    out.reset();
    return sink.text;
}

std::string key_id(const json& key_packet) {
    return key_packet["keyid"].get<std::string>();
}

// One generated pair shared by the tests that only read it.
const core::Pgp& alice() {
    static const core::Pgp kp = generate_keypair("Alice", "alice@example.org").value();
    return kp;
}

std::string encrypt_text(std::string_view text, const std::vector<std::string>& keys) {
    return encrypt_for_recipients(bytes(text), keys).value();
}

TEST(PgpKeygen, UserIdFromNameAndAddress) {
    struct Case {
        std::string name, email, want;
    };
    const Case cases[] = {
        {"Support", "support@example.org", "Support <support@example.org>"},
        {"", "a@example.org", "<a@example.org>"},
        {"   ", "a@example.org", "<a@example.org>"},
        {"\t\xC2\xA0\xE3\x80\x80", "a@example.org", "<a@example.org>"},  // tab, NBSP, ideographic space
        {" Anna Muster ", "anna@example.org", " Anna Muster  <anna@example.org>"},
        {"Jörg Müller", "jm@beispiel.de", "Jörg Müller <jm@beispiel.de>"},
        {"x", "", "x <>"},
    };
    for (const auto& c : cases) {
        core::Pgp kp = generate_keypair(c.name, c.email).value();
        json list = packets(kp.publicKeyArmored);
        ASSERT_EQ(tags(list), (std::vector<int>{6, 13, 2, 14, 2})) << c.name;
        EXPECT_EQ(list[1]["userid"], c.want) << "name [" << c.name << "]";
    }
}

TEST(PgpKeygen, PacketsAreExactlyThePrimarySubkeyAndTheirSelfSignatures) {
    const std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
    core::Pgp kp = generate_keypair("Support", "support@example.org").value();
    const std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));

    for (bool secret : {false, true}) {
        json list = packets(secret ? kp.privateKeyArmored : kp.publicKeyArmored);
        const std::vector<int> want_tags =
            secret ? std::vector<int>{5, 13, 2, 7, 2} : std::vector<int>{6, 13, 2, 14, 2};
        ASSERT_EQ(tags(list), want_tags);
        const json &primary = list[0], &cert = list[2], &sub = list[3], &binding = list[4];
        EXPECT_EQ(primary["version"], 4);
        EXPECT_EQ(primary["algorithm"], 22);
        EXPECT_EQ(primary["material"]["curve"], "Ed25519");
        EXPECT_EQ(sub["version"], 4);
        EXPECT_EQ(sub["algorithm"], 18);
        EXPECT_EQ(sub["material"]["curve"], "Curve25519");
        for (const json* k : {&primary, &sub}) {
            EXPECT_GE((*k)["creation time"].get<std::uint32_t>(), before);
            EXPECT_LE((*k)["creation time"].get<std::uint32_t>(), after);
        }
        EXPECT_EQ(cert["type"], 0x13);
        EXPECT_EQ(binding["type"], 0x18);
        for (const json* sig : {&cert, &binding}) {
            EXPECT_EQ((*sig)["version"], 4);
            EXPECT_EQ((*sig)["algorithm"], 22);
            std::map<int, json> subs;
            for (const auto& s : (*sig)["subpackets"]) {
                EXPECT_TRUE(subs.emplace(s["type"].get<int>(), s).second) << "subpacket twice";
            }
            // Only creation time, issuer (id and fingerprint), key flags and features: no
            // expiry (3, 9), no preferences (11, 21, 22, 34).
            std::vector<int> kinds;
            for (const auto& [type, _] : subs) kinds.push_back(type);
            const bool is_cert = sig == &cert;
            const std::vector<int> want_kinds =
                is_cert ? std::vector<int>{2, 16, 27, 30, 33} : std::vector<int>{2, 16, 27, 33};
            EXPECT_EQ(kinds, want_kinds);
            EXPECT_EQ(subs[27]["flags"], is_cert ? 0x03 : 0x0C);
            EXPECT_EQ(subs[16]["issuer keyid"], key_id(primary));
            if (is_cert) {
                EXPECT_EQ(subs[30]["mdc"], true);
                EXPECT_EQ(subs[30]["aead"], false);
                EXPECT_EQ(subs[30]["v5 keys"], false);
            }
        }
    }
    // The raw features octet: exactly 0x01.
    std::string raw = dearmor(kp.publicKeyArmored);
    EXPECT_NE(raw.find(std::string("\x02\x1E\x01", 3)), std::string::npos);

    EXPECT_TRUE(kp.publicKeyArmored.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n"));
    EXPECT_TRUE(kp.privateKeyArmored.starts_with("-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n"));
    EXPECT_TRUE(kp.publicKeyArmored.ends_with("-----END PGP PUBLIC KEY BLOCK-----\n"));
    EXPECT_TRUE(kp.privateKeyArmored.ends_with("-----END PGP PRIVATE KEY BLOCK-----\n"));
}

TEST(PgpKeygen, RnpValidatesTheKeyAndItsSecretNeedsNoPassphrase) {
    core::Pgp kp = generate_keypair("Support", "support@example.org").value();
    rnp::Ffi ffi = rnp::open_context().value();
    rnp::Input in = rnp::input_from(kp.privateKeyArmored).value();
    ASSERT_EQ(
        rnp_import_keys(ffi.get(), in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS, nullptr),
        RNP_SUCCESS);
    rnp_key_handle_t raw = nullptr;
    ASSERT_EQ(rnp_locate_key(ffi.get(), "userid", "Support <support@example.org>", &raw), RNP_SUCCESS);
    rnp::Key primary(raw);
    ASSERT_TRUE(primary);
    rnp_key_handle_t raw_sub = nullptr;
    ASSERT_EQ(rnp_key_get_subkey_at(primary.get(), 0, &raw_sub), RNP_SUCCESS);
    rnp::Key sub(raw_sub);
    for (rnp_key_handle_t k : {primary.get(), sub.get()}) {
        bool valid = false, secret = false, is_protected = true;
        uint32_t expiry = 1;
        EXPECT_EQ(rnp_key_is_valid(k, &valid), RNP_SUCCESS);
        EXPECT_TRUE(valid);
        EXPECT_EQ(rnp_key_have_secret(k, &secret), RNP_SUCCESS);
        EXPECT_TRUE(secret);
        EXPECT_EQ(rnp_key_is_protected(k, &is_protected), RNP_SUCCESS);
        EXPECT_FALSE(is_protected);
        EXPECT_EQ(rnp_key_get_expiration(k, &expiry), RNP_SUCCESS);
        EXPECT_EQ(expiry, 0u);
    }
    bool can = false;
    EXPECT_EQ(rnp_key_allows_usage(sub.get(), "encrypt", &can), RNP_SUCCESS);
    EXPECT_TRUE(can);
    EXPECT_EQ(rnp_key_allows_usage(sub.get(), "sign", &can), RNP_SUCCESS);
    EXPECT_FALSE(can);
    EXPECT_EQ(rnp_key_allows_usage(primary.get(), "sign", &can), RNP_SUCCESS);
    EXPECT_TRUE(can);
}

TEST(PgpArmor, Crc24AndChecksumLine) {
    EXPECT_EQ(core::pgp::crc24(bytes("123456789")), 0x21CF02u);
    EXPECT_EQ(core::pgp::crc24({}), 0xB704CEu);
    const std::string armored = core::pgp::armor("PGP MESSAGE", bytes("123456789"));
    EXPECT_EQ(armored, "-----BEGIN PGP MESSAGE-----\n\nMTIzNDU2Nzg5\n=Ic8C\n-----END PGP MESSAGE-----\n");
}

TEST(PgpEncrypt, MessageLayoutForTwoRecipientsInKeyOrder) {
    core::Pgp bob = generate_keypair("Bob", "bob@example.org").value();
    const std::string msg = encrypt_text("Hallo", {bob.publicKeyArmored, alice().publicKeyArmored});
    EXPECT_TRUE(msg.starts_with("-----BEGIN PGP MESSAGE-----\r\n\r\n")) << msg;
    EXPECT_NE(msg.find("\r\n="), std::string::npos) << "CRC-24 line";

    json list = packets(msg);
    ASSERT_EQ(tags(list), (std::vector<int>{1, 1, 18}));
    EXPECT_EQ(list[0]["version"], 3);
    EXPECT_EQ(list[1]["version"], 3);
    EXPECT_EQ(key_id(list[0]), key_id(packets(bob.publicKeyArmored)[3]));
    EXPECT_EQ(key_id(list[1]), key_id(packets(alice().publicKeyArmored)[3]));

    EXPECT_EQ(decrypt_message(msg, bob.privateKeyArmored), "Hallo");
    EXPECT_EQ(decrypt_message(msg, alice().privateKeyArmored), "Hallo");
}

// The session key goes to the first key that can encrypt: past a signing subkey, or to a
// primary key that is the only one able to.
TEST(PgpEncrypt, TheFirstKeyThatCanEncryptIsTheRecipient) {
    struct Case { const char* file; std::size_t key_packet; };
    const Case cases[] = {
        {"signing-subkey-first.asc", 5},  // primary, uid, sig, signing subkey, sig, encryption subkey
        {"primary-only.asc", 0},
    };
    for (const auto& c : cases) {
        const std::string key = fixture(c.file);
        auto got = encrypt_for_recipients(bytes("x"), {key});
        ASSERT_TRUE(got) << c.file << ": " << got.error();
        json msg = packets(*got);
        json keys = packets(key);
        ASSERT_GT(keys.size(), c.key_packet) << c.file;
        EXPECT_EQ(msg[0]["header"]["tag"], 1) << c.file;
        EXPECT_EQ(key_id(msg[0]), key_id(keys[c.key_packet])) << c.file << "\n" << keys.dump(1);
    }
}

TEST(PgpEncrypt, RefusedRecipientKeys) {
    const std::string truncated = alice().publicKeyArmored.substr(0, alice().publicKeyArmored.size() / 2);
    struct Case {
        std::string name;
        std::vector<std::string> keys;
        std::string want;
    };
    const Case cases[] = {
        {"no keys", {}, "Kein Empfänger-Schlüssel angegeben"},
        {"private key block",
         {alice().privateKeyArmored},
         "Bad format: expected -----BEGIN PGP PUBLIC KEY BLOCK-----, found -----BEGIN PGP PRIVATE KEY "
         "BLOCK-----"},
        {"no armor",
         {"just some words"},
         "Bad format: no ASCII armor found, expected -----BEGIN PGP PUBLIC KEY BLOCK-----"},
        {"separator before the armor",
         {"-----\n" + alice().publicKeyArmored},
         "Bad format: expected -----BEGIN PGP PUBLIC KEY BLOCK-----, found -----"},
        {"second key broken", {alice().publicKeyArmored, truncated}, ""},
        {"garbage inside the armor",
         {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nAAAA\n-----END PGP PUBLIC KEY BLOCK-----\n"},
         ""},
    };
    for (const auto& c : cases) {
        auto got = encrypt_for_recipients(bytes("secret"), c.keys);
        ASSERT_FALSE(got.has_value()) << c.name;
        if (!c.want.empty())
            EXPECT_EQ(got.error(), c.want) << c.name;
        else
            EXPECT_FALSE(got.error().empty()) << c.name;
    }
}

TEST(PgpEncrypt, KeyTextBeforeTheArmorIsSkippedAndSha1CertifiedKeysAreUsable) {
    const std::string greeting(3000, 'g');  // far beyond what RNP itself looks through
    const std::string msg =
        encrypt_text("hi", {greeting + "\n" + alice().publicKeyArmored + "\ntrailing text"});
    EXPECT_EQ(decrypt_message(msg, alice().privateKeyArmored), "hi");

    std::string crlf;
    for (char c : alice().publicKeyArmored) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(decrypt_message(encrypt_text("crlf", {crlf}), alice().privateKeyArmored), "crlf");

    auto old = encrypt_for_recipients(bytes("hi"), {fixture("sha1-certified.asc")});
    ASSERT_TRUE(old.has_value()) << old.error();
    EXPECT_EQ(tags(packets(*old)), (std::vector<int>{1, 18}));
}

TEST(PgpDecrypt, ArmorIsFoundInsideAMailBody) {
    const std::string msg = encrypt_text("Grüezi\nzweite Zeile", {alice().publicKeyArmored});
    std::string crlf_to_lf = msg;
    for (std::size_t at; (at = crlf_to_lf.find("\r\n")) != std::string::npos;) crlf_to_lf.erase(at, 1);
    const std::string cases[] = {
        msg,
        "Hallo Alice,\r\nanbei die Nachricht:\r\n\r\n" + msg + "\r\nGruss\r\n",
        "-----Original Message-----\n> quoted\n" + msg,
        std::string(5000, 'x') + "\n" + msg + std::string(5000, 'y'),
        crlf_to_lf,
        msg + "\n" + encrypt_text("second message", {alice().publicKeyArmored}),
    };
    for (const auto& body : cases) {
        auto got = decrypt_message(body, alice().privateKeyArmored);
        ASSERT_TRUE(got.has_value()) << got.error() << "\n" << body.substr(0, 80);
        EXPECT_EQ(*got, "Grüezi\nzweite Zeile");
    }
}

TEST(PgpDecrypt, EmptyAndBinaryPlaintexts) {
    EXPECT_EQ(decrypt_message(encrypt_text("", {alice().publicKeyArmored}), alice().privateKeyArmored), "");
    std::string big(600000, 'a');  // beyond one partial-body chunk
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
    EXPECT_EQ(decrypt_message(encrypt_text(big, {alice().publicKeyArmored}), alice().privateKeyArmored), big);
}

TEST(PgpDecrypt, NonUtf8PlaintextIsTheDecodersError) {
    struct Case {
        std::string plain, want;
    };
    const Case cases[] = {
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ok \xC3\x28", "invalid utf-8 sequence of 1 bytes from index 3"},
        {"ab\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 2"},
        {"\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
        {"end \xE2\x82", "incomplete utf-8 byte sequence from index 4"},
    };
    for (const auto& c : cases) {
        const std::string msg = encrypt_text(c.plain, {alice().publicKeyArmored});
        EXPECT_EQ(decrypt_message(msg, alice().privateKeyArmored), core::fail(c.want));
    }
    EXPECT_EQ(decrypt_message(encrypt_text("\xF0\x9F\x98\x80 \xE2\x82\xAC", {alice().publicKeyArmored}),
                              alice().privateKeyArmored),
              "\xF0\x9F\x98\x80 \xE2\x82\xAC");
}

TEST(PgpDecrypt, BadInputGivesAnErrorAndNoPlaintext) {
    core::Pgp other = generate_keypair("Other", "other@example.org").value();
    const std::string msg = encrypt_text("top secret", {alice().publicKeyArmored});
    const std::string raw = dearmor(msg);
    std::string tampered = raw;
    tampered[tampered.size() - 5] ^= 0x01;  // inside the integrity-protected data
    // A literal data packet (tag 11, "b", no name, date 0) that was never encrypted.
    const std::string literal_only(
        "\xCB\x0B"
        "b\x00\x00\x00\x00\x00hello",
        13);
    const std::string plain = core::pgp::armor("PGP MESSAGE", bytes(literal_only));

    struct Case {
        std::string name, message, key, want;
    };
    const Case cases[] = {
        {"garbage", "lorem ipsum", alice().privateKeyArmored,
         "Bad format: no ASCII armor found, expected -----BEGIN PGP MESSAGE-----"},
        {"truncated armor", msg.substr(0, msg.size() / 2), alice().privateKeyArmored, ""},
        {"armor of nonsense", "-----BEGIN PGP MESSAGE-----\n\nbm9uc2Vuc2U=\n-----END PGP MESSAGE-----\n",
         alice().privateKeyArmored, ""},
        {"tampered ciphertext", core::pgp::armor("PGP MESSAGE", bytes(tampered)), alice().privateKeyArmored,
         ""},
        {"not encrypted", plain, alice().privateKeyArmored, "Bad format: the message is not encrypted"},
        {"message for another key", msg, other.privateKeyArmored, "No suitable key"},
        {"public key as private key", msg, alice().publicKeyArmored,
         "Bad format: expected -----BEGIN PGP PRIVATE KEY BLOCK-----, found -----BEGIN PGP PUBLIC KEY "
         "BLOCK-----"},
        {"empty key", msg, "",
         "Bad format: no ASCII armor found, expected -----BEGIN PGP PRIVATE KEY BLOCK-----"},
        {"broken private key", msg,
         alice().privateKeyArmored.substr(0, 60) + "\n-----END PGP PRIVATE KEY BLOCK-----\n", ""},
    };
    for (const auto& c : cases) {
        auto got = decrypt_message(c.message, c.key);
        ASSERT_FALSE(got.has_value()) << c.name << " gave: " << *got;
        if (!c.want.empty())
            EXPECT_EQ(got.error(), c.want) << c.name;
        else
            EXPECT_FALSE(got.error().empty()) << c.name;
        EXPECT_EQ(got.error().find("top secret"), std::string::npos) << c.name;
    }
}

TEST(PgpDecrypt, DamagedPacketsNeverCrashNorGiveOtherText) {
    const std::string text = "unversehrt";
    const std::string raw = dearmor(encrypt_text(text, {alice().publicKeyArmored}));
    const std::string key = dearmor(alice().privateKeyArmored);
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string m = raw, k = key;
        std::string& victim = round % 3 == 0 ? k : m;
        const std::size_t at = rng() % victim.size();
        if (round % 5 == 4)
            victim.resize(at);  // cut short
        else
            victim[at] = static_cast<char>(victim[at] ^ (1u << (rng() % 8)));
        auto got = decrypt_message(core::pgp::armor("PGP MESSAGE", bytes(m)),
                                   core::pgp::armor("PGP PRIVATE KEY BLOCK", bytes(k)));
        if (got) {
            EXPECT_EQ(*got, text) << "round " << round;
        }
        auto sent = encrypt_for_recipients(bytes(text), {core::pgp::armor("PGP PUBLIC KEY BLOCK", bytes(k))});
        if (!sent) {
            EXPECT_FALSE(sent.error().empty());
        }
    }
}

TEST(PgpContains, LooksOnlyForTheSeventeenBytes) {
    struct Case {
        std::string text;
        bool want;
    };
    const Case cases[] = {
        {"-----BEGIN PGP MESSAGE-----\n...", true},
        {"Hallo\nsiehe: -----BEGIN PGP MESSAGE----- mitten in der Zeile", true},
        {"BEGIN PGP MESSAGE", true},
        {"begin pgp message", false},
        {"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256", false},
        {"BEGIN PGP MESSAG", false},
        {"", false},
        {std::string("x\0BEGIN PGP MESSAGE", 19), true},
    };
    for (const auto& c : cases) EXPECT_EQ(contains_pgp_message(c.text), c.want) << c.text;
}

TEST(Pgp, ConcurrentCallsShareNothing) {
    std::vector<std::thread> threads;
    std::vector<int> ok(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &ok] {
            for (int i = 0; i < 4; ++i) {
                auto kp = generate_keypair("T" + std::to_string(t), "t@example.org");
                if (!kp) return;
                const std::string text = "thread " + std::to_string(t) + " round " + std::to_string(i);
                auto msg =
                    encrypt_for_recipients(bytes(text), {kp->publicKeyArmored, alice().publicKeyArmored});
                if (!msg) return;
                if (decrypt_message(*msg, kp->privateKeyArmored) != text) return;
                if (decrypt_message(*msg, alice().privateKeyArmored) != text) return;
                ++ok[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, std::vector<int>(6, 4));
}

// RNP's own lines may go to stderr, but an OpenPGP call must take that stream from no one: after
// key generation, encryption and a failed decryption, every other writer on the calling thread
// and on another still reaches descriptor 2. The writes run in a child process of their own,
// whose stderr the parent reads.
TEST(PgpDiagnostics, EveryOtherWriterStillReachesDescriptorTwo) {
    struct Writer {
        const char* line;
        bool other_thread;
        void (*write)(const char* line);
    };
    static const Writer writers[] = {
        {"g_warning on the OpenPGP thread", false, [](const char* l) { g_warning("%s", l); }},
        {"g_critical on the OpenPGP thread", false, [](const char* l) { g_critical("%s", l); }},
        {"g_message on the OpenPGP thread", false, [](const char* l) { g_message("%s", l); }},
        {"g_printerr on the OpenPGP thread", false, [](const char* l) { g_printerr("%s\n", l); }},
        {"g_warning on another thread", true, [](const char* l) { g_warning("%s", l); }},
        {"fprintf on the OpenPGP thread", false, [](const char* l) { std::fprintf(stderr, "%s\n", l); }},
        {"fputs on another thread", true, [](const char* l) { std::fputs((std::string(l) + "\n").c_str(), stderr); }},
        {"std::cerr on the OpenPGP thread", false, [](const char* l) { std::cerr << l << std::endl; }},
        {"std::clog on another thread", true, [](const char* l) { std::clog << l << std::endl; }},
    };
    auto child = [] {
        auto kp = generate_keypair("Diagnose", "diagnose@example.org");
        if (!kp) std::_Exit(2);
        auto msg = encrypt_for_recipients(bytes("Text"), {kp->publicKeyArmored});
        if (!msg) std::_Exit(3);
        if (decrypt_message(*msg, alice().privateKeyArmored)) std::_Exit(4);
        for (const Writer& w : writers) {
            if (w.other_thread)
                std::thread([&w] { w.write(w.line); }).join();
            else
                w.write(w.line);
        }
        std::fprintf(stderr, "fileno(stderr) = %d\n", fileno(stderr));
        std::_Exit(0);
    };
    std::vector<testing::Matcher<const std::string&>> lines = {testing::HasSubstr("fileno(stderr) = 2\n")};
    for (const Writer& w : writers) lines.push_back(testing::HasSubstr(std::string(w.line) + "\n"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), testing::AllOfArray(lines));
}

}  // namespace
