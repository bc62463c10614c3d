// Nesting cap in front of the HTML parser. gumbo's tree construction scans its open-element stack
// for most tokens, so its time grows with the square of the nesting depth (100 000 nested <div>
// take many seconds). This pass follows the tree construction closely enough to estimate the depth
// from above and leaves out start tags that would nest deeper than the cap; their text stays.
// It also leaves out the attributes of a tag past kMaxAttributes. It never decides what is safe:
// whatever it passes on still goes through the allowlist walk.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ascii.h"
#include "core/render_html.h"

namespace core::render {
namespace {

enum Flag : std::uint16_t {
    kVoid = 1 << 0,        // never on the stack
    kNoPush = 1 << 1,      // closed implicitly by its siblings; left out of the estimate
    kTablePart = 1 << 2,   // only inside a table, where a new one closes the previous
    kSpecial = 1 << 3,     // stops the search for the end tag of an ordinary element
    kScope = 1 << 4,       // stops the search for the end tag of a special element
    kFormatting = 1 << 5,  // may be reopened by the parser after it was closed implicitly
    kTableLike = 1 << 6,   // table, tbody, thead, tfoot, tr: the contexts of table parts
};

// Formatting elements that are open or were closed implicitly, which the parser may reopen all at
// once; capped so that such a reopening cannot nest deep either.
constexpr std::size_t kMaxFormatting = 64;
// How far down an end tag looks for its element; beyond, it is taken as unmatched (which can only
// overestimate the depth).
constexpr std::size_t kEndTagSearch = 64;

struct TagFlags {
    std::string_view name;
    std::uint16_t flags;
};

constexpr TagFlags kTags[] = {
    {"a", kFormatting},
    {"address", kSpecial},
    {"annotation-xml", kSpecial | kScope},
    {"applet", kSpecial | kScope},
    {"area", kVoid},
    {"article", kSpecial},
    {"aside", kSpecial},
    {"b", kFormatting},
    {"base", kVoid},
    {"basefont", kVoid},
    {"bgsound", kVoid},
    {"big", kFormatting},
    {"blockquote", kSpecial},
    {"body", kNoPush},
    {"br", kVoid},
    {"button", kSpecial},
    {"caption", kTablePart | kSpecial | kScope},
    {"center", kSpecial},
    {"code", kFormatting},
    {"col", kVoid},
    {"colgroup", kTablePart | kSpecial},
    {"dd", kNoPush},
    {"desc", kSpecial | kScope},
    {"details", kSpecial},
    {"dir", kSpecial},
    {"div", kSpecial},
    {"dl", kSpecial},
    {"dt", kNoPush},
    {"em", kFormatting},
    {"embed", kVoid},
    {"fieldset", kSpecial},
    {"figcaption", kSpecial},
    {"figure", kSpecial},
    {"font", kFormatting},
    {"footer", kSpecial},
    {"foreignobject", kSpecial | kScope},
    {"form", kSpecial},
    {"frame", kVoid},
    {"frameset", kSpecial},
    {"h1", kSpecial},
    {"h2", kSpecial},
    {"h3", kSpecial},
    {"h4", kSpecial},
    {"h5", kSpecial},
    {"h6", kSpecial},
    {"head", kNoPush},
    {"header", kSpecial},
    {"hgroup", kSpecial},
    {"hr", kVoid},
    {"html", kNoPush},
    {"i", kFormatting},
    {"iframe", kSpecial},
    {"image", kVoid},
    {"img", kVoid},
    {"input", kVoid},
    {"keygen", kVoid},
    {"li", kNoPush},
    {"link", kVoid},
    {"listing", kSpecial},
    {"main", kSpecial},
    {"marquee", kSpecial | kScope},
    {"menu", kSpecial},
    {"menuitem", kVoid},
    {"meta", kVoid},
    {"mi", kSpecial | kScope},
    {"mn", kSpecial | kScope},
    {"mo", kSpecial | kScope},
    {"ms", kSpecial | kScope},
    {"mtext", kSpecial | kScope},
    {"nav", kSpecial},
    {"nobr", kFormatting},
    {"noembed", kSpecial},
    {"noframes", kSpecial},
    {"noscript", kSpecial},
    {"object", kSpecial | kScope},
    {"ol", kSpecial},
    {"option", kNoPush},
    {"p", kNoPush},
    {"param", kVoid},
    {"plaintext", kSpecial},
    {"pre", kSpecial},
    {"s", kFormatting},
    {"script", kSpecial},
    {"section", kSpecial},
    {"select", kSpecial},
    {"small", kFormatting},
    {"source", kVoid},
    {"strike", kFormatting},
    {"strong", kFormatting},
    {"style", kSpecial},
    {"summary", kSpecial},
    {"table", kSpecial | kScope | kTableLike},
    {"tbody", kTablePart | kSpecial | kTableLike},
    {"td", kTablePart | kSpecial | kScope},
    {"template", kSpecial | kScope},
    {"textarea", kSpecial},
    {"tfoot", kTablePart | kSpecial | kTableLike},
    {"th", kTablePart | kSpecial | kScope},
    {"thead", kTablePart | kSpecial | kTableLike},
    {"title", kSpecial | kScope},
    {"tr", kTablePart | kSpecial | kTableLike},
    {"track", kVoid},
    {"tt", kFormatting},
    {"u", kFormatting},
    {"ul", kSpecial},
    {"wbr", kVoid},
    {"xmp", kSpecial},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Names become small numbers; the known ones first, so that their flags are an array lookup.
class Names {
public:
    Names() {
        for (const TagFlags& t : kTags) {
            ids_.emplace(std::string(t.name), static_cast<std::uint32_t>(flags_.size()));
            flags_.push_back(t.flags);
        }
    }
    std::uint32_t id(const std::string& name) {
        auto [it, inserted] = ids_.emplace(name, static_cast<std::uint32_t>(flags_.size()));
        if (inserted) flags_.push_back(0);
        return it->second;
    }
    std::uint16_t flags(std::uint32_t id) const { return flags_[id]; }
    std::uint32_t known(std::string_view name) const { return ids_.at(std::string(name)); }

private:
    std::unordered_map<std::string, std::uint32_t> ids_;
    std::vector<std::uint16_t> flags_;
};

// Attributes of one tag the parser gets to see: gumbo compares each new attribute's name with
// every earlier one, so a tag of many thousand attributes costs the square of its length. Real
// tags have a handful.
constexpr std::size_t kMaxAttributes = 256;

struct TagEnd {
    std::size_t after;   // after the '>' that ends the tag (or the end of input)
    std::size_t excess;  // the blank before the attribute past kMaxAttributes; npos when none
    std::size_t close;   // where the '>' stands (the end of input when there is none)
};

// The end of the tag whose attributes start at `i`. Quotes count only where an attribute value
// starts, as in the HTML tokenizer.
TagEnd skip_attributes(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    TagEnd end{n, std::string_view::npos, n};
    std::size_t count = 0;
    std::size_t gap = i;  // where the blank before the next attribute starts
    while (i < n) {
        while (i < n && (is_space(s[i]) || s[i] == '/')) ++i;
        if (i >= n) return end;
        if (s[i] == '>') {
            end.after = i + 1;
            end.close = i;
            return end;
        }
        if (++count > kMaxAttributes && end.excess == std::string_view::npos) end.excess = gap;
        ++i;  // first character of a name may be anything, '=' included
        while (i < n && !is_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
        gap = i;
        while (i < n && is_space(s[i])) ++i;
        if (i < n && s[i] == '=') {
            ++i;
            while (i < n && is_space(s[i])) ++i;
            if (i < n && (s[i] == '"' || s[i] == '\'')) {
                const std::size_t close = s.find(s[i], i + 1);
                if (close == std::string_view::npos) return end;
                i = close + 1;
            } else {
                while (i < n && !is_space(s[i]) && s[i] != '>') ++i;
            }
            gap = i;
        }
    }
    return end;
}

// End of a comment that starts with "<!--" at `lt`: "-->", "--!>", or the short forms "<!-->" and
// "<!--->" that the tokenizer closes at once.
std::size_t skip_comment(std::string_view s, std::size_t lt) {
    std::size_t i = lt + 4;
    if (i < s.size() && s[i] == '>') return i + 1;
    if (i + 1 < s.size() && s[i] == '-' && s[i + 1] == '>') return i + 2;
    // One pass to the first "--" that closes: searching for each ending alone would scan the rest
    // of the text for every comment when one of them never occurs.
    for (std::size_t d = s.find("--", i); d != std::string_view::npos; d = s.find("--", d + 1)) {
        if (d + 2 < s.size() && s[d + 2] == '>') return d + 3;
        if (d + 3 < s.size() && s[d + 2] == '!' && s[d + 3] == '>') return d + 4;
    }
    return s.size();
}

class DepthGuard {
public:
    DepthGuard(std::string_view html, std::size_t max_depth) : html_(html), max_depth_(max_depth) {
        td_ = names_.known("td");
        th_ = names_.known("th");
        tr_ = names_.known("tr");
        table_ = names_.known("table");
    }

    std::string run() {
        const std::string_view s = html_;
        const std::size_t n = s.size();
        std::size_t i = 0;
        std::string name;
        while (i < n) {
            const std::size_t lt = s.find('<', i);
            if (lt == std::string_view::npos) break;
            i = lt + 1;
            if (i >= n) break;
            if (s[i] == '!') {
                if (s.substr(i, 3) == "!--") {
                    i = skip_comment(s, lt);
                } else {
                    const std::size_t gt = s.find('>', i);
                    i = gt == std::string_view::npos ? n : gt + 1;
                }
                continue;
            }
            if (s[i] == '?') {
                const std::size_t gt = s.find('>', i);
                i = gt == std::string_view::npos ? n : gt + 1;
                continue;
            }
            bool end_tag = false;
            if (s[i] == '/') {
                end_tag = true;
                ++i;
                if (i >= n) break;
                if (!is_alpha(s[i])) {  // "</>" or a bogus comment up to the next '>'
                    const std::size_t gt = s.find('>', i);
                    i = gt == std::string_view::npos ? n : gt + 1;
                    continue;
                }
            } else if (!is_alpha(s[i])) {
                continue;  // a '<' in text
            }
            name.clear();
            while (i < n && !is_space(s[i]) && s[i] != '/' && s[i] != '>') {
                if (name.size() < 64) name.push_back(ascii_lower(s[i]));
                ++i;
            }
            const TagEnd tag = skip_attributes(s, i);
            i = tag.after;
            if (end_tag) {
                end(names_.id(name));
            } else if (!start(names_.id(name))) {
                drop(lt, i);
                continue;
            }
            // Attributes past the cap go; the tag still ends where it did.
            if (tag.excess != std::string_view::npos) drop(tag.excess, tag.close);
        }
        if (!dropped_any_) return std::string(html_);
        out_.append(html_.substr(copied_));
        return std::move(out_);
    }

private:
    // False when the tag is to be left out.
    bool start(std::uint32_t id) {
        const std::uint16_t f = names_.flags(id);
        if (f & (kVoid | kNoPush)) return true;
        if (f & kTablePart) {
            if (tables_.empty()) return true;  // ignored by the parser outside a table
            close_back_to_table_context(id);
        }
        if (stack_.size() >= max_depth_) return false;
        if ((f & kFormatting) && formatting_open_ + formatting_dangling_ >= kMaxFormatting) return false;
        push(id);
        return true;
    }

    void end(std::uint32_t id) {
        const std::uint16_t f = names_.flags(id);
        if (f & (kVoid | kNoPush)) return;
        const bool special = (f & (kSpecial | kFormatting)) != 0;
        const std::size_t limit = std::min(stack_.size(), kEndTagSearch);
        for (std::size_t k = 0; k < limit; ++k) {
            const std::uint32_t e = stack_[stack_.size() - 1 - k];
            if (e == id) {
                // Closing a cell, caption or table also clears the formatting opened inside it.
                pop_to(stack_.size() - 1 - k, /*implicit_formatting=*/(f & kScope) == 0);
                return;
            }
            const std::uint16_t ef = names_.flags(e);
            if (special ? (ef & kScope) != 0 : (ef & kSpecial) != 0) break;
        }
        // A formatting end tag with nothing open closes one that was closed implicitly before.
        if ((f & kFormatting) && formatting_dangling_ > 0) --formatting_dangling_;
    }

    // A new cell, row or section closes the previous one up to its table context.
    void close_back_to_table_context(std::uint32_t id) {
        const bool cell = id == td_ || id == th_;
        const bool row = id == tr_;
        while (!tables_.empty()) {
            const std::size_t at = tables_.back();
            const std::uint32_t e = stack_[at];
            const bool context = cell || (row ? e != tr_ : e == table_);
            if (context) {
                pop_to(at + 1, /*implicit_formatting=*/false);
                return;
            }
            pop_to(at, /*implicit_formatting=*/false);
        }
    }

    void push(std::uint32_t id) {
        const std::uint16_t f = names_.flags(id);
        if (f & kTableLike) tables_.push_back(stack_.size());
        if (f & kFormatting) ++formatting_open_;
        stack_.push_back(id);
    }

    // Pops every entry from index `at` on. Formatting elements popped by another element's end
    // tag stay in the parser's list of active formatting elements.
    void pop_to(std::size_t at, bool implicit_formatting) {
        const std::size_t top = stack_.size();
        for (std::size_t k = top; k-- > at;) {
            const std::uint16_t f = names_.flags(stack_[k]);
            if (f & kFormatting) {
                --formatting_open_;
                if (implicit_formatting && k != at) ++formatting_dangling_;
            }
        }
        stack_.resize(at);
        while (!tables_.empty() && tables_.back() >= at) tables_.pop_back();
    }

    void drop(std::size_t from, std::size_t to) {
        out_.append(html_.substr(copied_, from - copied_));
        copied_ = to;
        dropped_any_ = true;
    }

    std::string_view html_;
    std::size_t max_depth_;
    Names names_;
    std::uint32_t td_ = 0, th_ = 0, tr_ = 0, table_ = 0;
    std::vector<std::uint32_t> stack_;
    std::vector<std::size_t> tables_;  // stack indices of table, tbody, thead, tfoot, tr
    std::size_t formatting_open_ = 0;
    std::size_t formatting_dangling_ = 0;
    std::string out_;
    std::size_t copied_ = 0;
    bool dropped_any_ = false;
};

}  // namespace

std::string cap_html_nesting(std::string_view html, std::size_t max_depth) {
    return DepthGuard(html, max_depth).run();
}

}  // namespace core::render
