#pragma once
// Charset labels as mail declares them, mapped to the converter's (glibc iconv's) names: the
// labels of the WHATWG Encoding Standard, the table browsers share, so that a label reads here as
// it reads in every browser (`ks_c_5601-1987` as windows-949, `gb2312` as GBK, `iso-8859-1` as
// windows-1252), and the few that mail programs write beyond it (`win-1251`; `big5_tw` and `eucgb2312_cn`, which
// Python's email package writes for Big5 and GB2312).
// "us-ascii" is not in it: text so labelled is read as UTF-8, which senders often mean. The
// labels the standard sends to its replacement decoder (ISO-2022-KR, HZ, ...) and the UTF-16
// ones are not in it either: the converter reads those by their own names.

#include <string_view>

namespace core {

// The converter's name for `label` (ASCII case ignored, ASCII blanks at both ends too), or
// nullptr when the table does not know it.
const char* charset_for_label(std::string_view label);

}  // namespace core
