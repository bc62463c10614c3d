#pragma once
// The per-user data folder: $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>.

#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace app {

// Held by the one process that may write a data folder: an exclusive flock on kLockFileName inside
// it, released when the object goes (or the process ends, however it ends).
class DataFolderLock {
public:
    static constexpr const char* kLockFileName = "tavimo.lock";
    DataFolderLock() = default;
    explicit DataFolderLock(int fd) : fd_(fd) {}
    ~DataFolderLock();
    DataFolderLock(DataFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    DataFolderLock& operator=(DataFolderLock&& other) noexcept;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Takes the data folder's lock without waiting. Fails with "Der Datenordner <dir> wird schon von
// einem anderen Tavimo-Prozess verwendet; dieser Prozess schreibt nichts hinein." when another
// process holds it, and with "Der Datenordner <dir> lässt sich nicht sperren (<why>); dieser
// Prozess schreibt nichts hinein." when the lock cannot be taken (a lock file that is read-only
// for us, a symlink, not a plain file, a file system without locks). Only a folder that does not
// exist gives an unheld lock: nothing can be written there, and each write reports its own error.
core::Result<DataFolderLock> lock_data_folder(const std::filesystem::path& dir);

// `getenv` is injectable for tests. Fails when neither variable gives an absolute folder (the
// XDG rule: a relative XDG_DATA_HOME is ignored).
core::Result<std::filesystem::path> user_data_dir(std::string_view identifier,
                                                  const std::function<const char*(const char*)>& getenv);

// Creates `dir` and any missing parents, each new one private to the user (0700). Errors are
// ignored: a later write in that folder fails with its own text.
void create_private_dirs(const std::filesystem::path& dir);

}  // namespace app
