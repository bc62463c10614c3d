#pragma once
// HTML of received mail: the allowlist sanitiser with remote-content blocking, and the text forms
// the reading pane needs (HTML as text, text as HTML, the tag-stripping fallback).
//
// All functions take and return UTF-8, never fail and keep no state. Hostile input is bounded:
// nesting is capped before the HTML parser sees it, and the parser runs under a memory budget;
// HTML it cannot handle within that budget is given up ("" or nullopt, see each function).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/charset.h"

namespace core::render {

// The data URI of the message's own image part that a "cid:" address names (its text after
// "cid:", percent-escapes still in it), or nullopt when the message has no such image.
using InlineImages = std::function<std::optional<std::string>(std::string_view cid)>;

// One parse of an HTML body, for both its cleaned form and its text form.
class HtmlDocument {
public:
    explicit HtmlDocument(std::string_view html);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // As sanitize_html; an image whose source is "cid:" shows the part `images` finds for it as
    // a data URI, and loses its source when there is none.
    std::string sanitized(const InlineImages& images = {}) const;
    std::optional<std::string> text() const;  // as html_to_text

private:
    struct Parsed;
    std::unique_ptr<Parsed> parsed_;
};

// Cleaned HTML: only allowlisted elements and attributes, URL attributes with an allowed scheme
// or relative, `rel="noopener noreferrer"` on every link. An image source that would load from the
// network (http, https, ftp, ftps, or a scheme-relative "//host" or "\\host") is written as
// `data-remote` instead of `src`, so nothing remote loads until the page moves it back.
// Returns "" when the HTML exceeds the parser's budget.
std::string sanitize_html(std::string_view html);

// The parser's text rendering of an HTML body: tags removed, "\n" for every br and every closed p,
// head, style, script, template and comments left out, entities decoded, each run of blanks
// between words one space. nullopt when the HTML exceeds the parser's budget.
std::optional<std::string> html_to_text(std::string_view html);

// "<html><body>" + text with CR dropped, LF as "<br/>", "<" as "&lt;", "&" as "&amp;" + "</body></html>".
std::string text_to_html(std::string_view text);

// The body fallback built from raw HTML: tags and stray ">" dropped (an unclosed tag drops the
// rest), then "&nbsp;", "&amp;", "&lt;", "&gt;" decoded in that order, then Unicode white space
// trimmed at both ends.
std::string strip_tags_text(std::string_view html);

using core::utf8_lossy;

// Nesting the HTML parser gets to see: start tags that would nest deeper are left out (their text
// stays), and so are a tag's attributes past its 256th (the tag still ends where it did). Exposed
// for tests.
inline constexpr std::size_t kMaxHtmlNesting = 512;
// HTML larger than this is not parsed at all (sanitize_html gives "", html_to_text nullopt).
inline constexpr std::size_t kMaxHtmlBytes = 32u << 20;
std::string cap_html_nesting(std::string_view html, std::size_t max_depth = kMaxHtmlNesting);

}  // namespace core::render
