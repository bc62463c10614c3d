// The POP3 client and its sync against a real Dovecot over implicit TLS on loopback.

#include <gtest/gtest.h>

#include "core/pop3.h"
#include "core/pop3_store.h"
#include "tests/support/dovecot_users.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace core::pop3;
using testing_support::add_dovecot_user;
using testing_support::doveadm;
using testing_support::dovecot_save;
using testing_support::DovecotUser;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Real servers on a machine busy with the whole suite can be slow: give them the time-out the
// IMAP tests against Dovecot use, not the short one meant for scripted peers.
core::Net peer_net() { return testing_support::loopback_net(testing_support::scaled(std::chrono::seconds(20))); }

core::Account pop3_account(const DovecotUser& u, bool leave_on_server) {
    core::Account a;
    a.id = "dovecot-acc";
    a.protocol = "pop3";
    a.pop3 = core::HostPort{"localhost", u.pop3s_port, true};
    a.auth = {u.user, u.pass};
    a.pop3LeaveOnServer = leave_on_server;
    return a;
}

// The server's own count of INBOX, independent of our client.
int on_server(const DovecotUser& u) {
    std::string out = doveadm(u, "-f flow mailbox status", "messages INBOX");
    auto eq = out.find('=');
    return eq == std::string::npos ? -1 : std::stoi(out.substr(eq + 1));
}

void seed(const DovecotUser& u, const std::string& raw) { dovecot_save(u, "INBOX", raw); }

core::StoreKey test_key() {
    core::StoreKey k;
    k.fill(11);
    return k;
}

std::set<std::string> deleted_uids(const Index& index) {
    std::set<std::string> out;
    for (const auto& d : index.deleted) out.insert(d.uid);
    return out;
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
    const DovecotUser user = add_dovecot_user("pop3-keep");
    const std::string umlauts = "From: =?UTF-8?Q?J=C3=BCrg_M=C3=BCller?= <jm@example.org>\r\n"
                                "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgWsO8cmljaA==?=\r\n"
                                "Date: Mon, 1 Jan 2024 23:59:59 +0100\r\n\r\nHallo\r\n";
    const std::string raw_utf8 = "From: Zoë <zoe@example.org>\r\nSubject: Ça va? Größe\r\n\r\nx\r\n";
    const std::string dots = "Subject: dots\r\n\r\n.starts with a dot\r\n..\r\n.\r\nend\r\n";
    const std::string big = large_message(4 * 1024 * 1024);
    for (const auto* m : {&umlauts, &raw_utf8, &dots, &big}) seed(user, *m);

    TempDir store;
    const core::Account a = pop3_account(user, true);
    EXPECT_EQ(pop3_test(peer_net(), a), (Pop3TestResult{true, 4}));
    auto first = pop3_sync(peer_net(), a, test_key(), store.path());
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

    EXPECT_EQ(on_server(user), 4);
    EXPECT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), 0u);
    EXPECT_EQ(on_server(user), 4);
    EXPECT_EQ(load_heads_newest_first(test_key(), dir).size(), 4u);
}

TEST(Pop3Dovecot, SyncWithoutLeaveOnServerEmptiesTheServerMailbox) {
    const DovecotUser user = add_dovecot_user("pop3-take");
    seed(user, simple("eins"));
    seed(user, simple("zwei"));
    TempDir store;
    const core::Account a = pop3_account(user, false);
    EXPECT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), 2u);
    EXPECT_EQ(on_server(user), 0);

    seed(user, simple("drei"));
    EXPECT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), 1u);
    EXPECT_EQ(on_server(user), 0);
    const auto heads = load_heads_newest_first(test_key(), pop3_dir(store.path(), a.id));
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[0].subject, "drei");
    EXPECT_EQ(heads[0].num, 2u);
    EXPECT_EQ(heads[2].subject, "eins");
}

// Leave on server: a message deleted here stays deleted at the next syncs while the server lists
// it, and its UID is forgotten once the server has dropped it. The store starts from an index
// file in the form written before deleted UIDs were kept, which opens as it is.
TEST(Pop3Dovecot, MailDeletedHereStaysDeletedWhileTheServerKeepsIt) {
    const DovecotUser user = add_dovecot_user("pop3-deleted");
    for (const char* s : {"eins", "zwei", "drei"}) seed(user, simple(s));
    TempDir store;
    const core::Account a = pop3_account(user, true);
    const auto dir = pop3_dir(store.path(), a.id);
    ASSERT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), 3u);

    // The index as the earlier form had it: heads and next_num only, the first one read.
    const Index synced = load_index(test_key(), dir);
    ASSERT_EQ(synced.heads.size(), 3u);
    std::string old_form = "{\"heads\":[";
    for (const auto& h : synced.heads)
        old_form += std::string(h.num ? "," : "") + "{\"uid\":\"" + h.uid + "\",\"num\":" + std::to_string(h.num) +
                    ",\"from\":\"Seed\",\"subject\":\"" + h.subject +
                    "\",\"date\":\"2024-01-02T09:05:07+00:00\",\"seen\":" + (h.num ? "false" : "true") +
                    ",\"flagged\":false}";
    old_form += "],\"next_num\":3}";
    ASSERT_TRUE(write_sealed_file(dir / "index.json", *core::seal(test_key(), std::string_view(old_form))));
    Index opened = load_index(test_key(), dir);
    EXPECT_EQ(serialize_index(opened), old_form);
    EXPECT_TRUE(opened.heads[0].seen);
    EXPECT_TRUE(opened.deleted.empty());

    const std::string zwei = opened.heads[1].uid;
    ASSERT_EQ(opened.heads[1].subject, "zwei");
    ASSERT_TRUE(delete_local_message(test_key(), dir, opened.heads[1].num));
    struct Step { const char* what; bool expunge; std::set<std::string> deleted; };
    const Step steps[] = {
        {"the server still lists it", false, {zwei}},
        {"again", false, {zwei}},
        {"the server dropped it", true, {}},
    };
    for (const Step& s : steps) {
        if (s.expunge) doveadm(user, "expunge", "mailbox INBOX header Subject zwei");
        EXPECT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), 0u) << s.what;
        const Index index = load_index(test_key(), dir);
        std::vector<std::string> subjects;
        for (const auto& h : index.heads) subjects.push_back(h.subject);
        EXPECT_EQ(subjects, (std::vector<std::string>{"eins", "drei"})) << s.what;
        EXPECT_EQ(deleted_uids(index), s.deleted) << s.what;
        EXPECT_EQ(on_server(user), s.expunge ? 2 : 3) << s.what;
    }
    EXPECT_FALSE(fs::exists(dir / (std::to_string(opened.heads[1].num) + ".msg")));
}

// Subjects of INBOX on the server, by doveadm.
std::multiset<std::string> server_subjects(const DovecotUser& u) {
    const std::string out = doveadm(u, "fetch", "'hdr.subject' mailbox INBOX");
    std::multiset<std::string> subjects;
    for (std::size_t pos = out.find("hdr.subject: "); pos != std::string::npos; pos = out.find("hdr.subject: ", pos)) {
        pos += 13;
        subjects.insert(out.substr(pos, out.find('\n', pos) - pos));
    }
    return subjects;
}

// Stores what the server holds without deleting anything there: the state a sync leaves that was
// killed after storing its messages and before their DELEs.
void store_without_dele(core::Account a, const fs::path& store_dir) {
    a.pop3LeaveOnServer = true;
    auto fetched = pop3_sync(peer_net(), a, test_key(), store_dir);
    ASSERT_TRUE(fetched) << fetched.error();
}

// What the server lists and the store holds after each of two syncs, from the states a user can
// leave. Without leave on server every message stored or deleted here goes from the server, a
// deleted UID is remembered until the sync after the server dropped it, and a copy lost here is
// fetched back into its own row first; with leave on server nothing is deleted there.
TEST(Pop3Dovecot, WhatIsStoredOrDeletedHereLeavesTheServerUnlessLeftOnServer) {
    enum class Before { kKilledBeforeDele, kKilledThenDeletedHere, kFetchedWithLeaveOn, kFileRemoved };
    struct Case {
        std::string name;
        Before before;
        bool leave_on_server;
        std::uint64_t handed;  // by the first sync; the second hands none
        std::multiset<std::string> on_server;
        std::vector<std::string> stored;
        bool remembered[2];  // zwei's UID among the deleted after each sync
    };
    const Case cases[] = {
        {"killed before its DELEs", Before::kKilledBeforeDele, false, 0, {}, {"eins", "zwei", "drei"}, {false, false}},
        {"killed, then zwei deleted here", Before::kKilledThenDeletedHere, false, 0, {}, {"eins", "drei"},
         {true, false}},
        {"killed, then zwei deleted here, left on server", Before::kKilledThenDeletedHere, true, 0,
         {"eins", "zwei", "drei"}, {"eins", "drei"}, {true, true}},
        {"fetched with leave on, then switched off", Before::kFetchedWithLeaveOn, false, 0, {}, {"eins", "zwei", "drei"},
         {false, false}},
        {"zwei's file removed here", Before::kFileRemoved, false, 1, {}, {"eins", "zwei", "drei"}, {false, false}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const DovecotUser user = add_dovecot_user("pop3-gone-" + std::to_string(n++));
        for (const char* s : {"eins", "zwei", "drei"}) seed(user, simple(s));
        TempDir store;
        const core::Account a = pop3_account(user, c.leave_on_server);
        const auto dir = pop3_dir(store.path(), a.id);
        if (c.before == Before::kFetchedWithLeaveOn || c.before == Before::kFileRemoved) {
            ASSERT_EQ(pop3_sync(peer_net(), pop3_account(user, true), test_key(), store.path()), 3u) << c.name;
        } else {
            store_without_dele(a, store.path());
        }
        const Index before = load_index(test_key(), dir);
        ASSERT_EQ(before.heads.size(), 3u) << c.name;
        ASSERT_EQ(before.heads[1].subject, "zwei") << c.name;
        const std::string zwei = before.heads[1].uid;
        if (c.before == Before::kKilledThenDeletedHere) {
            ASSERT_TRUE(delete_local_message(test_key(), dir, 1));
        }
        if (c.before == Before::kFileRemoved) {
            ASSERT_TRUE(set_local_seen(test_key(), dir, 1, true));
            fs::remove(dir / "1.msg");
        }
        ASSERT_EQ(on_server(user), 3) << c.name;

        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), round ? 0u : c.handed) << c.name << round;
            EXPECT_EQ(server_subjects(user), c.on_server) << c.name << " " << round;
            const Index index = load_index(test_key(), dir);
            std::vector<std::string> stored;
            for (const auto& h : index.heads) {
                stored.push_back(h.subject);
                EXPECT_EQ(read_local_message(test_key(), dir, h.num), simple(h.subject)) << c.name << " " << round;
            }
            EXPECT_EQ(stored, c.stored) << c.name << " " << round;
            EXPECT_EQ(deleted_uids(index).contains(zwei), c.remembered[round]) << c.name << " " << round;
            if (c.before == Before::kFileRemoved) {
                EXPECT_EQ(index.heads[1].uid, zwei) << round;
                EXPECT_TRUE(index.heads[1].seen) << round;
                EXPECT_EQ(index.heads[1].num, 3u) << round;
            }
        }
    }
}

// The user's Maildir, removed whole: the next message makes a new mailbox, whose UIDs start at 1
// again (the test server hands out UIDLs in the form %08Xu).
void recreate_mailbox(const DovecotUser& u) {
    fs::remove_all(fs::path(u.conf).parent_path() / "home" / u.user.substr(0, u.user.find('@')) / "Maildir");
}

std::vector<std::string> stored_subjects(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& h : load_index(test_key(), dir).heads) {
        EXPECT_EQ(read_local_message(test_key(), dir, h.num), simple(h.subject)) << h.subject;
        out.push_back(h.subject);
    }
    return out;
}

// New mail under the UIDLs of mail stored here is new mail: fetched, shown, and deleted at the
// server only once it is stored here.
TEST(Pop3Dovecot, ARecreatedMailboxHandsOutOldUidlsForNewMail) {
    struct Case {
        bool leave_on_server;
        const char* second;  // the new mail under the old UIDL
        std::multiset<std::string> on_server;
    };
    // Without leave on server even a message of the same size is told apart: it is fetched and
    // compared before any DELE. With leave on server LIST's size tells it.
    const Case cases[] = {
        {false, "zwei", {}},
        {true, "zweiundzwanzig", {"zweiundzwanzig", "drei"}},
    };
    for (const Case& c : cases) {
        const DovecotUser user = add_dovecot_user("pop3-recreated");
        seed(user, simple("eins"));
        TempDir store;
        const core::Account a = pop3_account(user, c.leave_on_server);
        const auto dir = pop3_dir(store.path(), a.id);
        ASSERT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), 1u);
        const std::string uid = load_index(test_key(), dir).heads.at(0).uid;

        recreate_mailbox(user);
        seed(user, simple(c.second));
        seed(user, simple("drei"));
        EXPECT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), 2u) << c.leave_on_server;
        EXPECT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), 0u) << c.leave_on_server;
        EXPECT_EQ(stored_subjects(dir), (std::vector<std::string>{"eins", c.second, "drei"})) << c.leave_on_server;
        EXPECT_EQ(load_index(test_key(), dir).heads.at(1).uid, uid) << "the server did not re-use the UIDL";
        EXPECT_EQ(server_subjects(user), c.on_server) << c.leave_on_server;
    }
}

// The account edited to another user of the same server: that mailbox's UIDLs collide with the
// ones stored here, its mail is new mail all the same, and the old mailbox's stays here.
TEST(Pop3Dovecot, AnAccountEditedToAnotherMailboxTakesItsMailAsNew) {
    const DovecotUser first = add_dovecot_user("pop3-first");
    const DovecotUser second = add_dovecot_user("pop3-second");
    seed(first, simple("eins"));
    seed(second, simple("zwei"));
    TempDir store;
    core::Account a = pop3_account(first, true);
    const auto dir = pop3_dir(store.path(), a.id);
    ASSERT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), 1u);

    a = pop3_account(second, false);
    EXPECT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()), 1u);
    const Index index = load_index(test_key(), dir);
    ASSERT_EQ(index.heads.size(), 2u);
    EXPECT_EQ(index.heads[0].uid, index.heads[1].uid) << "the UIDLs did not collide";
    EXPECT_EQ(stored_subjects(dir), (std::vector<std::string>{"eins", "zwei"}));
    EXPECT_EQ(server_subjects(second), std::multiset<std::string>{});
    EXPECT_EQ(server_subjects(first), std::multiset<std::string>{"eins"});
}

TEST(Pop3Dovecot, WrongPasswordIsTheServersAnswer) {
    const DovecotUser user = add_dovecot_user("pop3-wrong");
    core::Account a = pop3_account(user, true);
    a.auth.pass = "not the password";
    TempDir store;
    // One failure only: Dovecot delays every later login from loopback after failed ones.
    EXPECT_EQ(pop3_sync(peer_net(), a, test_key(), store.path()).error(),
              "POP3: -ERR [AUTH] Authentication failed.");
    EXPECT_FALSE(std::filesystem::exists(store / "pop3"));
}

}  // namespace
