// The sanitiser: gumbo's HTML5 parser builds the tree, our own walk keeps what the allowlist allows
// and writes it out again. Nothing of the source text is copied through: text is re-escaped and
// attribute values are quoted by us, so the page's parser sees exactly the tree we kept.

#include "core/render_html.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <glib.h>
#include <gumbo.h>

#include "core/ascii.h"
#include "core/large_buffer.h"

namespace core::render {
namespace {

// ---------------------------------------------------------------- parser under a budget

// gumbo cannot report an allocation failure, and its destructor recurses over the tree. So every
// block it takes is tracked by this arena: freed all at once afterwards (no recursion), and when
// the parse outgrows its memory or CPU budget the allocator jumps back out of gumbo and the arena
// frees what was built. Only plain C frames lie between setjmp and longjmp.
struct Block {
    Block* prev;
    Block* next;
    std::size_t size;
    std::size_t pad;  // keeps the payload 16-byte aligned
};

struct Arena {
    Block head{&head, &head, 0, 0};
    std::size_t live = 0;
    std::size_t budget = 0;
    std::uint64_t calls = 0;
    double cpu_limit = 0;  // seconds of this thread's CPU time
    double cpu_start = 0;
    std::jmp_buf jump;

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        Block* b = head.next;
        while (b != &head) {
            Block* next = b->next;
            std::free(b);
            b = next;
        }
    }
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void* arena_alloc(void* userdata, std::size_t size) {
    Arena* a = static_cast<Arena*>(userdata);
    if (size > a->budget || a->live > a->budget - size) std::longjmp(a->jump, 1);
    if ((++a->calls & 1023) == 0 && thread_cpu_seconds() - a->cpu_start > a->cpu_limit) std::longjmp(a->jump, 1);
    Block* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!b) std::longjmp(a->jump, 1);
    b->size = size;
    b->next = &a->head;
    b->prev = a->head.prev;
    a->head.prev->next = b;
    a->head.prev = b;
    a->live += size;
    return b + 1;
}

void arena_free(void* userdata, void* p) {
    if (!p) return;
    Arena* a = static_cast<Arena*>(userdata);
    Block* b = static_cast<Block*>(p) - 1;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    a->live -= b->size;
    std::free(b);
}

// Kept apart so that no C++ object with a destructor lives in the frame that setjmp returns to.
GumboOutput* parse_in_arena(Arena& arena, const GumboOptions* options, const char* data, std::size_t size) {
    if (setjmp(arena.jump) != 0) return nullptr;
    return gumbo_parse_with_options(options, data, size);
}

// Memory: a generous multiple of the input (gumbo needs a few bytes per input byte); CPU: far
// beyond what a real message needs, a backstop against shapes the nesting cap does not foresee.
constexpr std::size_t kBudgetBase = 64u << 20;
constexpr std::size_t kBudgetPerByte = 24;
constexpr double kCpuLimitSeconds = 4.0;

class ParsedHtml {
public:
    explicit ParsedHtml(std::string_view html) {
        if (html.size() > kMaxHtmlBytes) return;  // no mail needs this much markup
        source_ = cap_html_nesting(html);
        arena_.budget = kBudgetBase + kBudgetPerByte * source_.size();
        arena_.cpu_limit = kCpuLimitSeconds;
        arena_.cpu_start = thread_cpu_seconds();
        options_ = kGumboDefaultOptions;
        options_.allocator = arena_alloc;
        options_.deallocator = arena_free;
        options_.userdata = &arena_;
        // Without this gumbo keeps a copy of the open-element stack for every parse error.
        options_.max_errors = 0;
        output_ = parse_in_arena(arena_, &options_, source_.data(), source_.size());
    }
    ParsedHtml(const ParsedHtml&) = delete;
    ParsedHtml& operator=(const ParsedHtml&) = delete;

    // The document node, or null when the parse was given up.
    const GumboNode* document() const { return output_ ? output_->document : nullptr; }

private:
    std::string source_;  // gumbo points into it
    Arena arena_;
    GumboOptions options_{};
    GumboOutput* output_ = nullptr;  // owned by the arena
};

const GumboVector* children_of(const GumboNode* node) {
    switch (node->type) {
        case GUMBO_NODE_DOCUMENT:
            return &node->v.document.children;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            return &node->v.element.children;
        default:
            return nullptr;
    }
}

// Pushes the children so that the first is popped first.
template <class Item>
void push_children(std::vector<Item>& stack, const GumboNode* node) {
    const GumboVector* kids = children_of(node);
    if (!kids) return;
    for (unsigned k = kids->length; k-- > 0;) stack.push_back(Item{static_cast<const GumboNode*>(kids->data[k]), 0});
}

// ---------------------------------------------------------------- policy

struct ElementPolicy {
    bool allowed = false;
    bool drop_content = false;  // script and style go with everything inside
    std::vector<std::string_view> attributes;
};

constexpr std::string_view kAllowedTags[] = {
    "a",       "abbr",   "acronym", "area",   "article", "aside",      "b",      "bdi",    "bdo",   "blockquote",
    "br",      "caption", "center", "cite",   "code",    "col",        "colgroup", "data", "dd",    "del",
    "details", "dfn",    "div",     "dl",     "dt",      "em",         "figcaption", "figure", "footer", "h1",
    "h2",      "h3",     "h4",      "h5",     "h6",      "header",     "hgroup", "hr",     "i",     "img",
    "ins",     "kbd",    "li",      "map",    "mark",    "nav",        "ol",     "p",      "pre",   "q",
    "rp",      "rt",     "rtc",     "ruby",   "s",       "samp",       "small",  "span",   "strike", "strong",
    "sub",     "summary", "sup",    "table",  "tbody",   "td",         "th",     "thead",  "time",  "tr",
    "tt",      "u",      "ul",      "var",    "wbr",
};

struct TagAttributes {
    std::string_view tag;
    std::vector<std::string_view> attributes;
};

const std::vector<TagAttributes>& tag_attributes() {
    static const std::vector<TagAttributes> table = {
        {"a", {"href", "hreflang", "name"}},
        {"bdo", {"dir"}},
        {"blockquote", {"cite"}},
        {"col", {"align", "char", "charoff", "span"}},
        {"colgroup", {"align", "char", "charoff", "span"}},
        {"del", {"cite", "datetime"}},
        {"hr", {"align", "size", "width"}},
        {"img", {"align", "alt", "height", "src", "width"}},
        {"ins", {"cite", "datetime"}},
        {"ol", {"start"}},
        {"q", {"cite"}},
        {"table", {"align", "char", "charoff", "summary"}},
        {"tbody", {"align", "char", "charoff"}},
        {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
        {"tfoot", {"align", "char", "charoff"}},
        {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
        {"thead", {"align", "char", "charoff"}},
        {"tr", {"align", "char", "charoff"}},
    };
    return table;
}

// An id (or an a's name) is where a "#fragment" link of the mail leads: the mail has a frame of its
// own, so neither can reach the page's elements.
constexpr std::string_view kGenericAttributes[] = {"id", "lang", "title"};

constexpr std::string_view kAllowedSchemes[] = {
    "bitcoin", "ftp",  "ftps", "geo",  "http", "https",  "im",  "irc", "ircs",   "magnet",  "mailto", "mms", "mx",
    "news",    "nntp", "openpgp4fpr", "sip", "sms", "smsto", "ssh", "tel", "url", "webcal", "wtai",   "xmpp",
};

// Schemes whose image sources the page's web view would fetch over the network.
constexpr std::string_view kRemoteSchemes[] = {"http", "https", "ftp", "ftps"};

const std::vector<ElementPolicy>& policy() {
    static const std::vector<ElementPolicy> table = [] {
        std::vector<ElementPolicy> t(GUMBO_TAG_LAST + 1);
        for (std::string_view name : kAllowedTags) t[gumbo_tag_enum(std::string(name).c_str())].allowed = true;
        for (const TagAttributes& ta : tag_attributes())
            t[gumbo_tag_enum(std::string(ta.tag).c_str())].attributes = ta.attributes;
        t[GUMBO_TAG_SCRIPT].drop_content = true;
        t[GUMBO_TAG_STYLE].drop_content = true;
        t[GUMBO_TAG_UNKNOWN] = ElementPolicy{};
        return t;
    }();
    return table;
}

bool is_void(GumboTag tag) {
    return tag == GUMBO_TAG_AREA || tag == GUMBO_TAG_BR || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_HR ||
           tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_WBR;
}

bool is_url_attribute(std::string_view name) { return name == "href" || name == "src" || name == "cite"; }


// A URL attribute as a browser reads it: leading and trailing C0 controls and blanks stripped,
// tabs and line breaks anywhere removed, "\" acting as "/".
struct ParsedUrl {
    bool relative = true;
    bool scheme_relative = false;  // "//host" or "\\host"
    std::string scheme;            // lower case; empty when relative
};

ParsedUrl parse_url(std::string_view value) {
    std::size_t b = 0, e = value.size();
    while (b < e && static_cast<unsigned char>(value[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(value[e - 1]) <= 0x20) --e;
    std::string url;
    url.reserve(std::min<std::size_t>(e - b, 64));
    for (std::size_t k = b; k < e && url.size() < 64; ++k) {
        const char c = value[k];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        url.push_back(c);
    }
    ParsedUrl p;
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    if (url.size() >= 2 && slash(url[0]) && slash(url[1])) {
        p.scheme_relative = true;
        return p;
    }
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (url.empty() || !alpha(url[0])) return p;
    std::size_t k = 1;
    while (k < url.size() && (alpha(url[k]) || (url[k] >= '0' && url[k] <= '9') || url[k] == '+' ||
                              url[k] == '-' || url[k] == '.'))
        ++k;
    if (k >= url.size() || url[k] != ':') return p;
    p.relative = false;
    for (std::size_t j = 0; j < k; ++j) p.scheme.push_back(ascii_lower(url[j]));
    return p;
}

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view s) {
    for (std::string_view x : list)
        if (x == s) return true;
    return false;
}

bool url_allowed(const ParsedUrl& u) { return u.relative || listed(kAllowedSchemes, u.scheme); }
bool url_remote(const ParsedUrl& u) { return u.scheme_relative || (!u.relative && listed(kRemoteSchemes, u.scheme)); }

// ---------------------------------------------------------------- serialisation

// HTML serialisation's escaping: "&" and U+00A0 always; "<" and ">" in text, '"' in attribute values.
enum class Escape { text, attribute };

void append_escaped(std::string& out, std::string_view s, Escape mode) {
    // Runs that need no escape go whole: an image's data URI is one such run of some MB, and
    // each mention of it is written again, so the run is found 16 bytes a step.
    const bool text = mode == Escape::text;
    const auto special = [text](char c) {
        return c == '&' || c == '\xC2' || (text ? c == '<' || c == '>' : c == '"');
    };
    for (std::size_t k = 0; k < s.size();) {
        std::size_t at = k;
        for (;;) {
            at = text ? skip_plain_ascii(s, at, '&', '<', '>') : skip_plain_ascii(s, at, '&', '"', '&');
            if (at == s.size() || special(s[at])) break;
            ++at;  // a control or a byte of UTF-8: written as it stands
        }
        out.append(s.substr(k, at - k));
        if (at == s.size()) break;
        const char c = s[at];
        k = at + 1;
        if (c == '&') {
            out += "&amp;";
        } else if (c == '\xC2' && k < s.size() && s[k] == '\xA0') {
            out += "&nbsp;";
            ++k;
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            out.push_back(c);
        }
    }
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(' ');
    out += name;
    out += "=\"";
    append_escaped(out, value, Escape::attribute);
    out.push_back('"');
}

// The part after "cid:" of an image source, or nullopt for any other source.
std::optional<std::string_view> cid_of(std::string_view value) {
    std::size_t b = 0;
    while (b < value.size() && static_cast<unsigned char>(value[b]) <= 0x20) ++b;
    std::string_view v = value.substr(b);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
    if (v.size() < 4) return std::nullopt;
    for (std::size_t k = 0; k < 3; ++k)
        if (ascii_lower(v[k]) != "cid"[k]) return std::nullopt;
    if (v[3] != ':') return std::nullopt;
    return v.substr(4);
}

void append_start_tag(std::string& out, const GumboElement& el, const ElementPolicy& pol, const InlineImages& images) {
    const std::string_view name = gumbo_normalized_tagname(el.tag);
    out.push_back('<');
    out += name;
    for (unsigned k = 0; k < el.attributes.length; ++k) {
        const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[k]);
        if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
        const std::string_view an = attr->name;
        if (!listed(kGenericAttributes, an) && std::find(pol.attributes.begin(), pol.attributes.end(), an) == pol.attributes.end())
            continue;
        const std::string_view value = attr->value;
        // The message's own images: shown from its parts, never fetched.
        if (el.tag == GUMBO_TAG_IMG && an == "src" && images) {
            if (auto cid = cid_of(value)) {
                if (auto uri = images(*cid)) append_attribute(out, "src", *uri);
                continue;
            }
        }
        if (is_url_attribute(an)) {
            const ParsedUrl url = parse_url(value);
            if (!url_allowed(url)) continue;
            // Image sources that would load from the network wait in data-remote until the user
            // asks for them; links and citations are only followed on a click.
            if (an == "src" && url_remote(url)) {
                append_attribute(out, "data-remote", value);
                continue;
            }
        }
        append_attribute(out, an, value);
    }
    if (el.tag == GUMBO_TAG_A) append_attribute(out, "rel", "noopener noreferrer");
    out.push_back('>');
}

// The first text of a pre, without which the page's parser would swallow one leading line feed.
bool starts_with_newline_text(const GumboNode* node) {
    const GumboVector& kids = node->v.element.children;
    if (kids.length == 0) return false;
    const auto* first = static_cast<const GumboNode*>(kids.data[0]);
    if (first->type != GUMBO_NODE_TEXT && first->type != GUMBO_NODE_WHITESPACE) return false;
    return first->v.text.text[0] == '\n';
}

std::string walk_sanitize(const GumboNode* root, const InlineImages& images) {
    struct Item {
        const GumboNode* node;
        int close;  // 1: write the end tag of `node`
    };
    const std::vector<ElementPolicy>& pol = policy();
    std::string out;
    std::vector<Item> stack;
    stack.push_back({root, 0});
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const GumboNode* node = item.node;
        if (item.close) {
            out += "</";
            out += gumbo_normalized_tagname(node->v.element.tag);
            out.push_back('>');
            continue;
        }
        switch (node->type) {
            case GUMBO_NODE_DOCUMENT:
                push_children(stack, node);
                break;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                append_escaped(out, node->v.text.text, Escape::text);
                break;
            case GUMBO_NODE_COMMENT:
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboElement& el = node->v.element;
                const ElementPolicy& p = pol[el.tag];
                // A template's content is inert in a browser; unwrapped it would show.
                if (p.drop_content || node->type == GUMBO_NODE_TEMPLATE) break;
                if (!p.allowed || el.tag_namespace != GUMBO_NAMESPACE_HTML) {
                    push_children(stack, node);  // unwrapped: the content stays in place
                    break;
                }
                append_start_tag(out, el, p, images);
                if (is_void(el.tag)) break;
                if (el.tag == GUMBO_TAG_PRE && starts_with_newline_text(node)) out.push_back('\n');
                stack.push_back({node, 1});
                push_children(stack, node);
                break;
            }
            default:
                break;
        }
    }
    return out;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Elements whose content stands on lines of its own: without a break around them, the words of
// two neighbouring divs, list items or table cells run together ("BelegeKilometer").
bool breaks_line(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_DIV: case GUMBO_TAG_LI: case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH:
        case GUMBO_TAG_TABLE: case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
        case GUMBO_TAG_DD: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
        case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_PRE: case GUMBO_TAG_HR:
        case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_SECTION:
        case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER: case GUMBO_TAG_NAV: case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER: case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_SUMMARY:
            return true;
        default:
            return false;
    }
}

std::string walk_text(const GumboNode* root) {
    struct Item {
        const GumboNode* node;
        int close;  // 1: the end of a p; 2: the end of another block
    };
    std::string out;
    bool pending_space = false;
    auto newline = [&] {
        out.push_back('\n');
        pending_space = false;
    };
    std::size_t block_break = std::string::npos;  // where a block's own line break ends the text
    auto line_start = [&] {  // a block begins or ends: on a line of its own, without blank lines
        if (!out.empty() && out.back() != '\n') {
            newline();
            block_break = out.size();
        }
        pending_space = false;
    };
    std::vector<Item> stack;
    stack.push_back({root, 0});
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const GumboNode* node = item.node;
        if (item.close == 1) {
            newline();
            continue;
        }
        if (item.close == 2) {
            line_start();
            continue;
        }
        switch (node->type) {
            case GUMBO_NODE_DOCUMENT:
                push_children(stack, node);
                break;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                for (const char* c = node->v.text.text; *c; ++c) {
                    if (is_html_space(*c)) {
                        if (!out.empty() && out.back() != '\n') pending_space = true;
                        continue;
                    }
                    if (pending_space) out.push_back(' ');
                    pending_space = false;
                    out.push_back(*c);
                }
                break;
            case GUMBO_NODE_ELEMENT: {
                const GumboElement& el = node->v.element;
                const bool html = el.tag_namespace == GUMBO_NAMESPACE_HTML;
                if (el.tag == GUMBO_TAG_SCRIPT || el.tag == GUMBO_TAG_STYLE || (html && el.tag == GUMBO_TAG_HEAD))
                    break;
                if (html && el.tag == GUMBO_TAG_BR) {
                    newline();
                    break;
                }
                if (html && el.tag == GUMBO_TAG_P) {
                    stack.push_back({node, 1});
                } else if (html && breaks_line(el.tag)) {
                    line_start();
                    stack.push_back({node, 2});
                }
                push_children(stack, node);
                break;
            }
            default:  // comments and template contents are left out
                break;
        }
    }
    if (block_break == out.size()) out.pop_back();  // the last block ends the text, not a line
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = s.find(from, at);
        if (hit == std::string::npos) break;
        out.append(s, at, hit - at);
        out += to;
        at = hit + from.size();
    }
    if (at == 0) return;
    out.append(s, at);
    s = std::move(out);
}

// Unicode white space at both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view s) {
    auto decode_at = [&](std::size_t k, std::size_t& len) -> char32_t {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c < 0x80) { len = 1; return c; }
        if ((c >> 5) == 6 && k + 1 < s.size()) { len = 2; return ((c & 0x1F) << 6) | (s[k + 1] & 0x3F); }
        if ((c >> 4) == 14 && k + 2 < s.size()) {
            len = 3;
            return ((c & 0x0F) << 12) | ((s[k + 1] & 0x3F) << 6) | (s[k + 2] & 0x3F);
        }
        len = 1;
        return 0xFFFD;
    };
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t len = 1;
        if (!is_unicode_space(decode_at(b, len))) break;
        b += len;
    }
    std::size_t e = s.size();
    while (e > b) {
        std::size_t start = e - 1;  // back to the lead byte
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 1;
        if (!is_unicode_space(decode_at(start, len))) break;
        e = start;
    }
    return s.substr(b, e - b);
}

}  // namespace

struct HtmlDocument::Parsed : ParsedHtml {
    using ParsedHtml::ParsedHtml;
};

HtmlDocument::HtmlDocument(std::string_view html) : parsed_(std::make_unique<Parsed>(html)) {}
HtmlDocument::~HtmlDocument() = default;

std::string HtmlDocument::sanitized(const InlineImages& images) const {
    if (!parsed_->document()) return "";
    return walk_sanitize(parsed_->document(), images);
}

std::optional<std::string> HtmlDocument::text() const {
    if (!parsed_->document()) return std::nullopt;
    return walk_text(parsed_->document());
}

std::string sanitize_html(std::string_view html) { return HtmlDocument(html).sanitized(); }

std::optional<std::string> html_to_text(std::string_view html) { return HtmlDocument(html).text(); }

std::string text_to_html(std::string_view text) {
    std::string out = "<html><body>";
    out.reserve(text.size() + 32);
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') out += "<br/>";
        else if (c == '<') out += "&lt;";
        else if (c == '&') out += "&amp;";  // else "&lt;" typed in a text mail shows as "<"
        else out.push_back(c);
    }
    out += "</body></html>";
    return out;
}

namespace {

// The code points the HTML parser takes as U+FFFD: C0 controls other than the blanks, DEL, C1
// controls and the non-characters.
bool parser_replaces(char32_t c) {
    return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) ||
           (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFF) == 0xFFFE || (c & 0xFFFF) == 0xFFFF;
}

// Bytes where a text's cleaned form may differ from the text: markup characters, line breaks,
// NUL and the other controls, and the lead bytes of U+00A0, the C1 controls and the
// non-characters.
constexpr std::array<bool, 256> kTextStops = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\f';
    for (unsigned char c : {'<', '>', '&', '\x7f', '\xc2', '\xef', '\xf0', '\xf1', '\xf2', '\xf3', '\xf4'}) t[c] = true;
    return t;
}();

#if defined(__SSE2__)
// kTextStops for 16 bytes at once: 0xFF in each byte that is a stop.
inline __m128i text_stop_bytes(__m128i w) {
    const auto at_most = [](__m128i v, char hi) {  // unsigned v <= hi
        return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(hi)), v);
    };
    const auto is = [&](char c) { return _mm_cmpeq_epi8(w, _mm_set1_epi8(c)); };
    const __m128i controls = _mm_andnot_si128(_mm_or_si128(is('\t'), is('\f')), at_most(w, 0x1F));
    const __m128i markup = _mm_or_si128(_mm_or_si128(is('<'), is('>')), _mm_or_si128(is('&'), is('\x7f')));
    const __m128i leads = _mm_or_si128(_mm_or_si128(is('\xc2'), is('\xef')),
                                       at_most(_mm_sub_epi8(w, _mm_set1_epi8('\xf0')), 4));
    return _mm_or_si128(_mm_or_si128(controls, markup), leads);
}
#endif

// How many bytes of `text` are stops: each one grows the cleaned form by at most four bytes.
std::size_t count_text_stops(std::string_view text) {
    std::size_t n = 0, k = 0;
#if defined(__SSE2__)
    MaskCounter stops;
    for (; k + 16 <= text.size(); k += 16)
        stops.add(text_stop_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + k))));
    n = stops.total();
#endif
    for (; k < text.size(); ++k) n += kTextStops[static_cast<unsigned char>(text[k])];
    return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The cleaned form of each ASCII stop, padded to eight bytes so that it goes in one store.
struct AsciiForm {
    char bytes[8];
    unsigned char size;
};
constexpr std::array<AsciiForm, 128> kAsciiForms = [] {
    std::array<AsciiForm, 128> t{};
    const auto set = [&t](int c, std::string_view form) {
        for (std::size_t i = 0; i < form.size(); ++i) t[c].bytes[i] = form[i];
        t[c].size = static_cast<unsigned char>(form.size());
    };
    for (int c = 0; c < 128; ++c) set(c, kReplacement);  // the controls and DEL
    set('\n', "<br>");
    set('<', "&lt;");
    set('>', "&gt;");
    set('&', "&amp;");
    set('\r', "");
    set('\0', "");
    return t;
}();

// Writes the cleaned form of the stop at text[k] to `o` (eight bytes of room at least); returns
// the bytes of text it stands for. A lead byte takes its sequence whole (as far as the text goes).
inline std::size_t write_text_stop(std::string_view text, std::size_t k, char*& o) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c < 0x80) {
        std::memcpy(o, kAsciiForms[c].bytes, 8);
        o += kAsciiForms[c].size;
        return 1;
    }
    const auto put = [&o](std::string_view s) {
        std::memcpy(o, s.data(), s.size());
        o += s.size();
    };
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (byte(k + i) & 0x3F);
    const std::size_t taken = std::min(len, text.size() - k);
    if (cp == 0xA0) put("&nbsp;");
    else if (parser_replaces(cp)) put(kReplacement);
    else put(text.substr(k, taken));
    return taken;
}

}  // namespace

std::string text_to_sanitized_html(std::string_view text) {
    // The parser reads our "&lt;" and "&amp;" back as characters, drops NUL (the HTML5 body
    // ignores it) and replaces what it takes as invalid; the walk unwraps html and body and
    // escapes the text as it escapes any.
    std::string out;
    // Sized once from the stops (no stop writes more than five bytes for one), plus room for the
    // whole 16-byte stores below: a large text is neither copied nor regrown while its form is written.
    const std::size_t room = text.size() + 4 * count_text_stops(text) + 16;
    reserve_large(out, room);
    out.resize_and_overwrite(room, [text](char* const begin, std::size_t) {
        char* o = begin;
        std::size_t k = 0;
#if defined(__SSE2__)
        // Plain bytes go in 16-byte stores (the next stop's form overwrites what is too much);
        // the stops of a block are found once, from one look at it.
        const auto copy_plain = [&](std::size_t from, std::size_t to) {
            if (from + 16 <= text.size()) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from)));
            } else {
                std::memcpy(o, text.data() + from, to - from);
            }
            o += to - from;
        };
        while (k + 16 <= text.size()) {
            const std::size_t block = k;
            unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(
                text_stop_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + block)))));
            while (stops) {
                const std::size_t at = block + static_cast<std::size_t>(__builtin_ctz(stops));
                stops &= stops - 1;
                if (at < k) continue;  // within a sequence already taken
                copy_plain(k, at);
                k = at + write_text_stop(text, at, o);
            }
            if (k < block + 16) {
                copy_plain(k, block + 16);
                k = block + 16;
            }
        }
#endif
        while (k < text.size()) {
            if (kTextStops[static_cast<unsigned char>(text[k])]) {
                k += write_text_stop(text, k, o);
            } else {
                *o++ = text[k++];
            }
        }
        return static_cast<std::size_t>(o - begin);
    });
    return out;
}

std::string strip_tags_text(std::string_view html) {
    std::string text;
    text.reserve(html.size());
    bool in_tag = false;
    for (char c : html) {
        if (in_tag) {
            if (c == '>') in_tag = false;
        } else if (c == '<') {
            in_tag = true;
        } else if (c != '>') {
            text.push_back(c);
        }
    }
    replace_all(text, "&nbsp;", " ");
    replace_all(text, "&amp;", "&");
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    return std::string(trim_unicode(text));
}

}  // namespace core::render
