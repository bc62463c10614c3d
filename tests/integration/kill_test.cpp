// SIGKILL at random moments of POP3 syncs against Dovecot and of vault saves, each series followed
// by a clean run: afterwards the folder holds exactly the index (or vault) and the files it names,
// nothing is lost, and the vault opens. The child processes are forked from a single-threaded
// parent and do nothing but the one operation; the counts and delays are bounded.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "core/accounts.h"
#include "core/imap_session.h"
#include "core/pop3.h"
#include "core/pop3_store.h"
#include "tests/support/dovecot_users.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace core::pop3;
using namespace std::chrono;
using testing_support::DovecotUser;
using testing_support::TempDir;
namespace fs = std::filesystem;

core::StoreKey test_key() {
    core::StoreKey k;
    k.fill(23);
    return k;
}

core::Net peer_net() { return testing_support::loopback_net(testing_support::scaled(seconds(20))); }

std::string message(int i) {
    std::string m = "From: Seed <seed@example.org>\r\nSubject: m-" + std::to_string(i) +
                    "\r\nDate: Tue, 2 Jan 2024 09:05:07 +0000\r\nMessage-ID: <m-" + std::to_string(i) + "@x>\r\n\r\n";
    const std::string line = std::string(76, 'a' + i % 26) + "\r\n";
    while (m.size() < 24'000) m += line;
    return m;
}

// Fills INBOX with messages first..first+count-1 over IMAP, one session for all: far quicker
// than a doveadm run per message.
void seed(const DovecotUser& u, int first, int count) {
    const core::Net net = peer_net();
    const core::Account acc = u.imap_account();
    auto s = core::imap::imap_connect(net, acc);
    ASSERT_TRUE(s) << s.error();
    for (int i = first; i < first + count; ++i) ASSERT_TRUE(s->append("APPEND \"INBOX\" ()", message(i))) << i;
    s->logout();
}

std::set<std::string> server_subjects(const DovecotUser& u) {
    std::string out = testing_support::doveadm(u, "fetch", "'hdr.subject' mailbox INBOX");
    std::set<std::string> subjects;
    for (std::size_t pos = out.find("m-"); pos != std::string::npos; pos = out.find("m-", pos + 1))
        subjects.insert(out.substr(pos, out.find_first_of("\r\n", pos) - pos));
    return subjects;
}

core::Account pop3_account(const DovecotUser& u, bool leave_on_server) {
    core::Account a;
    a.id = "kill";
    a.protocol = "pop3";
    a.pop3 = core::HostPort{"localhost", u.pop3s_port, true};
    a.auth = {u.user, u.pass};
    a.pop3LeaveOnServer = leave_on_server;
    return a;
}

// Runs `work` in a child process and kills it `delay` after `started()` first holds (at once when
// no check is given); true when the kill came first. A child that never gets there is killed at
// the end of a scaled minute.
template <class Work>
bool run_and_kill(Work&& work, microseconds delay, const std::function<bool()>& started = {}) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    const auto give_up = steady_clock::now() + testing_support::scaled(seconds(60));
    std::optional<steady_clock::time_point> deadline;
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // A watcher starved on a busy machine still sees what the finished child left.
            if (started) started();
            return false;  // done before the kill
        }
        const auto now = steady_clock::now();
        if (!deadline && (!started || started() || now >= give_up)) deadline = now + delay;
        if (deadline && now >= *deadline) break;
        ::usleep(200);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
}

// Every name in `dir` that is neither the index nor a message file a head names.
std::vector<std::string> leftovers(const fs::path& dir, const Index& index) {
    std::set<std::string> expected = {"index.json"};
    for (const auto& h : index.heads) expected.insert(std::to_string(h.num) + ".msg");
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (!expected.contains(e.path().filename().string())) out.push_back(e.path().filename().string());
    return out;
}

struct Figures {
    int kills = 0, finished = 0;
    std::size_t debris = 0;  // files left by the kills, counted before the next sync
    std::size_t after = 0;   // files left after the clean run
    std::size_t lost = 0;    // messages neither on the server nor in the store
};

void kill_syncs(const DovecotUser& user, bool leave_on_server, int batch, int rounds, Figures& f) {
    TempDir store;
    const core::Account account = pop3_account(user, leave_on_server);
    const fs::path dir = pop3_dir(store.path(), account.id);
    std::set<std::string> all;
    int seeded = 0;
    auto refill = [&] {
        seed(user, seeded, batch);
        for (int i = seeded; i < seeded + batch; ++i) all.insert("m-" + std::to_string(i));
        seeded += batch;
    };
    auto sync = [&] {
        if (auto r = pop3_sync(peer_net(), account, test_key(), store.path()); !r)
            std::fprintf(stderr, "sync: %s\n", r.error().c_str());
    };
    std::set<std::string> deleted_here;  // subjects of the messages deleted here
    // Without leave on server a clean sync after a kill makes good the DELEs the kill cost: then
    // the server lists exactly the messages neither stored nor deleted here. Before it, one
    // message the killed sync stored while the server still holds it is deleted here.
    auto converge = [&](int round) {
        const std::set<std::string> listed = server_subjects(user);
        for (const auto& h : load_index(test_key(), dir).heads)
            if (listed.contains(h.subject)) {
                ASSERT_TRUE(delete_local_message(test_key(), dir, h.num));
                deleted_here.insert(h.subject);
                break;
            }
        auto clean = pop3_sync(peer_net(), account, test_key(), store.path());
        ASSERT_TRUE(clean) << clean.error();
        std::set<std::string> neither = all;
        for (const auto& h : load_index(test_key(), dir).heads) neither.erase(h.subject);
        for (const auto& d : deleted_here) neither.erase(d);
        EXPECT_EQ(server_subjects(user), neither) << "after kill round " << round;
    };
    // Work for the next sync: with mail left on the server, every local copy deleted and the
    // deleted UIDs forgotten (as a store that never had them), else new mail.
    auto give_work = [&] {
        if (leave_on_server) {
            for (const auto& h : load_index(test_key(), dir).heads)
                ASSERT_TRUE(delete_local_message(test_key(), dir, h.num));
            Index index = load_index(test_key(), dir);
            index.deleted.clear();
            ASSERT_TRUE(save_index(test_key(), dir, index));
        } else if (server_subjects(user).size() < static_cast<std::size_t>(batch)) {
            refill();
        }
    };
    refill();

    // The kills aim at the writing phase, which begins when the sync's first new file appears in
    // the folder, so they land among the writes at any speed of the machine. Until the first new
    // message file appears the sync's downloads are still files of its own, which a kill leaves
    // behind: every other kill falls in that window (the proof that kills hit writes), the others
    // anywhere up to the sync's end (renames, the index, the server's deletions). The first sync
    // measures both spans (it is the slowest: the server builds its indexes).
    struct Watch {
        std::optional<steady_clock::time_point> writes, messages;
    } seen;
    auto names = [&] {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
        return out;
    };
    auto writing = [&] {
        seen = {};
        return [&, before = names()] {
            for (const auto& n : names()) {
                if (before.contains(n)) continue;
                if (!seen.writes) seen.writes = steady_clock::now();
                if (!seen.messages && n.ends_with(".msg")) seen.messages = steady_clock::now();
            }
            return seen.writes.has_value();
        };
    };
    // The first sync is watched to its end, not killed.
    run_and_kill(sync, testing_support::scaled(seconds(60)), [&, watch = writing()] { return watch() && false; });
    const auto end = steady_clock::now();
    ASSERT_TRUE(seen.writes && seen.messages) << "the first sync stored nothing";
    long upper[2] = {duration_cast<microseconds>(*seen.messages - *seen.writes).count(),
                     duration_cast<microseconds>(end - *seen.writes).count()};
    give_work();

    // A sync that ends before its kill (a busy machine makes them vary) narrows the range. The
    // series goes on past `rounds` until half that many kills have landed, so a machine that
    // runs some syncs to their end first only makes it longer (bounded: four times as many).
    std::mt19937 rng(12345);
    for (int r = 0; r < rounds || (f.kills < rounds / 2 && r < 4 * rounds); ++r) {
        long& range = upper[r % 2];
        range = std::max<long>(range, 1'000);
        if (run_and_kill(sync, microseconds(std::uniform_int_distribution<long>(0, range)(rng)), writing())) {
            ++f.kills;
        } else {
            ++f.finished;
            range = range * 2 / 3;
        }
        f.debris += leftovers(dir, load_index(test_key(), dir)).size();
        if (!leave_on_server) converge(r);
        give_work();
    }

    auto clean = pop3_sync(peer_net(), account, test_key(), store.path());
    ASSERT_TRUE(clean) << clean.error();
    const Index index = load_index(test_key(), dir);
    f.after = leftovers(dir, index).size();
    EXPECT_EQ(leftovers(dir, index), std::vector<std::string>{});
    std::multiset<std::string> stored;
    for (const auto& h : index.heads) {
        stored.insert(h.subject);
        auto raw = read_local_message(test_key(), dir, h.num);
        ASSERT_TRUE(raw) << h.num << ": " << raw.error();
        EXPECT_EQ(*raw, message(std::stoi(h.subject.substr(2)))) << h.subject;
    }
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), stored.size()) << "a message indexed twice";
    std::set<std::string> found(stored.begin(), stored.end());
    const std::set<std::string> on_server = server_subjects(user);
    found.insert(on_server.begin(), on_server.end());
    found.insert(deleted_here.begin(), deleted_here.end());
    for (const auto& m : all) f.lost += !found.contains(m);
    EXPECT_EQ(found, all) << "a message is neither on the server nor in the store nor deleted here";
    if (!leave_on_server) {
        EXPECT_EQ(on_server, std::set<std::string>{}) << "the clean sync left mail on the server";
        EXPECT_FALSE(deleted_here.empty()) << "no kill left a stored message on the server";
    }
    if (leave_on_server) {
        EXPECT_EQ(on_server, all);
        EXPECT_EQ(stored.size(), all.size());
    }
    // Every head and deleted copy came from the one mailbox the index names: no kill left one
    // that a later sync would take for another mailbox's mail.
    EXPECT_EQ(index.mailboxes, std::vector<std::string>{mailbox_identity(account)});
    for (const auto& h : index.heads) EXPECT_EQ(h.box, 0u) << h.subject;
    for (const auto& d : index.deleted) EXPECT_EQ(d.box, 0u) << d.uid;
}

// Kills and checks one series, then prints its figures. At least half as many kills as rounds
// must have landed, and some kill must have hit a write, or the series proved nothing.
void kill_series(const char* what, bool leave_on_server, int batch, int rounds) {
    const DovecotUser user = testing_support::add_dovecot_user(what);
    Figures f;
    kill_syncs(user, leave_on_server, batch, rounds, f);
    std::printf("KILL %s: %d kills mid-sync, %d syncs finished first, %zu debris files left by the kills, %zu after "
                "the clean run, %zu lost\n", what, f.kills, f.finished, f.debris, f.after, f.lost);
    EXPECT_GE(f.kills, rounds / 2);
    EXPECT_GT(f.debris, 0u);
}

TEST(KillDuringSync, LeaveOnServerOnLeavesNoDebrisAndLosesNothing) {
    kill_series("pop3-leave-on-server", true, 150, 24);
}

// Each kill is followed by a clean sync and new mail here: smaller batches keep the series short.
TEST(KillDuringSync, LeaveOnServerOffLeavesNoDebrisAndLosesNothing) {
    kill_series("pop3-delete-after", false, 60, 16);
}

TEST(KillDuringSave, TheVaultOpensAndItsOldCopiesGo) {
    TempDir dir;
    const fs::path path = dir / "accounts.json";
    core::UnlockedStore store = *core::unlock_store(path, "geheim");
    const core::StoreKey key = *core::derive_store_key("geheim", store.salt);
    for (int i = 0; i < 40; ++i) {
        core::Account a;
        a.id = "acc" + std::to_string(i);
        a.label = "Konto " + std::to_string(i);
        a.auth = {"user" + std::to_string(i), std::string(2000, 'p')};
        store.accounts.push_back(a);
    }
    ASSERT_TRUE(core::save_store_with_key(path, key, store));

    std::mt19937 rng(777);
    std::uniform_int_distribution<long> when(300, 15'000);
    int kills = 0;
    std::size_t debris = 0;  // temp files found after the kills, each removed by the next save
    const int rounds = 30;
    for (int r = 0; r < rounds; ++r) {
        // The child saves over and over until it is killed: a debris file left by each kill that
        // lands between the temp file's creation and its rename.
        const bool killed = run_and_kill(
            [&] {
                for (;;) (void)core::save_store_with_key(path, key, store);
            },
            microseconds(when(rng)));
        kills += killed;
        for (const auto& e : fs::directory_iterator(dir.path())) debris += e.path().filename() != "accounts.json";
        auto opened = core::unlock_store(path, "geheim");
        ASSERT_TRUE(opened) << "after kill " << r << ": " << opened.error();
        EXPECT_EQ(opened->accounts.size(), store.accounts.size());
    }
    ASSERT_TRUE(core::save_store_with_key(path, key, store));  // the clean run
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"accounts.json"});
    EXPECT_EQ(core::unlock_store(path, "geheim")->accounts, store.accounts);
    std::printf("KILL vault save: %d kills, %zu temp files left by the kills, 0 after the clean save, the vault opened after every kill\n", kills, debris);
    EXPECT_EQ(kills, rounds);
}

}  // namespace
