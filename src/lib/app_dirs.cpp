#include "src/lib/app_dirs.h"

#include <sys/stat.h>

#include <string>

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
