// The POP3 dialogue from byte transcripts: what the client sends, how it reads the replies.
#include "core/pop3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "core/pop3_store.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/test_env.h"

namespace {

using namespace core::pop3;
using testing_support::lines;
using testing_support::ScriptedStream;
using testing_support::TempDir;
namespace fs = std::filesystem;

const std::string kLogin = lines({"+OK ready", "+OK user", "+OK pass"});
const std::string kLoginSent = "USER anna\r\nPASS geheim\r\n";
const core::Auth kAuth{"anna", "geheim"};

core::StoreKey test_key() {
    core::StoreKey k;
    k.fill(3);
    return k;
}

// What becomes of the connection at QUIT beyond what the transcript says: a server that stays
// silent until the read times out, or one gone before QUIT can be written.
enum class AtQuit { kAsScripted, kSilent, kGone };

// Called with each command the client writes, before the transcript records it.
using OnCommand = std::function<void(std::string_view)>;

class QuitStream : public ScriptedStream {
public:
    QuitStream(std::string server, std::string* sent, AtQuit fault, OnCommand on_command = {})
        : ScriptedStream(std::move(server), sent), fault_(fault), on_command_(std::move(on_command)) {}
    core::Result<std::string> read_line(std::size_t max_len) override {
        if (quit_sent_ && fault_ == AtQuit::kSilent) return core::fail("Resource temporarily unavailable (os error 11)");
        return ScriptedStream::read_line(max_len);
    }
    core::Status write(std::string_view bytes) override {
        if (on_command_) on_command_(bytes);
        if (bytes == "QUIT\r\n") {
            if (fault_ == AtQuit::kGone) return core::fail("Broken pipe (os error 32)");
            quit_sent_ = true;
        }
        return ScriptedStream::write(bytes);
    }

private:
    AtQuit fault_;
    OnCommand on_command_;
    bool quit_sent_ = false;
};

// A logged-in connection over the transcript kLogin + `rest`; `sent` gets what follows the login.
struct Session {
    std::string sent;
    Pop3Connection conn;
    explicit Session(const std::string& rest, AtQuit at_quit = AtQuit::kAsScripted, OnCommand on_command = {}) {
        auto c = pop3_login(std::make_unique<QuitStream>(kLogin + rest, &sent, at_quit, std::move(on_command)), kAuth);
        EXPECT_TRUE(c) << c.error();
        EXPECT_EQ(sent, kLoginSent);
        sent.clear();
        if (c) conn = std::move(*c);
    }
};

TEST(Pop3Login, SendsUserAndPassAfterTheGreetingAndJudgesEachReply) {
    struct Case {
        std::string server;
        std::string error;  // "" = logged in
        std::string sent;
    };
    const Case cases[] = {
        {kLogin, "", kLoginSent},
        {lines({"+OK [XCLIENT] Dovecot (Debian) ready.", "+OK", "+OK Logged in."}), "", kLoginSent},
        {lines({"-ERR go away  "}), "POP3: -ERR go away", ""},
        {lines({"+O"}), "POP3: +O", ""},
        {lines({"+OK", "-ERR no such user"}), "POP3: -ERR no such user", "USER anna\r\n"},
        {lines({"+OK", "+OK", " -ERR [AUTH] Authentication failed.\t"}), "POP3: -ERR [AUTH] Authentication failed.",
         kLoginSent},
        {"", std::string(kConnectionClosed), ""},
        {lines({"+OK", "+OK"}), std::string(kConnectionClosed), kLoginSent},
        {"+OK \xff\xfe\r\n", std::string(kNotUtf8), ""},
        {"+OK \xc3\r\n", std::string(kNotUtf8), ""},
        {"+OK " + std::string(kMaxReplyLine, 'x') + "\r\n", "line too long", ""},
    };
    for (const auto& c : cases) {
        std::string sent;
        auto got = pop3_login(std::make_unique<ScriptedStream>(c.server, &sent), kAuth);
        if (c.error.empty())
            EXPECT_TRUE(got) << c.server << ": " << got.error();
        else
            EXPECT_EQ(got.error(), c.error) << c.server;
        EXPECT_EQ(sent, c.sent) << c.server;
    }
}

TEST(Pop3Login, LineBreaksOrNulInTheLoginAreRefusedBeforeAnythingIsSent) {
    const core::Auth bad[] = {
        {"anna\r\nDELE 1", "pw"}, {"anna", "pw\nQUIT"}, {"anna", std::string("p\0w", 3)}, {"an\rna", "pw"}};
    for (const auto& auth : bad) {
        std::string sent;
        auto got = pop3_login(std::make_unique<ScriptedStream>(kLogin, &sent), auth);
        EXPECT_EQ(got.error(), kBadLoginChar) << auth.user;
        EXPECT_EQ(sent, "");
        // pop3_connect refuses them before it connects: no server is listening at this address.
        core::Account a;
        a.pop3 = core::HostPort{"127.0.0.1", 1, true};
        a.auth = auth;
        EXPECT_EQ(pop3_connect(core::Net{}, a).error(), kBadLoginChar);
    }
}

TEST(Pop3Connect, NonSecureSettingIsRefusedWithoutConnecting) {
    core::Account a;
    a.auth = kAuth;
    a.imap = core::HostPort{"127.0.0.1", 1, true};
    a.pop3 = core::HostPort{"127.0.0.1", 1, false};
    EXPECT_EQ(pop3_connect(core::Net{}, a).error(), kNotSecure);
}

TEST(Pop3CheckOk, OnlyPlusOkOfMoreThanTwoBytesPasses) {
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {"+OK", ""},
        {"+OK 2 messages", ""},
        {"+OKAY", ""},
        {"+O", "POP3: +O"},
        {"", "POP3: "},
        {"-ERR x", "POP3: -ERR x"},
        {" +OK", "POP3: +OK"},
        {"\xc2\xa0 -ERR busy \xe3\x80\x80\r\n", "POP3: -ERR busy"},  // Unicode white space trimmed too
    };
    for (const auto& c : cases) {
        auto got = pop3_check_ok(c.line);
        if (c.error.empty())
            EXPECT_TRUE(got) << c.line;
        else
            EXPECT_EQ(got.error(), c.error) << c.line;
    }
}

TEST(Pop3Test, CountIsTheSecondWordOfStat) {
    struct Case {
        std::string stat;
        std::uint32_t count;
    };
    const Case cases[] = {
        {"+OK 3 1200", 3}, {"+OK", 0},         {"+OK x7 100", 0},         {"+OK +5", 5},
        {"+OK  12\t9", 12}, {"+OK 4294967295", 4294967295u}, {"+OK 4294967296", 0}, {"+OK -1", 0},
        {"+OK +", 0},
    };
    for (const auto& c : cases) {
        Session s(lines({c.stat, "+OK bye"}));
        auto got = pop3_test_session(s.conn);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, (Pop3TestResult{true, c.count})) << c.stat;
        EXPECT_EQ(s.sent, "STAT\r\nQUIT\r\n");
    }
}

TEST(Pop3Test, NegativeStatFailsAndAMissingQuitAnswerDoesNot) {
    Session bad(lines({"-ERR mailbox locked"}));
    EXPECT_EQ(pop3_test_session(bad.conn).error(), "POP3: -ERR mailbox locked");
    Session no_bye(lines({"+OK 1 10"}));
    EXPECT_EQ(pop3_test_session(no_bye.conn), (Pop3TestResult{true, 1}));
}

// STAT, UIDL and LIST answers for (UID, message) pairs numbered from 1, with exact sizes.
std::string listing_of(const std::vector<std::pair<std::string, std::string>>& msgs) {
    std::vector<std::string> uidl{"+OK"}, list{"+OK"};
    std::size_t total = 0;
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        uidl.push_back(std::to_string(i + 1) + " " + msgs[i].first);
        list.push_back(std::to_string(i + 1) + " " + std::to_string(msgs[i].second.size()));
        total += msgs[i].second.size();
    }
    uidl.push_back(".");
    list.push_back(".");
    return lines({"+OK " + std::to_string(msgs.size()) + " " + std::to_string(total)}) + lines(uidl) + lines(list);
}
const std::string kListed = "STAT\r\nUIDL\r\nLIST\r\n";

// A RETR answer for a message given with CR LF line endings.
std::string retr(const std::string& raw) {
    std::string out = "+OK " + std::to_string(raw.size()) + " octets\r\n";
    for (std::size_t pos = 0; pos < raw.size();) {
        const std::size_t nl = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, nl - pos);
        out += (line.starts_with('.') ? "." : "") + line + "\r\n";
        pos = nl + 2;
    }
    return out + ".\r\n";
}

core::Account sync_account(bool leave) {
    core::Account a;
    a.id = "acc";
    a.pop3 = core::HostPort{"pop.example.org", 995, true};
    a.auth = kAuth;
    a.pop3LeaveOnServer = leave;
    return a;
}

// The stored copies in stored order.
std::vector<std::string> stored_copies(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& h : load_index(test_key(), dir).heads) {
        auto raw = read_local_message(test_key(), dir, h.num);
        out.push_back(raw ? *raw : "<" + raw.error() + ">");
    }
    return out;
}

std::set<std::string> deleted_uids(const Index& index) {
    std::set<std::string> out;
    for (const auto& d : index.deleted) out.insert(d.uid);
    return out;
}

TEST(Pop3Sync, ListingRulesDotUnstuffingAndCrLf) {
    TempDir tmp;
    const fs::path dir = pop3_dir(tmp.path(), "acc");
    ASSERT_TRUE(store_downloaded_message(test_key(), dir, "ccc", "c\r\n", "", "", ""));
    Session s(lines({"+OK 4 60", "+OK", "1 aaa", "2", "x bbb", "3 ccc extra words", "+4 ddd", ". \t"}) +
              lines({"+OK", "1 37", "3 3 extra", "4 0", "."}) + lines({"+OK 37 octets"}) +
              "Subject: one\r\n\r\n..x\r\n..\r\nbare lf\nlast\r\n.\r\n" + lines({"+OK", ".", "+OK bye"}));
    EXPECT_EQ(pop3_sync_session(s.conn, sync_account(true), test_key(), tmp.path()), 2u);
    // "2" has one word, "x" is no number, ccc of that size is stored here: only 1 and 4 are fetched.
    EXPECT_EQ(s.sent, kListed + "RETR 1\r\nRETR 4\r\nQUIT\r\n");
    EXPECT_EQ(stored_copies(dir),
              (std::vector<std::string>{"c\r\n", "Subject: one\r\n\r\n.x\r\n.\r\nbare lf\r\nlast\r\n", ""}));
    const Index index = load_index(test_key(), dir);
    EXPECT_EQ(index.heads[1].uid, "aaa");
    EXPECT_EQ(index.heads[2].uid, "ddd");
    // The size the older head of ccc did not keep is learnt from LIST; so are those of the new.
    EXPECT_EQ(index.heads[0].size, 3u);
    EXPECT_EQ(index.heads[1].size, 37u);
    EXPECT_EQ(index.heads[2].size, 0u);
    EXPECT_EQ(index.mailboxes, std::vector<std::string>{"pop.example.org:995/anna"});
}

// Without leave on server every listed message is fetched, then deleted there once what is kept
// here is exactly it; a DELE's answer is not judged.
TEST(Pop3Sync, EachRetrIsFollowedByItsDeleOnceTheMessageIsKept) {
    TempDir tmp;
    const fs::path dir = pop3_dir(tmp.path(), "acc");
    ASSERT_TRUE(store_downloaded_message(test_key(), dir, "b", "m2\r\n", "", "", ""));
    Session s(listing_of({{"a", "m1\r\n"}, {"b", "m2\r\n"}, {"c", "m3\r\n"}}) + retr("m1\r\n") +
              lines({"+OK deleted"}) + retr("m2\r\n") + lines({"+OK"}) + retr("m3\r\n") + lines({"-ERR whatever"}) +
              lines({"+OK bye"}));
    EXPECT_EQ(pop3_sync_session(s.conn, sync_account(false), test_key(), tmp.path()), 2u);
    EXPECT_EQ(s.sent, kListed + "RETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\nRETR 3\r\nDELE 3\r\nQUIT\r\n");
    EXPECT_EQ(stored_copies(dir), (std::vector<std::string>{"m2\r\n", "m1\r\n", "m3\r\n"}));
}

TEST(Pop3Sync, ErrorsAtEachStep) {
    struct Case {
        std::string name, server, error, sent;
        std::size_t stored = 0;  // messages complete before the fault
    };
    const std::string one = listing_of({{"a", "m\r\n"}});
    const Case cases[] = {
        {"STAT refused", lines({"-ERR busy"}), "POP3: -ERR busy", "STAT\r\n"},
        {"UIDL refused", lines({"+OK 1 3", "-ERR no UIDL"}), "POP3: -ERR no UIDL", "STAT\r\nUIDL\r\n"},
        {"listing cut", lines({"+OK 1 3", "+OK", "1 a"}), std::string(kConnectionClosed), "STAT\r\nUIDL\r\n"},
        {"LIST refused", lines({"+OK 1 3", "+OK", "1 a", ".", "-ERR no LIST"}), "POP3: -ERR no LIST", kListed},
        {"RETR refused", one + lines({"-ERR gone"}), "POP3: -ERR gone", kListed + "RETR 1\r\n"},
        {"closed inside a message", one + lines({"+OK", "half a message"}), std::string(kConnectionClosed),
         kListed + "RETR 1\r\n"},
        {"closed after the last line without its dot", one + lines({"+OK", "line", ".."}),
         std::string(kConnectionClosed), kListed + "RETR 1\r\n"},
        {"DELE unanswered", one + retr("m\r\n"), std::string(kConnectionClosed), kListed + "RETR 1\r\nDELE 1\r\n", 1},
        {"endless line", one + lines({"+OK"}) + std::string(kMaxMessageLine + 1, 'x') + "\r\n", "line too long",
         kListed + "RETR 1\r\n"},
        {"non-UTF-8 listing", lines({"+OK 1 3", "+OK", "1 \xff", "."}), std::string(kNotUtf8), "STAT\r\nUIDL\r\n"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        Session s(c.server);
        EXPECT_EQ(pop3_sync_session(s.conn, sync_account(false), test_key(), tmp.path()).error(), c.error) << c.name;
        EXPECT_EQ(s.sent, c.sent) << c.name;
        EXPECT_EQ(load_index(test_key(), pop3_dir(tmp.path(), "acc")).heads.size(), c.stored) << c.name;
    }
}

TEST(Pop3Sync, StoresEachMessageBeforeItsDeleAndANewSyncFindsNothingNew) {
    TempDir tmp;
    core::Account account = sync_account(false);
    const std::string m1 = "From: =?UTF-8?Q?J=C3=BCrg?= <j@example.org>\r\nSubject: eins\r\n"
                           "Date: Tue, 2 Jan 2024 09:05:07 +0100\r\n\r\nHallo\r\n";
    const std::string m2 = "Subject: zwei\r\n\r\nbody\r\n";
    Session first(listing_of({{"u1", m1}, {"u2", m2}}) + retr(m1) + "+OK\r\n" + retr(m2) + lines({"+OK", "+OK"}));
    EXPECT_EQ(pop3_sync_session(first.conn, account, test_key(), tmp.path()), 2u);
    EXPECT_EQ(first.sent, kListed + "RETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n");
    const fs::path dir = pop3_dir(tmp.path(), "acc");
    auto heads = load_heads_newest_first(test_key(), dir);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[1], (StoredHead{"u1", 0, "Jürg", "eins", "2024-01-02T09:05:07+01:00", false, false, m1.size(),
                                    message_digest(m1), false, 0}));
    EXPECT_EQ(heads[0], (StoredHead{"u2", 1, "", "zwei", "", false, false, m2.size(), message_digest(m2), false, 0}));
    EXPECT_EQ(read_local_message(test_key(), dir, 0), m1);

    // Leave on server: the same listing again fetches nothing and deletes nothing.
    account.pop3LeaveOnServer = true;
    Session second(listing_of({{"u1", m1}, {"u2", m2}}) + "+OK\r\n");
    EXPECT_EQ(pop3_sync_session(second.conn, account, test_key(), tmp.path()), 0u);
    EXPECT_EQ(second.sent, kListed + "QUIT\r\n");
}

TEST(Pop3Sync, DroppedConnectionLosesNothingAndDuplicatesNothing) {
    for (bool leave : {false, true}) {
        TempDir tmp;
        const core::Account account = sync_account(leave);
        const std::string listing = listing_of({{"u1", "first\r\n"}, {"u2", "second\r\n"}});
        const std::string dele = leave ? "" : "+OK\r\n";
        Session cut(listing + retr("first\r\n") + dele + lines({"+OK", "sec"}));
        EXPECT_EQ(pop3_sync_session(cut.conn, account, test_key(), tmp.path()).error(), kConnectionClosed);
        EXPECT_EQ(cut.sent, kListed + (leave ? "RETR 1\r\nRETR 2\r\n" : "RETR 1\r\nDELE 1\r\nRETR 2\r\n"));
        const fs::path dir = pop3_dir(tmp.path(), "acc");
        EXPECT_EQ(stored_uids(test_key(), dir), (std::set<std::string>{"u1"})) << leave;

        // The server never saw QUIT, so it still holds both. With leave on server only u2 is
        // fetched now; without, u1 is fetched again, found to be the copy stored here, and
        // deleted there without a second row.
        Session again(listing + (leave ? "" : retr("first\r\n") + dele) + retr("second\r\n") + dele + "+OK\r\n");
        EXPECT_EQ(pop3_sync_session(again.conn, account, test_key(), tmp.path()), 1u);
        EXPECT_EQ(again.sent, kListed + (leave ? "RETR 2\r\nQUIT\r\n" : "RETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n"));
        EXPECT_EQ(stored_copies(dir), (std::vector<std::string>{"first\r\n", "second\r\n"})) << leave;
    }
}

// Without leave on server: u1 was deleted here and u2 stored by a sync that never got to its
// DELEs. Whatever the QUIT of the next sync meets, the server may still hold all three: each is
// fetched, found to be the copy kept here, and deleted there again; nothing is stored twice, and
// u1 is forgotten only once a whole listing no longer has it.
TEST(Pop3Sync, DeletionsAreForgottenOnlyWhenTheServerNoLongerListsThem) {
    struct Case {
        std::string name;
        std::string quit_answer;  // the transcript's answer to QUIT ("" = none)
        AtQuit at_quit;
        std::string error;  // of the first sync, "" = ok
    };
    const Case cases[] = {
        {"QUIT refused", "-ERR some deleted messages not removed", AtQuit::kAsScripted, ""},
        {"connection closed after QUIT", "", AtQuit::kAsScripted, ""},
        {"QUIT unanswered until the time-out", "", AtQuit::kSilent, ""},
        {"connection gone before QUIT", "", AtQuit::kGone, "Broken pipe (os error 32)"},
        {"+OK to QUIT, nothing expunged", "+OK bye", AtQuit::kAsScripted, ""},
    };
    const std::string listing = listing_of({{"u1", "one\r\n"}, {"u2", "two\r\n"}, {"u3", "three\r\n"}});
    const std::string answers = retr("one\r\n") + "+OK\r\n" + retr("two\r\n") + "+OK\r\n" + retr("three\r\n") + "+OK\r\n";
    const std::string all_three = "RETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\nRETR 3\r\nDELE 3\r\n";
    for (const auto& c : cases) {
        TempDir tmp;
        const core::Account account = sync_account(false);
        const fs::path dir = pop3_dir(tmp.path(), "acc");
        ASSERT_TRUE(store_downloaded_message(test_key(), dir, "u1", "one\r\n", "", "eins", ""));
        ASSERT_TRUE(store_downloaded_message(test_key(), dir, "u2", "two\r\n", "", "zwei", ""));
        ASSERT_TRUE(delete_local_message(test_key(), dir, 0));

        Session first(listing + answers + (c.quit_answer.empty() ? "" : lines({c.quit_answer})), c.at_quit);
        auto synced = pop3_sync_session(first.conn, account, test_key(), tmp.path());
        if (c.error.empty())
            EXPECT_EQ(synced, 1u) << c.name;
        else
            EXPECT_EQ(synced.error(), c.error) << c.name;
        const std::string quit = c.at_quit == AtQuit::kGone ? "" : "QUIT\r\n";
        EXPECT_EQ(first.sent, kListed + all_three + quit) << c.name;
        EXPECT_EQ(deleted_uids(load_index(test_key(), dir)), std::set<std::string>{"u1"}) << c.name;

        // The server kept everything: all three are deleted again, none stored again.
        Session second(listing + answers + "+OK\r\n");
        EXPECT_EQ(pop3_sync_session(second.conn, account, test_key(), tmp.path()), 0u) << c.name;
        EXPECT_EQ(second.sent, kListed + all_three + "QUIT\r\n") << c.name;
        EXPECT_EQ(deleted_uids(load_index(test_key(), dir)), std::set<std::string>{"u1"}) << c.name;

        // Now they are gone there: u1 is forgotten, the stored two stay as they were.
        Session third(listing_of({}) + "+OK\r\n");
        EXPECT_EQ(pop3_sync_session(third.conn, account, test_key(), tmp.path()), 0u) << c.name;
        EXPECT_EQ(third.sent, kListed + "QUIT\r\n") << c.name;
        const Index index = load_index(test_key(), dir);
        EXPECT_EQ(deleted_uids(index), std::set<std::string>{}) << c.name;
        ASSERT_EQ(index.heads.size(), 2u) << c.name;
        EXPECT_EQ(index.heads[0].uid, "u2") << c.name;
        EXPECT_EQ(index.heads[1].uid, "u3") << c.name;
        EXPECT_EQ(stored_copies(dir), (std::vector<std::string>{"two\r\n", "three\r\n"})) << c.name;
    }
}

// A stored message the server still lists, whose file may no longer read back here: it is fetched
// into its own row (place and flags kept), and deleted at the server only once a copy here is
// whole. With leave on server a file that is gone is noticed without opening the others; a file
// that no longer opens is, once the store knows its files may not read (a re-seal that left one
// under another key, a message the user could not open), and from then on the mark is gone.
TEST(Pop3Sync, AStoredCopyThatDoesNotReadBackIsFetchedAgainIntoItsRow) {
    enum class File { kWhole, kMissing, kOtherKey, kNotABox };
    // How the store came to be: written under this key, written under an earlier key and then
    // re-sealed to this one, or written under this key with message 1 opened by the user after
    // its file was damaged.
    enum class Before { kWritten, kResealed, kOpened };
    struct Case {
        std::string name;
        File file;
        bool leave;
        Before before;
        std::string sent;  // after the listing
        std::uint64_t stored;
    };
    const std::string both = "RETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n";
    const Case cases[] = {
        {"whole", File::kWhole, false, Before::kWritten, both, 0},
        {"file missing", File::kMissing, false, Before::kWritten, both, 1},
        {"sealed under another key", File::kOtherKey, false, Before::kWritten, both, 1},
        {"not a sealed box", File::kNotABox, false, Before::kWritten, both, 1},
        {"whole, leave on server", File::kWhole, true, Before::kWritten, "QUIT\r\n", 0},
        {"file missing, leave on server", File::kMissing, true, Before::kWritten, "RETR 2\r\nQUIT\r\n", 1},
        {"all re-sealed, leave on server", File::kWhole, true, Before::kResealed, "QUIT\r\n", 0},
        {"left under another key by a re-seal, leave on server", File::kOtherKey, true, Before::kResealed,
         "RETR 2\r\nQUIT\r\n", 1},
        {"not a sealed box at a re-seal, leave on server", File::kNotABox, true, Before::kResealed,
         "RETR 2\r\nQUIT\r\n", 1},
        {"left under another key by a re-seal", File::kOtherKey, false, Before::kResealed, both, 1},
        {"opened by the user under another key, leave on server", File::kOtherKey, true, Before::kOpened,
         "RETR 2\r\nQUIT\r\n", 1},
        {"opened by the user, not a sealed box, leave on server", File::kNotABox, true, Before::kOpened,
         "RETR 2\r\nQUIT\r\n", 1},
    };
    core::StoreKey other, earlier;
    other.fill(9);
    earlier.fill(5);
    const std::string listing = listing_of({{"u1", "first\r\n"}, {"u2", "old\r\n"}});
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path dir = pop3_dir(tmp.path(), "acc");
        const core::StoreKey& first_key = c.before == Before::kResealed ? earlier : test_key();
        ASSERT_TRUE(store_downloaded_message(first_key, dir, "u1", "first\r\n", "", "eins", ""));
        ASSERT_TRUE(store_downloaded_message(first_key, dir, "u2", "old\r\n", "", "zwei", ""));
        ASSERT_TRUE(set_local_flagged(first_key, dir, 1, true));
        const fs::path file = dir / "1.msg";
        if (c.file == File::kMissing) fs::remove(file);
        if (c.file == File::kOtherKey) {
            ASSERT_TRUE(write_sealed_file(file, *core::seal(other, std::string_view("old\r\n"))));
        }
        if (c.file == File::kNotABox) testing_support::write_file(file, "{\"iv\":\"cut off");
        if (c.before == Before::kResealed) ASSERT_TRUE(reseal_store(earlier, test_key(), dir)) << c.name;
        if (c.before == Before::kOpened) EXPECT_FALSE(read_local_message(test_key(), dir, 1)) << c.name;
        const std::string ok = c.leave ? "" : "+OK\r\n";
        Session s(listing + (c.leave ? "" : retr("first\r\n") + ok) +
                  (c.sent.find("RETR 2") != std::string::npos ? retr("old\r\n") + ok : "") + "+OK\r\n");
        EXPECT_EQ(pop3_sync_session(s.conn, sync_account(c.leave), test_key(), tmp.path()), c.stored) << c.name;
        EXPECT_EQ(s.sent, kListed + c.sent) << c.name;
        const Index index = load_index(test_key(), dir);
        ASSERT_EQ(index.heads.size(), 2u) << c.name;
        EXPECT_EQ(index.heads[0].subject, "eins") << c.name;
        EXPECT_EQ(index.heads[1].num, c.stored ? 2u : 1u) << c.name;
        EXPECT_TRUE(index.heads[1].flagged) << c.name;
        EXPECT_EQ(index.next_num, c.stored ? 3u : 2u) << c.name;
        EXPECT_EQ(stored_copies(dir), (std::vector<std::string>{"first\r\n", "old\r\n"})) << c.name;
        // The copy that does not open here stays as it was: it may still open under its own key.
        if (c.file == File::kOtherKey) {
            EXPECT_EQ(read_local_message(other, dir, 1), "old\r\n") << c.name;
        }
        if (!c.leave) continue;
        // Everything reads now: the next sync trusts the copies again and fetches nothing.
        EXPECT_EQ(index.recheck, "") << c.name;
        Session again(listing + "+OK\r\n");
        EXPECT_EQ(pop3_sync_session(again.conn, sync_account(true), test_key(), tmp.path()), 0u) << c.name;
        EXPECT_EQ(again.sent, kListed + "QUIT\r\n") << c.name;
    }
}

TEST(Pop3Sync, ManyMessagesLeftOnTheServerAreAllIndexedInOrder) {
    TempDir tmp;
    const int n = 600;  // more than two batches of heads, committed in the background
    std::vector<std::pair<std::string, std::string>> msgs;
    std::string answers;
    for (int i = 1; i <= n; ++i) {
        msgs.emplace_back("uid" + std::to_string(i), "Subject: m" + std::to_string(i) + "\r\n\r\n");
        answers += retr(msgs.back().second);
    }
    Session s(listing_of(msgs) + answers + "+OK\r\n");
    EXPECT_EQ(pop3_sync_session(s.conn, sync_account(true), test_key(), tmp.path()), static_cast<std::uint64_t>(n));
    Index index = load_index(test_key(), pop3_dir(tmp.path(), "acc"));
    ASSERT_EQ(index.heads.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(index.heads[i].num, static_cast<std::uint64_t>(i));
        EXPECT_EQ(index.heads[i].subject, "m" + std::to_string(i + 1));
    }
    EXPECT_EQ(index.next_num, static_cast<std::uint64_t>(n));
}

TEST(Pop3Sync, StoreFailureEndsTheSyncAndDeletesNothing) {
    for (bool leave : {false, true}) {
        TempDir tmp;
        testing_support::write_file(tmp / "pop3", "a file where the folder belongs");
        Session s(listing_of({{"u1", "m\r\n"}, {"u2", "n\r\n"}}) + retr("m\r\n") + "+OK\r\n");
        EXPECT_EQ(pop3_sync_session(s.conn, sync_account(leave), test_key(), tmp.path()).error(),
                  "Not a directory (os error 20)");
        // Without DELE the next RETR went out before the first message was stored.
        EXPECT_EQ(s.sent, kListed + (leave ? "RETR 1\r\nRETR 2\r\nQUIT\r\n" : "RETR 1\r\nQUIT\r\n"));
    }
}

// The store fails at the second message of a listing: the folder was swapped for a file while
// the first message's DELE went out. The first stays stored and deleted there as usual; the
// second is neither deleted nor followed by anything but QUIT, and the sync answers the store's
// error.
TEST(Pop3Sync, FailedStoreKeepsTheMessageOnTheServer) {
    TempDir tmp;
    const fs::path dir = pop3_dir(tmp.path(), "acc");
    const fs::path moved = tmp / "acc-as-it-was";
    auto swap_folder = [&](std::string_view command) {
        if (command != "DELE 1\r\n") return;
        fs::rename(dir, moved);
        testing_support::write_file(dir, "a file where the folder belongs");
    };
    Session s(listing_of({{"a", "m1\r\n"}, {"b", "m2\r\n"}, {"c", "m3\r\n"}}) + retr("m1\r\n") + "+OK\r\n" +
                  retr("m2\r\n") + lines({"+OK bye"}),
              AtQuit::kAsScripted, swap_folder);
    EXPECT_EQ(pop3_sync_session(s.conn, sync_account(false), test_key(), tmp.path()).error(),
              "Not a directory (os error 20)");
    // QUIT commits only the DELE of the stored a.
    EXPECT_EQ(s.sent, kListed + "RETR 1\r\nDELE 1\r\nRETR 2\r\nQUIT\r\n");
    EXPECT_EQ(stored_copies(moved), std::vector<std::string>{"m1\r\n"});
    EXPECT_EQ(stored_uids(test_key(), moved), std::set<std::string>{"a"});
}

// A maildrop that answers what the client sends and keeps its state from one session to the
// next: DELE marks, a QUIT expunges what is marked. For faults real servers show in ordinary
// ways: UIDLs handed out again, one UID listed twice, a RETR answer ended early with ".", a UIDL
// listing cut short, LIST sizes that are estimates.
struct Maildrop {
    std::vector<std::pair<std::string, std::string>> mail;  // (UID, message with CR LF)
    long size_error = 0;       // LIST's and RETR's sizes are off by this much
    int cut_retr = 0;          // this many RETR answers end halfway
    int short_uidl = 0;        // this many UIDL listings leave out the last message
    int lost_quits = 0;        // this many QUITs expunge nothing (a lost DELE)
    std::vector<std::string> expunged;
};

class MaildropStream : public core::net::LineStream {
public:
    explicit MaildropStream(Maildrop& drop) : drop_(drop), out_("+OK ready\r\n") {}
    core::Result<std::string> read_line(std::size_t) override {
        const std::size_t nl = out_.find("\r\n", pos_);
        if (nl == std::string::npos) return core::fail(ScriptedStream::kEof);
        std::string line = out_.substr(pos_, nl - pos_);
        pos_ = nl + 2;
        return line;
    }
    core::Result<std::string> read_exact(std::size_t) override { return core::fail("not POP3"); }
    core::Status start_tls(const core::Net&, std::string_view) override { return core::fail("not POP3"); }
    core::Status write(std::string_view bytes) override {
        const std::string line(bytes.substr(0, bytes.size() - 2));
        const std::string cmd = line.substr(0, line.find(' '));
        const std::size_t n = cmd == "RETR" || cmd == "DELE" ? std::stoul(line.substr(cmd.size() + 1)) : 0;
        auto size = [&](std::size_t i) { return std::to_string(drop_.mail[i].second.size() + drop_.size_error); };
        auto& mail = drop_.mail;
        if (cmd == "STAT") {
            out_ += "+OK " + std::to_string(mail.size()) + " 0\r\n";
        } else if (cmd == "UIDL" || cmd == "LIST") {
            out_ += "+OK\r\n";
            std::size_t shown = mail.size();
            if (cmd == "UIDL" && drop_.short_uidl > 0 && shown > 0) --drop_.short_uidl, --shown;
            for (std::size_t i = 0; i < shown; ++i)
                out_ += std::to_string(i + 1) + " " + (cmd == "UIDL" ? mail[i].first : size(i)) + "\r\n";
            out_ += ".\r\n";
        } else if (cmd == "RETR") {
            std::string raw = mail[n - 1].second;
            if (drop_.cut_retr > 0) --drop_.cut_retr, raw.resize(raw.find("\r\n", raw.size() / 2) + 2);
            std::string answer = retr(raw);
            out_ += "+OK " + size(n - 1) + " octets" + answer.substr(answer.find("\r\n"));
        } else if (cmd == "DELE") {
            marked_.insert(n - 1);
            out_ += "+OK\r\n";
        } else if (cmd == "QUIT") {
            if (drop_.lost_quits > 0) --drop_.lost_quits, marked_.clear();
            for (auto it = marked_.rbegin(); it != marked_.rend(); ++it) {
                drop_.expunged.push_back(mail[*it].second);
                mail.erase(mail.begin() + static_cast<long>(*it));
            }
            out_ += "+OK bye\r\n";
        } else {
            out_ += "+OK\r\n";  // USER, PASS
        }
        return {};
    }

private:
    Maildrop& drop_;
    std::string out_;
    std::size_t pos_ = 0;
    std::set<std::size_t> marked_;
};

// Every row: what is deleted at the server is stored here whole or was deleted here by the user,
// and the new mail is shown; nothing is lost.
TEST(Pop3Sync, OnlyAMessageKeptHereExactlyLeavesTheServer) {
    const std::map<std::string, std::string> text = {
        {"A", "Subject: A\r\n\r\nalpha\r\n"},
        {"B", "Subject: B\r\n\r\nbravo\r\n"},   // the size of A
        {"B+", "Subject: B\r\n\r\nbravo, longer\r\n"},
        {"C", "Subject: C\r\n\r\ncharlie\r\n"},
        {"L", "Subject: L\r\n\r\nline one\r\nline two\r\nline three\r\nline four\r\n"},
    };
    struct World {
        Maildrop first, second;  // the account's mailbox, and the one it is edited to
        std::set<std::string> user_deleted;  // messages the user deleted here
    };
    struct Row {
        std::string name;
        std::vector<std::pair<std::string, std::string>> mailbox;  // (UID, message) at the start
        std::function<void(Maildrop&)> start;  // the server's faults
        // Between the first and the second sync: what changes at the server or here. Returns
        // true when the account is edited to the second mailbox.
        std::function<bool(World&, const fs::path& dir, const std::map<std::string, std::string>& text)> then;
        std::vector<std::string> shown[2];     // stored here at the end, without / with leave on server
        std::vector<std::string> expunged[2];  // deleted at the server at the end
    };
    auto recreate = [](std::vector<std::pair<std::string, std::string>> mail) {
        return [mail](World& w, const fs::path&, const std::map<std::string, std::string>& t) {
            w.first.mail.clear();
            for (const auto& [uid, name] : mail) w.first.mail.emplace_back(uid, t.at(name));
            return false;
        };
    };
    auto nothing = [](World&, const fs::path&, const std::map<std::string, std::string>&) { return false; };
    auto sound = [](Maildrop&) {};
    const Row rows[] = {
        {"UIDL re-used for a message of another size", {{"u1", "A"}}, sound, recreate({{"u1", "B+"}, {"u2", "C"}}),
         {{"A", "B+", "C"}, {"A", "B+", "C"}}, {{"A", "B+", "C"}, {}}},
        // With leave on server a same-sized message under a re-used UID cannot be told from the
        // one stored without downloading every message at every sync: it is left where it is.
        {"UIDL re-used for a message of the same size", {{"u1", "A"}}, sound, recreate({{"u1", "B"}, {"u2", "C"}}),
         {{"A", "B", "C"}, {"A", "C"}}, {{"A", "B", "C"}, {}}},
        {"the account edited to another mailbox with colliding UIDLs", {{"u1", "A"}}, sound,
         [](World& w, const fs::path&, const std::map<std::string, std::string>& t) {
             w.second.mail = {{"u1", t.at("B")}, {"u2", t.at("C")}};
             return true;
         },
         {{"A", "B", "C"}, {"A", "B", "C"}}, {{"A", "B", "C"}, {}}},
        {"a UID listed twice", {{"u1", "A"}, {"u1", "C"}}, sound, nothing, {{"A", "C"}, {"A", "C"}}, {{"A", "C"}, {}}},
        {"a RETR answer ended early with a dot", {{"u1", "L"}}, [](Maildrop& d) { d.cut_retr = 1; },
         [](World& w, const fs::path&, const std::map<std::string, std::string>&) {
             EXPECT_EQ(w.first.cut_retr, 0);  // the first sync's download was the cut one
             return false;
         },
         {{"L"}, {"L"}}, {{"L"}, {}}},
        {"a UIDL listing ended early", {{"u2", "C"}, {"u1", "A"}}, [](Maildrop& d) { d.lost_quits = 1; },
         [](World& w, const fs::path& dir, const std::map<std::string, std::string>&) {
             // A, still on the server, is deleted here; the next listing leaves it out, the one
             // after lists it again.
             for (const auto& h : load_index(test_key(), dir).heads) {
                 if (h.uid == "u1") {
                     EXPECT_TRUE(delete_local_message(test_key(), dir, h.num));
                 }
             }
             w.user_deleted.insert("A");
             w.first.short_uidl = 1;
             return false;
         },
         {{"C"}, {"C"}}, {{"C", "A"}, {}}},
        {"LIST sizes that are estimates above the size", {{"u1", "A"}, {"u2", "C"}},
         [](Maildrop& d) { d.size_error = 40; }, nothing, {{"A", "C"}, {"A", "C"}},
         {{"A", "C"}, {}}},
        {"LIST sizes that are estimates below the size", {{"u1", "A"}, {"u2", "C"}},
         [](Maildrop& d) { d.size_error = -4; }, nothing, {{"A", "C"}, {"A", "C"}},
         {{"A", "C"}, {}}},
    };
    for (const Row& row : rows) {
        for (const bool leave : {false, true}) {
            const std::string name = row.name + (leave ? ", leave on server" : "");
            TempDir tmp;
            const fs::path dir = pop3_dir(tmp.path(), "acc");
            World w;
            for (const auto& [uid, m] : row.mailbox) w.first.mail.emplace_back(uid, text.at(m));
            row.start(w.first);
            core::Account account = sync_account(leave);
            bool edited = false;
            auto sync = [&] {
                Maildrop& drop = edited ? w.second : w.first;
                auto conn = pop3_login(std::make_unique<MaildropStream>(drop), kAuth);
                ASSERT_TRUE(conn) << conn.error();
                auto synced = pop3_sync_session(*conn, account, test_key(), tmp.path());
                ASSERT_TRUE(synced) << name << ": " << synced.error();
                // What left the server is here, whole, or the user deleted exactly it here.
                std::vector<std::string> kept = stored_copies(dir);
                for (const std::string& gone : drop.expunged)
                    EXPECT_TRUE(std::count(kept.begin(), kept.end(), gone) == 1 || w.user_deleted.contains(
                                    std::find_if(text.begin(), text.end(), [&](auto& t) { return t.second == gone; })->first))
                        << name << ": deleted at the server, not kept here: " << gone;
            };
            sync();
            if (row.then(w, dir, text)) {
                edited = true;
                account.pop3 = core::HostPort{"mail.example.net", 995, true};
            }
            // Enough syncs for a copy kept on the server to be fetched once more.
            for (int i = 0; i < 3; ++i) sync();

            auto names = [&](const std::vector<std::string>& raws) {
                std::multiset<std::string> out;
                for (const auto& raw : raws) {
                    auto it = std::find_if(text.begin(), text.end(), [&](auto& t) { return t.second == raw; });
                    out.insert(it == text.end() ? "<" + raw + ">" : it->first);
                }
                return out;
            };
            const std::vector<std::string>& shown = row.shown[leave];
            const std::vector<std::string>& gone = row.expunged[leave];
            EXPECT_EQ(names(stored_copies(dir)), std::multiset<std::string>(shown.begin(), shown.end())) << name;
            std::vector<std::string> expunged = w.first.expunged;
            expunged.insert(expunged.end(), w.second.expunged.begin(), w.second.expunged.end());
            EXPECT_EQ(names(expunged), std::multiset<std::string>(gone.begin(), gone.end())) << name;
        }
    }
}

TEST(Pop3MessageHead, FromSubjectDate) {
    struct Case {
        std::string raw;
        MessageHead want;
    };
    const Case cases[] = {
        {"From: Anna Muster <anna@example.org>\r\nSubject: Hallo\r\nDate: Tue, 2 Jan 2024 09:05:07 +0100\r\n\r\nx\r\n",
         {"Anna Muster", "Hallo", "2024-01-02T09:05:07+01:00"}},
        {"From: <anna@example.org>\r\nDate: Tue, 2 Jan 2024 09:05:07 +0000\r\n\r\n",
         {"anna@example.org", "", "2024-01-02T09:05:07Z"}},
        {"From: \"\" <b@example.org>, C <c@example.org>\r\nDate: Mon, 1 Jan 2024 23:59:59 -0930\r\n\r\n",
         {"b@example.org", "", "2024-01-01T23:59:59-09:30"}},
        {"From: Leer:;, Team: Zoe <z@example.org>;\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n\r\n", {"Zoe", "Grüße", ""}},
        {"Subject: no from\r\nDate: 30 Feb 2024 10:00:00 +0000\r\n\r\n", {"", "no from", ""}},
        // The head ends at the first empty line: a From further down is body text.
        {"Subject: s\r\n\r\nFrom: Body <b@x>\r\n", {"", "s", ""}},
        {"", {}},
        {"\x01\x02\x03 binary junk", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_message_head(c.raw), c.want) << c.raw;
}

}  // namespace
