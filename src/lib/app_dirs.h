#pragma once
// The per-user data folder: $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>.

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace app {

// `getenv` is injectable for tests. Fails when neither variable gives an absolute folder (the
// XDG rule: a relative XDG_DATA_HOME is ignored).
core::Result<std::filesystem::path> user_data_dir(std::string_view identifier,
                                                  const std::function<const char*(const char*)>& getenv);

// Creates `dir` and any missing parents, each new one private to the user (0700). Errors are
// ignored: a later write in that folder fails with its own text.
void create_private_dirs(const std::filesystem::path& dir);

}  // namespace app
