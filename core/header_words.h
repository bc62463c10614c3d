#pragma once
// RFC 2047 encoded words in header texts that arrive outside a parsed message (an IMAP envelope's
// subject and display names), decoded as the MIME parser decodes a message's own headers.

#include <string>
#include <string_view>

namespace core {

// Runs of adjacent encoded words (blanks between them dropped, a character split across two words
// joined) in charsets the converter knows become their text; a run holding a word that cannot be
// read (an unknown charset or encoding, Base64 that is none) stays as it stands, as does every
// other text. The result is valid UTF-8 (invalid input bytes become U+FFFD).
std::string decode_header_words(std::string_view text);

}  // namespace core
