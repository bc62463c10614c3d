#pragma once
// The operating system's own text for an error number, as the page shows it:
// "No such file or directory (os error 2)".

#include <string>

namespace core {

std::string os_error_text(int err);
// The same for the current errno.
std::string last_os_error();

}  // namespace core
