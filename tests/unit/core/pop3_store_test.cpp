#include "core/pop3_store.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using namespace core::pop3;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

core::StoreKey key_of(std::uint8_t b) {
    core::StoreKey k;
    k.fill(b);
    return k;
}

const core::StoreKey kKey = key_of(7);
const core::StoreKey kOtherKey = key_of(9);

std::string plaintext_of(const fs::path& file, const core::StoreKey& key = kKey) {
    auto box = read_sealed_file(file);
    if (!box) return "<no box>";
    auto plain = core::open_sealed(key, *box);
    if (!plain) return "<" + plain.error() + ">";
    return std::string(plain->begin(), plain->end());
}

unsigned mode_of(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

void store(const fs::path& dir, const std::string& uid, const std::string& raw = "Subject: x\r\n\r\nbody\r\n") {
    ASSERT_TRUE(store_downloaded_message(kKey, dir, uid, raw, "Anna", "Hallo " + uid, "2024-01-02T09:05:07Z"));
}

// A head as an older index kept it: without what the sync learns of the server's copy.
StoredHead plain(StoredHead h) {
    h.size.reset();
    h.sha256.clear();
    h.cut = false;
    h.box = 0;
    return h;
}

Arrival arrival(const std::string& uid, std::string_view raw) {
    return Arrival{uid, "", std::nullopt, message_digest(raw), true};
}

std::vector<std::uint64_t> nums(const std::vector<StoredHead>& heads) {
    std::vector<std::uint64_t> out;
    for (const auto& h : heads) out.push_back(h.num);
    return out;
}

TEST(Pop3Dir, PlainIdsStayAndEverythingElseIsEncodedInsidePop3) {
    struct Case {
        std::string id, name;
    };
    const Case cases[] = {
        {"aB3_-x", "aB3_-x"},
        {"", "~"},
        {".", "~2e"},
        {"..", "~2e2e"},
        {"../../etc", "~2e2e2f2e2e2f657463"},
        {"a/b", "~612f62"},
        {"é", "~c3a9"},
        {"~2e", "~7e3265"},  // an encoded-looking id cannot meet the name of another id
    };
    const fs::path store = "/data/app";
    for (const auto& c : cases) {
        fs::path p = pop3_dir(store, c.id);
        EXPECT_EQ(p, store / "pop3" / c.name) << c.id;
        EXPECT_EQ(p.parent_path(), store / "pop3") << c.id;
    }
}

TEST(Pop3Index, WrittenCompactInDeclaredKeyOrder) {
    Index index{{{"u\"1", 0, "Jürg", "Grüße\n", "", true, false}, {"u2", 5, "", "", "2024-01-02T09:05:07+01:00", false, true}}, 6};
    const std::string text = serialize_index(index);
    EXPECT_EQ(text,
              "{\"heads\":[{\"uid\":\"u\\\"1\",\"num\":0,\"from\":\"Jürg\",\"subject\":\"Grüße\\n\",\"date\":\"\","
              "\"seen\":true,\"flagged\":false},{\"uid\":\"u2\",\"num\":5,\"from\":\"\",\"subject\":\"\","
              "\"date\":\"2024-01-02T09:05:07+01:00\",\"seen\":false,\"flagged\":true}],\"next_num\":6}");
    EXPECT_EQ(parse_index(text), index);

    // What the sync learns of the server's copies follows, only where it is known.
    index.heads[1].size = 120;
    index.heads[1].sha256 = "ab12";
    index.heads[1].cut = true;
    index.heads[1].box = 1;
    index.deleted = {{"d1", 300, "cd34", 0}, {"d2", std::nullopt, "", 1}};
    index.mailboxes = {"pop.example.org:995/anna", "mail.example.org:995/anna"};
    index.recheck = "r1";
    const std::string more = serialize_index(index);
    EXPECT_EQ(more.substr(more.find("\"flagged\":true")),
              "\"flagged\":true,\"size\":120,\"sha256\":\"ab12\",\"cut\":true,\"box\":1}],\"next_num\":6,"
              "\"deleted_copies\":[{\"uid\":\"d1\",\"size\":300,\"sha256\":\"cd34\"},{\"uid\":\"d2\",\"box\":1}],"
              "\"mailboxes\":[\"pop.example.org:995/anna\",\"mail.example.org:995/anna\"],\"recheck\":\"r1\"}");
    EXPECT_EQ(parse_index(more), index);
}

TEST(Pop3Index, ReadingRules) {
    struct Case {
        std::string text;
        bool ok;
        Index want;
    };
    const Case cases[] = {
        {"{}", true, {}},
        {R"({"heads":[{"uid":"a"}]})", true, {{{"a", 0, "", "", "", false, false}}, 0}},
        {R"({"next_num":4,"extra":[1,{"x":2}],"heads":[{"flagged":true,"uid":"a","other":null,"num":3}]})", true,
         {{{"a", 3, "", "", "", false, true}}, 4}},
        {R"({"heads":[{"num":1}]})", false, {}},                       // uid is required
        {R"({"heads":[{"uid":"a","seen":true,"seen":false}]})", false, {}},  // a key twice
        {R"({"heads":[],"heads":[]})", false, {}},
        {R"({"heads":[{"uid":"a","num":-1}]})", false, {}},
        {R"({"heads":[{"uid":"a","seen":null}]})", false, {}},
        {R"({"next_num":18446744073709551616})", false, {}},
        {R"({"heads":{}})", false, {}},
        {R"([])", false, {}},
        {R"({"heads":[]} x)", false, {}},
        // An older index's deleted UIDs: copies of unknown size and digest, of its one mailbox;
        // one the new list also names is not taken twice.
        {R"({"deleted":["b","a","a"]})", true, {{}, 0, {{"b"}, {"a"}}, {}}},
        {R"({"deleted_copies":[{"uid":"a","sha256":"f0"}],"deleted":["a","c"]})", true,
         {{}, 0, {{"a", std::nullopt, "f0", 0}, {"c"}}, {}}},
        {R"({"deleted":[1]})", false, {}},
        {R"({"deleted_copies":[{"size":1}]})", false, {}},
        {R"({"heads":[{"uid":"a","cut":1}]})", false, {}},
        {R"({"mailboxes":["x",null]})", false, {}},
        {R"({"recheck":true})", false, {}},
    };
    for (const auto& c : cases) {
        auto got = parse_index(c.text);
        EXPECT_EQ(got.has_value(), c.ok) << c.text;
        if (got && c.ok) {
            EXPECT_EQ(*got, c.want) << c.text;
        }
    }
}

TEST(Pop3Store, FirstMessagesNumberedFromZeroInPrivateFiles) {
    TempDir tmp;
    const fs::path dir = pop3_dir(tmp.path(), "acc1");
    for (std::string uid : {"A", "B", "C"}) store(dir, uid, "Subject: " + uid + "\r\n\r\nbody\r\n");

    Index index = load_index(kKey, dir);
    EXPECT_EQ(nums(index.heads), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(index.next_num, 3u);
    EXPECT_EQ(plain(index.heads[1]), (StoredHead{"B", 1, "Anna", "Hallo B", "2024-01-02T09:05:07Z", false, false}));
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(mode_of(dir / (std::to_string(n) + ".msg")), 0600u);
        EXPECT_EQ(plaintext_of(dir / (std::to_string(n) + ".msg")),
                  std::string("Subject: ") + char('A' + n) + "\r\n\r\nbody\r\n");
    }
    EXPECT_EQ(mode_of(dir / "index.json"), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    // On disk only the box is readable: {"iv":…,"ct":…}, and its plaintext is the compact index.
    const std::string disk = read_file(dir / "index.json");
    EXPECT_EQ(disk, core::serialize_sealed(*read_sealed_file(dir / "index.json")));
    EXPECT_EQ(read_file(dir / "1.msg"), core::serialize_sealed(*read_sealed_file(dir / "1.msg")));
    EXPECT_EQ(disk.find("Hallo"), std::string::npos);
    EXPECT_EQ(plaintext_of(dir / "index.json"), serialize_index(index));
    EXPECT_EQ(nums(load_heads_newest_first(kKey, dir)), (std::vector<std::uint64_t>{2, 1, 0}));
    EXPECT_EQ(stored_uids(kKey, dir), (std::set<std::string>{"A", "B", "C"}));
    // Nothing but the store's own files (no temp files left behind).
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"0.msg", "1.msg", "2.msg", "index.json"}));
}

// A UID names a message only together with its bytes: the same bytes again write nothing, other
// bytes under the same UID (a server that handed it out again) are a message of their own.
TEST(Pop3Store, KnownUidIsAnotherMessageUnlessItsBytesAreTheSame) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    store(dir, "A");
    const std::string before = read_file(dir / "index.json");
    store(dir, "A");
    EXPECT_EQ(read_file(dir / "index.json"), before);
    EXPECT_FALSE(fs::exists(dir / "1.msg"));
    ASSERT_TRUE(store_downloaded_message(kKey, dir, "A", "other bytes", "x", "y", "z"));
    const Index index = load_index(kKey, dir);
    ASSERT_EQ(index.heads.size(), 2u);
    EXPECT_EQ(index.heads[1], (StoredHead{"A", 1, "x", "y", "z", false, false, std::nullopt,
                                          message_digest("other bytes"), false, 0}));
    EXPECT_EQ(read_local_message(kKey, dir, 1), "other bytes");
    EXPECT_EQ(read_local_message(kKey, dir, 0), "Subject: x\r\n\r\nbody\r\n");
}

TEST(Pop3Store, KnownUidWhoseFileDoesNotReadBackTakesTheNewCopyInItsRow) {
    struct Case {
        std::string name;
        std::optional<std::string> file;  // B's file afterwards; nothing = removed
    };
    const Case cases[] = {
        {"file removed", std::nullopt},
        {"sealed under another key", core::serialize_sealed(*core::seal(kOtherKey, std::string_view("old B")))},
        {"not a box", "garbage"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path dir = tmp / "acc";
        for (std::string uid : {"A", "B", "C"}) store(dir, uid);
        ASSERT_TRUE(set_local_seen(kKey, dir, 1, true));
        ASSERT_TRUE(set_local_flagged(kKey, dir, 1, true));
        if (c.file)
            write_file(dir / "1.msg", *c.file);
        else
            fs::remove(dir / "1.msg");

        ASSERT_TRUE(store_downloaded_message(kKey, dir, "B", "new B", "x", "y", "z")) << c.name;
        Index index = load_index(kKey, dir);
        EXPECT_EQ(nums(index.heads), (std::vector<std::uint64_t>{0, 3, 2})) << c.name;
        EXPECT_EQ(index.heads[1], (StoredHead{"B", 3, "Anna", "Hallo B", "2024-01-02T09:05:07Z", true, true,
                                              std::nullopt, message_digest("new B"), false, 0}))
            << c.name;
        EXPECT_EQ(index.next_num, 4u) << c.name;
        EXPECT_EQ(read_local_message(kKey, dir, 3), "new B") << c.name;
        // The copy that did not read back is left as it was.
        if (c.file) {
            EXPECT_EQ(read_file(dir / "1.msg"), *c.file) << c.name;
        }
        // Now it reads back: the same copy again writes nothing.
        const std::string before = read_file(dir / "index.json");
        ASSERT_TRUE(store_downloaded_message(kKey, dir, "B", "new B", "", "", "")) << c.name;
        EXPECT_EQ(read_file(dir / "index.json"), before) << c.name;
        EXPECT_FALSE(fs::exists(dir / "4.msg")) << c.name;
    }
}

TEST(Pop3Store, DeletedNumberIsNeverHandedOutAgain) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    for (std::string uid : {"A", "B", "C"}) store(dir, uid);
    ASSERT_TRUE(delete_local_message(kKey, dir, 1));
    EXPECT_FALSE(fs::exists(dir / "1.msg"));
    EXPECT_EQ(read_local_message(kKey, dir, 1).error(), kLocalMessageNotFound);
    store(dir, "D");
    Index index = load_index(kKey, dir);
    EXPECT_EQ(nums(index.heads), (std::vector<std::uint64_t>{0, 2, 3}));
    EXPECT_EQ(index.heads.back().uid, "D");
    // B is remembered as deleted, with its digest: storing the same B again writes nothing; the
    // next new one gets 4.
    store(dir, "B");
    store(dir, "E");
    index = load_index(kKey, dir);
    EXPECT_EQ(nums(index.heads), (std::vector<std::uint64_t>{0, 2, 3, 4}));
    EXPECT_EQ(index.deleted, (std::vector<DeletedCopy>{{"B", std::nullopt, message_digest("Subject: x\r\n\r\nbody\r\n"), 0}}));
    EXPECT_FALSE(fs::exists(dir / "5.msg"));
}

TEST(Pop3Store, FlagsChangeOnlyTheirHeadAndAlwaysRewriteTheIndex) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    for (std::string uid : {"A", "B"}) store(dir, uid);
    ASSERT_TRUE(set_local_seen(kKey, dir, 1, true));
    ASSERT_TRUE(set_local_flagged(kKey, dir, 0, true));
    Index index = load_index(kKey, dir);
    EXPECT_FALSE(index.heads[0].seen);
    EXPECT_TRUE(index.heads[0].flagged);
    EXPECT_TRUE(index.heads[1].seen);
    EXPECT_FALSE(index.heads[1].flagged);

    const std::string before = read_file(dir / "index.json");
    ASSERT_TRUE(set_local_flagged(kKey, dir, 42, true));
    EXPECT_NE(read_file(dir / "index.json"), before);  // resealed with a fresh nonce
    EXPECT_EQ(load_index(kKey, dir), index);

    // An account without any store yet gets an empty index on its first flag change.
    const fs::path fresh = tmp / "fresh";
    ASSERT_TRUE(set_local_seen(kKey, fresh, 0, true));
    EXPECT_EQ(plaintext_of(fresh / "index.json"), "{\"heads\":[],\"next_num\":0}");
}

TEST(Pop3Store, NewKeyShowsOldFilesAsAbsentAndNeverReplacesThem) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    for (std::string uid : {"A", "B"}) store(dir, uid);
    const std::string old_index = read_file(dir / "index.json");
    const std::string old0 = read_file(dir / "0.msg"), old1 = read_file(dir / "1.msg");

    EXPECT_EQ(load_index(kOtherKey, dir), Index{});
    EXPECT_TRUE(load_heads_newest_first(kOtherKey, dir).empty());
    EXPECT_EQ(read_local_message(kOtherKey, dir, 0).error(), core::kDecryptFailed);

    // The next sync under the new key stores the server's messages again, beside the old files.
    ASSERT_TRUE(store_downloaded_message(kOtherKey, dir, "A", "new A", "", "", ""));
    ASSERT_TRUE(store_downloaded_message(kOtherKey, dir, "C", "new C", "", "", ""));
    EXPECT_EQ(read_file(dir / "0.msg"), old0);
    EXPECT_EQ(read_file(dir / "1.msg"), old1);
    Index index = load_index(kOtherKey, dir);
    EXPECT_EQ(nums(index.heads), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(index.next_num, 4u);
    EXPECT_EQ(read_local_message(kOtherKey, dir, 3), "new C");
    // The index that did not open is kept aside, still readable with the old key.
    EXPECT_EQ(read_file(dir / "index.json.unreadable"), old_index);
    EXPECT_EQ(read_local_message(kKey, dir, 1), "Subject: x\r\n\r\nbody\r\n");
}

TEST(Pop3Store, DamagedFilesReadAsAbsent) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    store(dir, "A");
    struct Case {
        std::string name, content;
    };
    const Case cases[] = {
        {"not json", "garbage"},
        {"empty", ""},
        {"box without ct", R"({"iv":"AAAAAAAAAAAAAAAA"})"},
        {"bad base64", R"({"iv":"AAAA AAAAAAAAAAA","ct":"AAAA"})"},
    };
    for (const auto& c : cases) {
        write_file(dir / "0.msg", c.content);
        auto got = read_local_message(kKey, dir, 0);
        if (c.name == "bad base64")
            EXPECT_FALSE(got.has_value()) << c.name;  // the decoder's text
        else
            EXPECT_EQ(got.error(), kLocalMessageNotFound) << c.name;
        write_file(dir / "index.json", c.content);
        EXPECT_EQ(load_index(kKey, dir), Index{}) << c.name;
    }
    // An index whose plaintext has a head without uid is unreadable as a whole.
    write_sealed_file(dir / "index.json", *core::seal(kKey, std::string_view(R"({"heads":[{"uid":"a"},{"num":1}],"next_num":2})")));
    EXPECT_EQ(load_index(kKey, dir), Index{});
}

TEST(Pop3Store, SealedFileTextIsTheBoxFormEvenForOddBoxes) {
    TempDir tmp;
    const core::Sealed odd{"a\"b", "c\\d\n"};
    ASSERT_TRUE(write_sealed_file(tmp / "x" / "odd.msg", odd));
    EXPECT_EQ(read_file(tmp / "x" / "odd.msg"), core::serialize_sealed(odd));
    auto back = read_sealed_file(tmp / "x" / "odd.msg");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->iv, odd.iv);
    EXPECT_EQ(back->ct, odd.ct);
}

TEST(Pop3Store, TextThatIsNotUtf8DoesNotCostTheIndex) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    store(dir, "A");
    ASSERT_TRUE(store_downloaded_message(kKey, dir, "B", "m", "J\xfcrg", "Gr\xc3\x28", ""));
    Index index = load_index(kKey, dir);
    ASSERT_EQ(index.heads.size(), 2u);
    EXPECT_EQ(index.heads[1].from, "J\xef\xbf\xbdrg");
    EXPECT_EQ(index.heads[1].subject, "Gr\xef\xbf\xbd(");
}

TEST(Pop3Store, UidWithNulReadsBackAsListed) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    const std::string uid("a\0b", 3);  // valid UTF-8 as the POP3 reader takes it
    ASSERT_TRUE(store_downloaded_message(kKey, dir, uid, "m", "", "", ""));
    EXPECT_EQ(stored_uids(kKey, dir), std::set<std::string>{uid});
    const Index index{{StoredHead{uid, 3, std::string("x\0", 2), "", "", false, false}}, 4};
    EXPECT_EQ(parse_index(serialize_index(index)), index);
}

TEST(Pop3Store, WriteFailureGivesTheSystemText) {
    TempDir tmp;
    write_file(tmp / "pop3", "a file where the folder belongs");
    const fs::path dir = pop3_dir(tmp.path(), "acc");
    EXPECT_EQ(store_downloaded_message(kKey, dir, "A", "x", "", "", "").error(), "Not a directory (os error 20)");
    EXPECT_EQ(set_local_seen(kKey, dir, 0, true).error(), "Not a directory (os error 20)");
}

TEST(Pop3Store, ConcurrentChangesOfOneAccountLoseNothing) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    // Another spelling of the same folder must share its lock.
    const fs::path other_spelling = dir / "." / "";
    constexpr int kThreads = 4, kEach = 10;
    for (int i = 0; i < kThreads * kEach; ++i) store(dir, "old" + std::to_string(i));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const fs::path& d = (i % 2) ? dir : other_spelling;
                EXPECT_TRUE(store_downloaded_message(kKey, d, "new" + std::to_string(t * kEach + i), "m", "", "", ""));
                EXPECT_TRUE(set_local_flagged(kKey, d, static_cast<std::uint64_t>(i * kThreads + t), true));
            }
        });
    for (auto& th : threads) th.join();
    Index index = load_index(kKey, dir);
    ASSERT_EQ(index.heads.size(), 2u * kThreads * kEach);
    EXPECT_EQ(index.next_num, 2u * kThreads * kEach);
    std::set<std::uint64_t> distinct;
    for (const auto& h : index.heads) distinct.insert(h.num);
    EXPECT_EQ(distinct.size(), index.heads.size());
    for (const auto& h : index.heads) EXPECT_EQ(h.flagged, h.uid.starts_with("old")) << h.uid;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(Pop3Store, BatchNumbersAndIndexesItsMessagesAtFlush) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    store(dir, "old");
    MessageBatch batch(kKey, dir);
    const core::Sealed a = *core::seal(kKey, std::string_view("bytes of A"));
    const core::Sealed b = *core::seal(kKey, std::string_view("Subject: x\r\n\r\nbody\r\n"));
    ASSERT_TRUE(batch.add(arrival("A", "bytes of A"), a, "fa", "sa", "da"));
    ASSERT_TRUE(batch.add(arrival("B", "Subject: x\r\n\r\nbody\r\n"), b, "fb", "sb", "db"));
    // A message twice in one batch is stored once.
    ASSERT_TRUE(batch.add(arrival("A", "bytes of A"), a, "fa", "sa", "da"));
    EXPECT_EQ(stored_uids(kKey, dir), (std::set<std::string>{"old"}));  // not listed before the flush
    EXPECT_FALSE(fs::exists(dir / "1.msg"));

    // Meanwhile another sync stores the same B and a new C.
    store(dir, "B");
    store(dir, "C");
    ASSERT_TRUE(batch.flush());
    Index index = load_index(kKey, dir);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& h : index.heads) got.emplace_back(h.uid, h.num);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{{"old", 0}, {"B", 1}, {"C", 2}, {"A", 3}}));
    EXPECT_EQ(plain(index.heads.back()), (StoredHead{"A", 3, "fa", "sa", "da", false, false}));
    EXPECT_EQ(batch.stored(), 1u);
    EXPECT_EQ(index.next_num, 4u);
    EXPECT_EQ(read_local_message(kKey, dir, 3), "bytes of A");
    EXPECT_EQ(read_local_message(kKey, dir, 1), "Subject: x\r\n\r\nbody\r\n");  // the indexed B stays
    EXPECT_EQ(mode_of(dir / "3.msg"), 0600u);
    // The batch's copy of B gave way, and no temp file is left.
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"0.msg", "1.msg", "2.msg", "3.msg", "index.json"}));
    ASSERT_TRUE(batch.flush());  // nothing pending: no change
    EXPECT_EQ(load_index(kKey, dir), index);
}

TEST(Pop3Store, BatchDroppedWithoutFlushLeavesNothingBehind) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    store(dir, "old");
    {
        MessageBatch batch(kKey, dir);
        ASSERT_TRUE(batch.add(arrival("A", "a"), *core::seal(kKey, std::string_view("a")), "", "", ""));
    }
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"0.msg", "index.json"}));
    EXPECT_EQ(stored_uids(kKey, dir), (std::set<std::string>{"old"}));
}

// What a killed sync or deletion leaves: temp files of the store's own naming and message files no
// head names. Only those go; every file the index names, or that the store cannot prove its own,
// stays.
TEST(Pop3Debris, RemovesOwnTempFilesAndOrphansOnly) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    for (std::string uid : {"A", "B"}) store(dir, uid);
    const std::string named0 = read_file(dir / "0.msg");
    const std::string orphan = read_file(dir / "1.msg");
    ASSERT_TRUE(delete_local_message(kKey, dir, 1));
    write_file(dir / "1.msg", orphan);   // a deletion killed after the index was written
    write_file(dir / "7.msg", orphan);   // a commit killed between its renames
    write_file(dir / "8.msg", read_file(dir / "index.json").substr(0, 10));  // not a box: kept
    ASSERT_TRUE(store_downloaded_message(kOtherKey, tmp / "other", "Z", "z", "", "", ""));
    fs::copy_file(tmp / "other" / "0.msg", dir / "9.msg");  // sealed under another key: kept
    for (const char* debris : {".pending-Ab3xZ9", ".index.json.tmp-q1W2e3", ".12.msg.tmp-000000"})
        write_file(dir / debris, "half");
    for (const char* other : {".pending-Ab3xZ", ".pending-Ab3xZ9!", ".index.json.tmp-", ".012.msg.tmp-abcdef",
                              "notes.txt", "012.msg", ".accounts.json.tmp-abcdef", "index.json.old"})
        write_file(dir / other, "not ours");
    fs::create_directory(dir / ".pending-dir001");  // not a plain file
    fs::create_symlink(dir / "0.msg", dir / "10.msg");

    DebrisRemoved removed = remove_debris(kKey, dir);
    EXPECT_EQ(removed.temp_files, 3u);
    EXPECT_EQ(removed.orphans, 2u);
    EXPECT_EQ(names_in(dir),
              (std::set<std::string>{"0.msg", "index.json", "8.msg", "9.msg", ".pending-Ab3xZ", ".pending-Ab3xZ9!",
                                     ".index.json.tmp-", ".012.msg.tmp-abcdef", "notes.txt", "012.msg",
                                     ".accounts.json.tmp-abcdef", "index.json.old", ".pending-dir001",
                                     "10.msg"}));
    EXPECT_EQ(read_file(dir / "0.msg"), named0);
    EXPECT_EQ(nums(load_index(kKey, dir).heads), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(remove_debris(kKey, dir).orphans + remove_debris(kKey, dir).temp_files, 0u);
}

TEST(Pop3Debris, AFolderWhoseIndexDoesNotOpenOrWasMovedAsideKeepsItsMessages) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    for (std::string uid : {"A", "B"}) store(dir, uid);
    write_file(dir / "5.msg", read_file(dir / "1.msg"));
    write_file(dir / ".pending-Ab3xZ9", "half");
    // Under another key the index does not open: nothing at all is touched.
    DebrisRemoved none = remove_debris(kOtherKey, dir);
    EXPECT_EQ(none.temp_files + none.orphans, 0u);
    EXPECT_TRUE(fs::exists(dir / ".pending-Ab3xZ9"));

    // Once that index is moved aside, a new index starts: temp files go, message files stay, since
    // the index aside may name them.
    ASSERT_TRUE(store_downloaded_message(kOtherKey, dir, "C", "c", "", "", ""));
    ASSERT_TRUE(fs::exists(dir / "index.json.unreadable"));
    DebrisRemoved aside = remove_debris(kOtherKey, dir);
    EXPECT_EQ(aside.temp_files, 1u);
    EXPECT_EQ(aside.orphans, 0u);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"0.msg", "1.msg", "2.msg", "5.msg", "index.json",
                                                    "index.json.unreadable"}));
}

TEST(Pop3Debris, PendingFilesOfAnOpenBatchAreLeftAlone) {
    TempDir tmp;
    const fs::path dir = tmp / "acc";
    store(dir, "old");
    MessageBatch batch(kKey, dir);
    ASSERT_TRUE(batch.add(arrival("A", "a"), *core::seal(kKey, std::string_view("a")), "", "", ""));
    EXPECT_EQ(remove_debris(kKey, dir).temp_files, 0u);
    ASSERT_TRUE(batch.flush());
    EXPECT_EQ(stored_uids(kKey, dir), (std::set<std::string>{"old", "A"}));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"0.msg", "1.msg", "index.json"}));
}

TEST(Pop3Store, RemoveHeadByNumKeepsOrder) {
    std::vector<StoredHead> heads;
    for (auto [uid, num] : {std::pair{"a", 1}, {"b", 2}, {"c", 1}, {"d", 3}})
        heads.push_back(StoredHead{uid, static_cast<std::uint64_t>(num), "", "", "", false, false});
    auto out = remove_head_by_num(heads, 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].uid, "b");
    EXPECT_EQ(out[1].uid, "d");
}

}  // namespace
