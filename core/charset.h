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

// The name iconv knows a charset label by: the labels of charset_for_label mapped (the WHATWG
// labels and those mail programs add: "ks_c_5601-1987" is windows-949, "gb2312" GBK, Java's
// "x-sjis", MySQL's "utf8mb4", ...), every other label as it is.
const char* iconv_charset(const char* label);

// Bytes in `charset` (through iconv_charset) as UTF-8: every byte the converter refuses becomes
// U+FFFD and the text goes on after it. No charset, UTF-8, US-ASCII and charsets iconv lacks: the
// bytes as UTF-8.
std::string convert_to_utf8(std::string_view bytes, const char* charset);
// Whether convert_to_utf8 takes bytes of `charset` as UTF-8 (none named, US-ASCII or a UTF-8 label).
bool read_as_utf8(const char* charset);

}  // namespace core
