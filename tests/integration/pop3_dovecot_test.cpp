// The POP3 client and its sync against a real Dovecot over implicit TLS on loopback.

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/pop3.h"
#include "core/pop3_store.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace core::pop3;
using testing_support::read_env_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::testenv;

// One Dovecot user of its own per test, so each test starts from an empty mailbox.
class DovecotUser {
public:
    explicit DovecotUser(const std::string& name)
        : env_(read_env_file(testenv() / "dovecot" / "env")),
          user_(name + "-" + std::to_string(::getpid()) + "@example.org") {
        std::string line = user_ + ":{PLAIN}" + pass_ + "::::::\n";
        FILE* f = std::fopen((testenv() / "dovecot" / "users").c_str(), "a");
        std::fputs(line.c_str(), f);
        std::fclose(f);
        // Dovecot re-reads the users file on change; wait until it knows the new user.
        for (int i = 0; i < 100; ++i) {
            if (run_command(doveadm("auth test " + user_ + " '" + pass_ + "'") + " >/dev/null 2>&1") == 0) break;
            usleep(100'000);
        }
    }

    core::Account account(bool leave_on_server) const {
        core::Account a;
        a.id = "dovecot-acc";
        a.protocol = "pop3";
        a.pop3 = core::HostPort{"localhost", static_cast<std::uint16_t>(std::stoi(env_.at("POP3S_PORT"))), true};
        a.auth = {user_, pass_};
        a.pop3LeaveOnServer = leave_on_server;
        return a;
    }

    void seed(const std::string& raw) const {
        TempDir tmp;
        testing_support::write_file(tmp / "m.eml", raw);
        ASSERT_EQ(run_command("doveadm -c " + env_.at("CONF") + " save -u " + user_ + " -m INBOX < " +
                              (tmp / "m.eml").string()),
                  0);
    }

    int on_server() const {
        std::string out;
        run_command("doveadm -c " + env_.at("CONF") + " -f flow mailbox status -u " + user_ + " messages INBOX", &out);
        auto eq = out.find('=');
        return eq == std::string::npos ? -1 : std::stoi(out.substr(eq + 1));
    }

private:
    std::string doveadm(const std::string& args) const { return "doveadm -c " + env_.at("CONF") + " " + args; }

    std::map<std::string, std::string> env_;
    std::string user_;
    std::string pass_ = "pw-\"quoted\"";
};

core::StoreKey test_key() {
    core::StoreKey k;
    k.fill(11);
    return k;
}

std::string simple(const std::string& subject) {
    return "From: Seed <seed@example.org>\r\nSubject: " + subject +
           "\r\nDate: Tue, 2 Jan 2024 09:05:07 +0000\r\n\r\nbody of " + subject + "\r\n";
}

std::string large_message(std::size_t approx_bytes) {
    std::string m = "From: Big <big@example.org>\r\nSubject: gross\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const std::string line = std::string(76, 'Q') + "\r\n";
    while (m.size() < approx_bytes) m += line;
    return m;
}

TEST(Pop3Dovecot, SyncKeepsMailOnTheServerAndASecondSyncFindsNothingNew) {
    DovecotUser user("keep");
    const std::string umlauts = "From: =?UTF-8?Q?J=C3=BCrg_M=C3=BCller?= <jm@example.org>\r\n"
                                "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgWsO8cmljaA==?=\r\n"
                                "Date: Mon, 1 Jan 2024 23:59:59 +0100\r\n\r\nHallo\r\n";
    const std::string raw_utf8 = "From: Zoë <zoe@example.org>\r\nSubject: Ça va? Größe\r\n\r\nx\r\n";
    const std::string dots = "Subject: dots\r\n\r\n.starts with a dot\r\n..\r\n.\r\nend\r\n";
    const std::string big = large_message(4 * 1024 * 1024);
    for (const auto* m : {&umlauts, &raw_utf8, &dots, &big}) user.seed(*m);

    TempDir store;
    const core::Account a = user.account(true);
    EXPECT_EQ(pop3_test(testing_support::loopback_net(), a), (Pop3TestResult{true, 4}));
    auto first = pop3_sync(testing_support::loopback_net(), a, test_key(), store.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 4u);

    const auto dir = pop3_dir(store.path(), a.id);
    auto heads = load_heads_newest_first(test_key(), dir);
    ASSERT_EQ(heads.size(), 4u);
    std::reverse(heads.begin(), heads.end());
    EXPECT_EQ(heads[0].from, "Jürg Müller");
    EXPECT_EQ(heads[0].subject, "Grüße aus Zürich");
    EXPECT_EQ(heads[0].date, "2024-01-01T23:59:59+01:00");
    EXPECT_EQ(heads[1].from, "Zoë");
    EXPECT_EQ(heads[1].subject, "Ça va? Größe");
    EXPECT_EQ(heads[3].subject, "gross");
    // Exactly the bytes the server holds, dot-stuffing undone.
    const std::string* seeded[] = {&umlauts, &raw_utf8, &dots, &big};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_local_message(test_key(), dir, heads[i].num), *seeded[i]) << i;

    EXPECT_EQ(user.on_server(), 4);
    EXPECT_EQ(pop3_sync(testing_support::loopback_net(), a, test_key(), store.path()), 0u);
    EXPECT_EQ(user.on_server(), 4);
    EXPECT_EQ(load_heads_newest_first(test_key(), dir).size(), 4u);
}

TEST(Pop3Dovecot, SyncWithoutLeaveOnServerEmptiesTheServerMailbox) {
    DovecotUser user("take");
    user.seed(simple("eins"));
    user.seed(simple("zwei"));
    TempDir store;
    const core::Account a = user.account(false);
    EXPECT_EQ(pop3_sync(testing_support::loopback_net(), a, test_key(), store.path()), 2u);
    EXPECT_EQ(user.on_server(), 0);

    user.seed(simple("drei"));
    EXPECT_EQ(pop3_sync(testing_support::loopback_net(), a, test_key(), store.path()), 1u);
    EXPECT_EQ(user.on_server(), 0);
    const auto heads = load_heads_newest_first(test_key(), pop3_dir(store.path(), a.id));
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0].subject, "drei");
    EXPECT_EQ(heads[0].num, 2u);
    EXPECT_EQ(heads[2].subject, "eins");
}

TEST(Pop3Dovecot, WrongPasswordIsTheServersAnswer) {
    DovecotUser user("wrong");
    core::Account a = user.account(true);
    a.auth.pass = "not the password";
    TempDir store;
    // One failure only: Dovecot delays every later login from loopback after failed ones.
    EXPECT_EQ(pop3_sync(testing_support::loopback_net(), a, test_key(), store.path()).error(),
              "POP3: -ERR [AUTH] Authentication failed.");
    EXPECT_FALSE(std::filesystem::exists(store / "pop3"));
}

}  // namespace
