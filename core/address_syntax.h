#pragma once
// The lexical layer of RFC 5322 address syntax (sections 3.2.2 to 3.2.4, 3.4.1): quoted strings,
// comments, angle brackets and domain literals with their quoted pairs. The one scanner behind
// every reader and writer of address headers (typed lists, received headers, folding); each keeps
// its own rules on top and reads the bytes it is given.
//
// Bounds: the scanner never recurses and keeps one counter per kind, so its cost is linear in the
// text and its stack use constant, however deep comments nest or however often "<" repeats. The
// one nesting bound readers share is kMaxGroupNesting below.

#include <cstddef>
#include <string_view>

namespace core {

// Group starts ("name:") that may stand inside one another in one address field. RFC 5322 has no
// nested groups; real mail never nests more than once. A field past it is not handed to a parser
// that nests as the text does.
inline constexpr std::size_t kMaxGroupNesting = 8;

struct AddressSyntax {
    bool structured = true;       // false: unstructured text, every byte is Text
    bool comments = true;         // "(" opens a comment, comments nest
    bool domain_literals = true;  // "[" opens a literal up to "]", without quoted pairs
};

enum class AddressToken : unsigned char {
    Text,          // one byte outside quotes, comments and literals (angle brackets included)
    QuoteOpen,     // the '"' that opens a quoted string
    Quoted,        // one byte inside it, or a quoted pair (two bytes, "\" and the next)
    QuoteClose,    // the '"' that closes it
    CommentOpen,   // the "(" that opens an outermost comment
    Commented,     // one byte inside a comment (nested "(" and ")" too), or a quoted pair there
    CommentClose,  // the ")" that closes the outermost comment
    LiteralOpen,   // the "[" that opens a domain literal
    Literal,       // one byte inside it
    LiteralClose,  // the "]" that closes it
};

class AddressScanner {
public:
    explicit AddressScanner(std::string_view text, AddressSyntax syntax = {}) : text_(text), syntax_(syntax) {}

    // Moves to the next token; false at the end of the text.
    bool next();
    // Goes on at `pos` without reading the bytes before it. Only for bytes that cannot change
    // the state (line breaks and blanks of a fold).
    void skip_to(std::size_t pos) { end_ = pos; }

    AddressToken kind() const { return kind_; }
    std::size_t pos() const { return pos_; }
    std::size_t size() const { return end_ - pos_; }   // 2 for a quoted pair, else 1
    char byte() const { return text_[pos_]; }          // the token's first byte
    bool quoted_pair() const { return size() == 2; }
    // State after the token: inside "<" ... ">" (outside quotes, comments and literals), and
    // how deep the comments are open.
    bool in_angle() const { return angle_; }
    std::size_t comment_depth() const { return comment_; }
    bool in_quotes() const { return quoted_; }

private:
    std::string_view text_;
    AddressSyntax syntax_;
    std::size_t pos_ = 0, end_ = 0;
    AddressToken kind_ = AddressToken::Text;
    std::size_t comment_ = 0;
    bool quoted_ = false, literal_ = false, angle_ = false;
};

}  // namespace core
