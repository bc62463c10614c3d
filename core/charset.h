#pragma once
// Text of received mail as UTF-8: the MIME library's set-up and the charset conversion that the
// header decoder and the renderer both stand on.

#include <string>
#include <string_view>

namespace core {

// Initialises the MIME library once per process (thread-safe; later calls return at once). Every
// function that reaches the library calls it first; the program also calls it at start-up.
void init_mime();

// Valid UTF-8: invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The name iconv knows a charset label by: labels that mail programs write under a name of
// their own (Java's "x-sjis" and "windows-31j", "x-mac-roman", MySQL's "utf8mb4", ...) mapped,
// every other label as it is (the MIME library maps the common ones, "latin1" and the like).
const char* iconv_charset(const char* label);

// Bytes in `charset` (through iconv_charset) as UTF-8: every byte the converter refuses becomes
// U+FFFD and the text goes on after it. No charset, UTF-8, US-ASCII and charsets iconv lacks: the
// bytes as UTF-8.
std::string convert_to_utf8(std::string_view bytes, const char* charset);

}  // namespace core
