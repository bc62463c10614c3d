/*
 * Tests the data-folder helpers: user_data_dir picks the folder through an injected environment
 * lookup, create_private_dirs makes missing folders for the owner only, and lock_data_folder lets
 * one holder at a time own a lock file in the folder. The lookup is a lambda over a map, so no
 * real environment variable is read or changed.
 */
#include "src/lib/app_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "tests/support/test_env.h"

using testing_support::TempDir;

// XDG_DATA_HOME is used only when absolute; otherwise HOME plus .local/share, e.g. HOME=/home/u
// gives /home/u/.local/share/ch.example.app, and a relative or missing HOME gives an error.
TEST(UserDataDir, FollowsXdgThenHomeAndIgnoresRelativeOrEmptyValues) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string want;  // empty: no folder
    };
    const Case cases[] = {
        {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/ch.example.app"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/ch.example.app"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/ch.example.app"},
        {{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/ch.example.app"},
        {{{"HOME", "relative"}}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // A name not in the map answers nullptr, as getenv does for an unset variable.
        auto got = app::user_data_dir("ch.example.app", [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        if (c.want.empty()) {
            EXPECT_FALSE(got) << c.want;
        } else {
            ASSERT_TRUE(got) << c.want << ": " << got.error();
            EXPECT_EQ(got->string(), c.want);
        }
    }
}

TEST(CreatePrivateDirs, NewFoldersArePrivateAndExistingOnesKeepTheirMode) {
    TempDir tmp;
    const auto existing = tmp / "share";
    // The chmod sets 0755 after mkdir, since the umask may have removed bits from the mode given
    // to mkdir.
    ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
    ::chmod(existing.c_str(), 0755);
    // Both missing levels are created with 0700, while the existing parent keeps 0755.
    app::create_private_dirs(existing / "a" / "ch.example.app");

    struct stat st {};
    ASSERT_EQ(::stat((existing / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((existing / "a" / "ch.example.app").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // A file in the way is not an error here; the vault write reports it later.
    testing_support::write_file(tmp / "file", "x");
    // A path through a regular file cannot be made; the call neither throws nor creates anything.
    app::create_private_dirs(tmp / "file" / "sub");
    EXPECT_FALSE(std::filesystem::exists(tmp / "file" / "sub"));
}

// The first lock holds the folder, a second attempt fails with a message naming the folder, a
// moved-to lock still holds it, and leaving the scope frees it; the lock file has mode 0600.
TEST(DataFolderLock, OneHolderAtATimeAndFreeAgainOnceDropped) {
    TempDir tmp;
    const std::string refused = "Der Datenordner " + tmp.path().string() +
                                " wird schon von einem anderen Tavimo-Prozess verwendet; dieser Prozess schreibt nichts hinein.";
    {
        auto first = app::lock_data_folder(tmp.path());
        ASSERT_TRUE(first) << first.error();
        EXPECT_TRUE(first->held());
        // flock belongs to the open file: a second open, even in this process, is refused.
        auto second = app::lock_data_folder(tmp.path());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), refused);
        app::DataFolderLock moved = std::move(*first);
        EXPECT_TRUE(moved.held());
        EXPECT_FALSE(app::lock_data_folder(tmp.path()));
    }
    auto again = app::lock_data_folder(tmp.path());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->held());
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "tavimo.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // No folder to put the lock file in: nothing can be written there either.
    auto nowhere = app::lock_data_folder(tmp / "missing");
    ASSERT_TRUE(nowhere);
    EXPECT_FALSE(nowhere->held());
}
