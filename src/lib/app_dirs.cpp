#include "src/lib/app_dirs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "core/os_error.h"

namespace app {

core::Result<std::filesystem::path> user_data_dir(std::string_view identifier,
                                                  const std::function<const char*(const char*)>& getenv) {
    auto absolute = [&](const char* name) -> std::filesystem::path {
        const char* v = getenv(name);
        if (!v || v[0] != '/') return {};
        return v;
    };
    if (auto xdg = absolute("XDG_DATA_HOME"); !xdg.empty()) return xdg / identifier;
    if (auto home = absolute("HOME"); !home.empty()) return home / ".local" / "share" / identifier;
    return core::fail("Kein Ordner für Anwendungsdaten: weder XDG_DATA_HOME noch HOME ist gesetzt");
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

namespace {

std::unexpected<std::string> refuse(const std::filesystem::path& dir, const std::string& why) {
    return core::fail("Der Datenordner " + dir.string() + " lässt sich nicht sperren (" + why +
                      "); dieser Prozess schreibt nichts hinein.");
}

}  // namespace

core::Result<DataFolderLock> lock_data_folder(const std::filesystem::path& dir) {
    const std::filesystem::path file = dir / DataFolderLock::kLockFileName;
    // O_NONBLOCK: a FIFO in its place must not hang the start.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int err = errno;
        // No folder at all: nothing can be written there, by this process or another.
        if (err == ENOENT || err == ENOTDIR) return DataFolderLock();
        // Anything else fails closed: a lock file we cannot open (another user's read-only file,
        // a symlink) would leave the folder unguarded while we wrote into it.
        if (err == ELOOP) return refuse(dir, file.string() + " ist ein symbolischer Link");
        return refuse(dir, file.string() + ": " + core::os_error_text(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(dir, file.string() + " ist keine gewöhnliche Datei");
    }
    // flock, not fcntl: its lock belongs to this open file, so another open of the same file in
    // this process is refused as well, and no close of some other descriptor drops it.
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return core::fail("Der Datenordner " + dir.string() +
                              " wird schon von einem anderen Tavimo-Prozess verwendet; dieser Prozess schreibt nichts hinein.");
        return refuse(dir, file.string() + ": " + core::os_error_text(err));
    }
    return DataFolderLock(fd);
}

void create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        // EEXIST and everything else alike: an existing folder keeps its mode, other errors show
        // when the vault file is written.
        ::mkdir(prefix.c_str(), 0700);
    }
}

}  // namespace app
