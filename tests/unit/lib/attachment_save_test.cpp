// Saving attachments into Downloads: the cleaned names, the counters, and what is already there
// (files, directories, dangling symlinks). Messages come from a POP3 local store; every written
// path is checked on disk.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/pop3_store.h"
#include "src/lib/router/attachment_file.h"
#include "src/lib/router/router.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using app::router::Json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// One attachment with this Content-Disposition parameter (given as written, RFC 2231 allowed).
std::string with_attachment(const std::string& disposition_param, const std::string& content) {
    // The text part comes first and the attachment second, so the one attachment has index 0; the
    // parameter is pasted verbatim after "attachment; ".
    return "From: a@example.org\r\nSubject: Anhang\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nText\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; " +
           disposition_param + "\r\n\r\n" + content + "\r\n--b--\r\n";
}

// Sets up an unlocked vault in memory with one POP3 account pop1 and a fixed key, so messages can
// be stored and read back; HOME points at a temp folder so Downloads lies inside it.
class Save : public ::testing::Test {
protected:
    void SetUp() override {
        app.store_path = data / "accounts.json";
        core::Account a;
        a.id = "pop1";
        a.protocol = "pop3";
        app::Vault v;
        v.store.accounts = {a};
        v.key.fill(3);
        app.vault = std::move(v);
        ::setenv("HOME", home.path().c_str(), 1);
    }
    // Stores the message and answers its number.
    std::uint32_t store(const std::string& raw) {
        // Each message is stored under "u" plus the counter, and that counter is the uid the save
        // route takes.
        const auto dir = core::pop3::pop3_dir(data.path(), "pop1");
        EXPECT_TRUE(core::pop3::store_downloaded_message(app.vault->key, dir, "u" + std::to_string(next), raw, "", "", ""));
        return static_cast<std::uint32_t>(next++);
    }
    app::router::ApiResult save(std::uint32_t uid) {
        return app::router::route_api(app, "POST", "/api/attachment/save", Json{{"id", "pop1"}, {"uid", uid}, {"index", 0}});
    }
    fs::path downloads() const { return home.path() / "Downloads"; }

    TempDir data, home;
    app::AppState app;
    std::uint64_t next = 0;
};

// Slashes, backslashes, colon, question mark and control characters become underscores, so no name
// climbs out. "." and ".." cannot be files: they are written as "anhang (1)" and "anhang (2)" even
// before a plain anhang exists, a blank name becomes anhang, and the next empty one, finding
// anhang, (1) and (2) taken, gets (3).
TEST_F(Save, NamesAreCleanedAndNeverLeaveDownloads) {
    struct Case {
        std::string param;      // as written in the header
        std::string name;       // the answer's name
        std::string file;       // the file written inside Downloads
    };
    const Case cases[] = {
        {"filename=\"Rechnung M\xC3\xA4rz/2024.pdf\"", "Rechnung M\xC3\xA4rz_2024.pdf", "Rechnung M\xC3\xA4rz_2024.pdf"},
        {"filename=\"../../etc/passwd\"", ".._.._etc_passwd", ".._.._etc_passwd"},
        {"filename=\"..\\\\..\\\\boot.ini\"", ".._.._boot.ini", ".._.._boot.ini"},
        {"filename=\"a:b?.txt\"", "a_b_.txt", "a_b_.txt"},
        {"filename*=utf-8''%01x%7F%0Ay.txt", "_x__y.txt", "_x__y.txt"},
        // U+202E (right-to-left override) would show "exe.txt" as "txt.exe": the engine names it
        // by its code point, which the file name keeps in its safe characters.
        {"filename*=utf-8''%E2%80%AEtxt.exe", "_U_202E_txt.exe", "_U_202E_txt.exe"},
        {"filename=\"..\"", "..", "anhang (1)"},
        {"filename=\".\"", ".", "anhang (2)"},
        {"filename=\"   \"", "anhang", "anhang"},
        {"filename=\"\"", "anhang", "anhang (3)"},
        {"filename=\".profil\"", ".profil", ".profil"},
    };
    for (const Case& c : cases) {  // in turn, into one Downloads
        const std::string content = "inhalt of " + c.param;
        auto r = save(store(with_attachment(c.param, content)));
        ASSERT_TRUE(r) << c.param << ": " << r.error();
        EXPECT_EQ((*r)["name"], c.name) << c.param;
        EXPECT_EQ((*r)["ok"], true);
        const fs::path want = downloads() / c.file;
        EXPECT_EQ((*r)["path"], want.string()) << c.param;
        EXPECT_EQ(read_file(want), content) << c.param;
    }
    // Nothing but the files above, all directly inside Downloads.
    std::size_t files = 0;
    // Counting regular files under HOME shows that each case wrote exactly one file and nothing
    // landed outside Downloads.
    for (const auto& e : fs::recursive_directory_iterator(home.path())) files += e.is_regular_file();
    EXPECT_EQ(files, std::size(cases));
    EXPECT_FALSE(fs::exists(home.path() / "etc"));
}

// A name already used by a file, a directory or a symlink, even one whose target is missing, gets
// the lowest free counter before the extension; notiz and notiz (1) are both dangling links, so
// the new file is notiz (2).
TEST_F(Save, ExistingFilesSymlinksAndDirectoriesGetTheNextCounter) {
    fs::create_directories(downloads() / "archiv.tar.gz");  // a directory in the way
    write_file(downloads() / "bericht.pdf", "alt");
    fs::create_symlink(home.path() / "nirgends" / "ziel", downloads() / "notiz");  // dangling
    fs::create_symlink(home.path() / "nirgends" / "ziel2", downloads() / "notiz (1)");
    struct Case {
        std::string param;
        std::string file;
    };
    const Case cases[] = {
        {"filename=bericht.pdf", "bericht (1).pdf"}, {"filename=bericht.pdf", "bericht (2).pdf"},
        {"filename=archiv.tar.gz", "archiv.tar (1).gz"}, {"filename=notiz", "notiz (2)"},
    };
    for (const Case& c : cases) {
        auto r = save(store(with_attachment(c.param, "neu")));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["path"], (downloads() / c.file).string());
        EXPECT_EQ(read_file(downloads() / c.file), "neu");
    }
    EXPECT_EQ(read_file(downloads() / "bericht.pdf"), "alt");
    EXPECT_FALSE(fs::exists(home.path() / "nirgends"));  // no symlink was followed
    EXPECT_TRUE(fs::is_symlink(downloads() / "notiz"));
}

// A file named Downloads gives error 20 and a read-only Downloads error 13, each answered as the
// system's text.
TEST_F(Save, UnusableDownloadsAnswersTheSystemsText) {
    write_file(downloads(), "eine Datei, kein Ordner");
    EXPECT_EQ(save(store(with_attachment("filename=a.txt", "x"))).error(), "Not a directory (os error 20)");
    if (::geteuid() != 0) {  // root writes anywhere
        fs::remove(downloads());
        fs::create_directory(downloads());
        fs::permissions(downloads(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(save(store(with_attachment("filename=a.txt", "x"))).error(), "Permission denied (os error 13)");
        fs::permissions(downloads(), fs::perms::owner_all);
    }
    // Nothing written when the attachment is not there.
    EXPECT_EQ(app::router::route_api(app, "POST", "/api/attachment/save", Json{{"id", "pop1"}, {"uid", 77}}).error(),
              "Lokale Nachricht nicht gefunden");
    EXPECT_EQ(app::router::route_api(app, "POST", "/api/attachment/save",
                                     Json{{"id", "pop1"}, {"uid", store(with_attachment("filename=a", "x"))}, {"index", 1}})
                  .error(),
              "Anhang nicht gefunden");
}

// With HOME unset Downloads is ./Downloads, with HOME empty the relative Downloads; both lie in
// the temporary current folder, and the second save finds a.txt and writes a (1).txt.
TEST_F(Save, WithoutHomeTheCurrentFolderHoldsDownloads) {
    TempDir cwd;
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    const std::uint32_t uid = store(with_attachment("filename=a.txt", "x"));
    ::unsetenv("HOME");
    auto unset = save(uid);
    ::setenv("HOME", "", 1);
    auto empty = save(uid);
    // The working directory is restored before any ASSERT can return early, so later tests run in
    // the original folder.
    fs::current_path(before);
    ASSERT_TRUE(unset) << unset.error();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ((*unset)["path"], "./Downloads/a.txt");
    EXPECT_EQ((*empty)["path"], "Downloads/a (1).txt");
    EXPECT_EQ(read_file(cwd / "Downloads/a.txt"), "x");
    EXPECT_EQ(read_file(cwd / "Downloads/a (1).txt"), "x");
}

// The name is split as std::filesystem::path splits stem and extension: a leading dot alone
// belongs to the stem, "a." has the extension ".", "..." splits into ".." and ".", and "." or ".."
// become anhang with the counter.
TEST(NumberedName, StemAndExtensionAsPathsSplitThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"bericht.pdf", "bericht (3).pdf"}, {"archiv.tar.gz", "archiv.tar (3).gz"}, {"notiz", "notiz (3)"},
        {".profil", ".profil (3)"}, {"..", "anhang (3)"}, {".", "anhang (3)"}, {"a.", "a (3)."}, {"...", ".. (3)."},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(app::router::numbered_name(in, 3), want) << in;
}

}  // namespace
