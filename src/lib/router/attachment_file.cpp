/*
 * Creates a file for a saved attachment under a name no entry holds yet and fills it.
 * write_new_file tries the plain name and then numbered_name variants, letting O_EXCL decide which
 * is free, and hands the bytes to write_all.
 */
#include "src/lib/router/attachment_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"

namespace app::router {
namespace {

// Writes everything or reports the OS error; EINTR and short writes are retried.
int write_all(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string numbered_name(std::string_view name, std::uint64_t counter) {
    std::string_view stem = name, ext;
    bool has_ext = false;
    if (name == "." || name == "..") {
        stem = "anhang";
    } else if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
        has_ext = true;
    }
    std::string out = std::string(stem) + " (" + std::to_string(counter) + ")";
    if (has_ext) out += "." + std::string(ext);
    return out;
}

core::Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, const std::string& name,
                                                    std::span<const std::uint8_t> data) {
    for (std::uint64_t counter = 0;; ++counter) {
        const std::filesystem::path path = folder / (counter == 0 ? name : numbered_name(name, counter));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            // With kMaxCounter 9999, the tries are the plain name and then (1) to (9999). An
            // EEXIST at counter 9999 ends the loop with that error.
            if (errno == EEXIST && counter < kMaxCounter) continue;
            return core::fail(core::last_os_error());
        }
        int err = write_all(fd, data);
        // A close failure counts only when the write went through, so the first failure is the one
        // reported.
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err != 0) {
            ::unlink(path.c_str());  // ours: created by this call a moment ago
            return core::fail(core::os_error_text(err));
        }
        return path;
    }
}

}  // namespace app::router
