#pragma once
// Writing a saved attachment into its folder under a name no file has yet.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace app::router {

// The name with a counter: "bericht (1).pdf", "archiv.tar (1).gz", "notiz (1)", ".profil (1)",
// and "anhang (1)" for names without a stem ("." and "..").
std::string numbered_name(std::string_view name, std::uint64_t counter);

// Creates folder/name, else folder/numbered_name(name, 1), 2, ... with O_CREAT|O_EXCL, so the
// choice of the name and the creation are one step: a file, directory or (dangling) symlink at a
// candidate is never opened, followed or replaced, and two saves at once never share a path.
// `name` holds no path separator. Errors: the OS text of the first failure that is not EEXIST,
// or of EEXIST after kMaxCounter tries. A failed write removes the partial file.
inline constexpr std::uint64_t kMaxCounter = 9999;
core::Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, const std::string& name,
                                                    std::span<const std::uint8_t> data);

}  // namespace app::router
