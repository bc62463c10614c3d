/*
 * Splits an address text into one-byte tokens, or two-byte quoted pairs, classed by state kept
 * between calls: comment depth, open quote, open domain literal and angle brackets. Inside a
 * comment, quote or literal only its closer changes state, so brackets there stay plain.
 * Unstructured syntax makes every byte Text.
 */
#include "core/address_syntax.h"

namespace core {

bool AddressScanner::next() {
    if (end_ >= text_.size()) return false;
    pos_ = end_;
    end_ = pos_ + 1;
    const char c = text_[pos_];
    if (!syntax_.structured) {
        kind_ = AddressToken::Text;
        return true;
    }
    // A quoted pair in a quoted string or a comment: the escaped byte is taken as it is.
    if ((quoted_ || comment_ > 0) && c == '\\' && end_ < text_.size()) {
        ++end_;
        kind_ = quoted_ ? AddressToken::Quoted : AddressToken::Commented;
        return true;
    }
    if (comment_ > 0) {
        // Comments nest: only the ")" that brings the depth back to 0 is a CommentClose.
        if (c == '(') ++comment_;
        else if (c == ')') --comment_;
        kind_ = comment_ == 0 ? AddressToken::CommentClose : AddressToken::Commented;
        return true;
    }
    if (quoted_) {
        quoted_ = c != '"';
        kind_ = quoted_ ? AddressToken::Quoted : AddressToken::QuoteClose;
        return true;
    }
    if (literal_) {
        literal_ = c != ']';
        kind_ = literal_ ? AddressToken::Literal : AddressToken::LiteralClose;
        return true;
    }
    kind_ = AddressToken::Text;
    if (c == '"') {
        quoted_ = true;
        kind_ = AddressToken::QuoteOpen;
    } else if (c == '(' && syntax_.comments) {
        comment_ = 1;
        kind_ = AddressToken::CommentOpen;
    } else if (c == '[' && syntax_.domain_literals) {
        literal_ = true;
        kind_ = AddressToken::LiteralOpen;
    } else if (c == '<') {
        angle_ = true;
    } else if (c == '>') {
        angle_ = false;
    }
    return true;
}

}  // namespace core
