#pragma once
// RFC 2047 encoded words in header texts: the one decoder behind every header text the program
// shows (list rows, search hits, the opened message, POP3 heads). The MIME library's own decoder
// joins adjacent Base64 words before decoding them and stops at the first padding, so it is not
// used for any text that is shown.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

// Each encoded word ("=?charset?B|Q?text?=", the charset optionally with an RFC 2231 language
// "*de") is decoded to bytes on its own: Q with "_" as space, B leniently (padding optional). The
// bytes of adjacent words (only blanks between them, folding included) of the same charset are
// joined before conversion, so a character split across words joins; the blanks between adjacent
// words go. A word that cannot be read (an unknown charset or encoding, Base64 or Q text that is
// none) stays as it stands, and so do the blanks around it. A word is at most 512 characters long,
// "=?" to "?=" (RFC 2047 allows 75; senders write more): what is longer is no word. Text outside
// the words is kept as it is. The result is valid UTF-8 (bytes no charset explains become U+FFFD).
std::string decode_header_words(std::string_view text);

// Where decode_header_words finds the encoded words of `text` (readable or not): each as its
// first byte and the byte after its "?=", in order. Linear in the text, however many "=?" there are.
std::vector<std::pair<std::size_t, std::size_t>> encoded_word_spans(std::string_view text);

}  // namespace core
