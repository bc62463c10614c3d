#include "core/address_syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using core::AddressScanner;
using core::AddressSyntax;
using core::AddressToken;

// One letter per byte: T text (A from "<" up to the byte before its ">"), " open / q quoted / e close, ( open /
// c comment / ) close, [ open / l literal / ] close. A quoted pair gives its letter twice.
std::string classes(std::string_view text, AddressSyntax syntax = {}) {
    std::string out;
    AddressScanner s(text, syntax);
    while (s.next()) {
        char letter = '?';
        switch (s.kind()) {
            case AddressToken::Text: letter = s.in_angle() ? 'A' : 'T'; break;
            case AddressToken::QuoteOpen: letter = '"'; break;
            case AddressToken::Quoted: letter = 'q'; break;
            case AddressToken::QuoteClose: letter = 'e'; break;
            case AddressToken::CommentOpen: letter = '('; break;
            case AddressToken::Commented: letter = 'c'; break;
            case AddressToken::CommentClose: letter = ')'; break;
            case AddressToken::LiteralOpen: letter = '['; break;
            case AddressToken::Literal: letter = 'l'; break;
            case AddressToken::LiteralClose: letter = ']'; break;
        }
        out.append(s.size(), letter);
    }
    return out;
}

TEST(AddressSyntax, ClassifiesEveryByteOnce) {
    struct Case { std::string in, want; AddressSyntax syntax = {}; };
    const Case cases[] = {
        {"a, b", "TTTT"},
        {"\"a,b\" <x@y>", "\"qqqeTAAAAT"},
        {"\"a\\\"b\" x", "\"qqqqeTT"},             // a quoted pair keeps the quote open
        {"(a (b) c) d", "(ccccccc)TT"},            // comments nest
        {"(a \\) b) c", "(cccccc)TT"},              // an escaped ")" closes nothing
        {"(\"x) y", "(cc)TT"},                      // a quote in a comment is text
        {"\"(x\" y", "\"qqeTT"},                    // a comment opener in quotes is text
        {"a@[1.2(3]", "TT[lllll]"},                 // a literal has no comments
        {"a@[1.2(3]", "TTTTTT(cc", {.domain_literals = false}},
        {"(x)", "TTT", {.comments = false}},
        {"\"a b\" <c>", "TTTTTTTTT", {.structured = false}},
        {"<a \"b>\" c> d", "AAA\"qqeAATTT"},       // ">" in quotes closes no bracket
        {"\"open \\", "\"qqqqqq"},                 // a final "\" stands for itself
    };
    for (const Case& c : cases) EXPECT_EQ(classes(c.in, c.syntax), c.want) << c.in;
}

// Depth is a counter: a comment opened 100,000 times costs no stack and closes where it should.
TEST(AddressSyntax, DeepCommentsAreCounted) {
    const std::size_t n = 100000;
    const std::string text = std::string(n, '(') + std::string(n, ')') + "a";
    AddressScanner s(text);
    std::size_t deepest = 0;
    while (s.next()) deepest = std::max(deepest, s.comment_depth());
    EXPECT_EQ(deepest, n);
    EXPECT_EQ(s.kind(), AddressToken::Text);
    EXPECT_EQ(s.comment_depth(), 0u);
}

}  // namespace
