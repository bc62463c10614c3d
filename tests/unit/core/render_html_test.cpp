/*
 * Checks the HTML sanitiser, the nesting and attribute cap, and the conversions between HTML and
 * text. Sanitised output is judged independently: violations parses it again with Gumbo, as the
 * page's frame would. It walks the tree for any element, attribute, URL scheme, comment or
 * template outside the allow-lists held here, and an empty finding list means the output passed.
 * parsed_depth measures the reparsed tree to bound nesting. Other tests compare exact outputs, the
 * size and work budgets, byte equality between the direct text-to-HTML path and the sanitiser, and
 * utf8_lossy against GLib's repair.
 */
#include "core/render_html.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <gumbo.h>

#include <set>
#include <string>
#include <vector>

namespace core::render {
namespace {

// ---- an independent look at sanitised output: parse it again as the page's frame would ----

const std::set<std::string> kAllowed = {
    "a",       "abbr",   "acronym", "area",   "article", "aside",  "b",          "bdi",    "bdo",    "blockquote",
    "br",      "caption", "center", "cite",   "code",    "col",    "colgroup",   "data",   "dd",     "del",
    "details", "dfn",    "div",     "dl",     "dt",      "em",     "figcaption", "figure", "footer", "h1",
    "h2",      "h3",     "h4",      "h5",     "h6",      "header", "hgroup",     "hr",     "i",      "img",
    "ins",     "kbd",    "li",      "map",    "mark",    "nav",    "ol",         "p",      "pre",    "q",
    "rp",      "rt",     "rtc",     "ruby",   "s",       "samp",   "small",      "span",   "strike", "strong",
    "sub",     "summary", "sup",    "table",  "tbody",   "td",     "th",         "thead",  "time",   "tr",
    "tt",      "u",      "ul",      "var",    "wbr",
};

// id, lang and title pass on every tag; any other attribute passes only as a listed tag and
// attribute pair. So class and style fail everywhere, href passes only on a, and data-remote only
// on img.
bool attribute_allowed(const std::string& tag, const std::string& attr) {
    static const std::set<std::pair<std::string, std::string>> per_tag = {
        {"a", "href"},       {"a", "hreflang"},     {"a", "name"},       {"a", "rel"},        {"bdo", "dir"},      {"blockquote", "cite"},
        {"col", "align"},    {"col", "char"},       {"col", "charoff"},  {"col", "span"},     {"colgroup", "align"},
        {"colgroup", "char"}, {"colgroup", "charoff"}, {"colgroup", "span"}, {"del", "cite"},  {"del", "datetime"},
        {"hr", "align"},     {"hr", "size"},        {"hr", "width"},     {"img", "align"},    {"img", "alt"},
        {"img", "height"},   {"img", "src"},        {"img", "width"},    {"img", "data-remote"}, {"ins", "cite"},
        {"ins", "datetime"}, {"ol", "start"},       {"q", "cite"},       {"table", "align"},  {"table", "char"},
        {"table", "charoff"}, {"table", "summary"}, {"tbody", "align"},  {"tbody", "char"},   {"tbody", "charoff"},
        {"td", "align"},     {"td", "char"},        {"td", "charoff"},   {"td", "colspan"},   {"td", "headers"},
        {"td", "rowspan"},   {"th", "align"},       {"th", "char"},      {"th", "charoff"},   {"th", "colspan"},
        {"th", "headers"},   {"th", "rowspan"},     {"th", "scope"},     {"thead", "align"},  {"thead", "char"},
        {"thead", "charoff"}, {"tr", "align"},      {"tr", "char"},      {"tr", "charoff"},
    };
    return attr == "id" || attr == "lang" || attr == "title" || per_tag.count({tag, attr}) > 0;
}

// The scheme a browser would see: blanks and controls around stripped, tabs and newlines removed.
std::string browser_scheme(std::string v) {
    // Tab, CR and LF are removed anywhere in the value, so "h\tt\ntps:" reads as https.
    std::string s;
    for (char c : v)
        if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
    std::size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    // Leading bytes up to 0x20 are dropped, covering spaces and controls. " \x01javascript:"
    // therefore yields javascript.
    s = s.substr(b);
    // Two leading slashes or backslashes, in any mix, make a scheme-relative URL. It is returned
    // as "//" so the caller can treat it as remote.
    if (s.size() >= 2 && (s[0] == '/' || s[0] == '\\') && (s[1] == '/' || s[1] == '\\')) return "//";
    const std::size_t colon = s.find(':');
    // No colon, a colon first, or a non-letter first means a relative reference with an empty
    // scheme. For example "../rel?x=1" and "#teil2" both yield "".
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return "";
    std::string scheme;
    for (std::size_t k = 0; k < colon; ++k) {
        const char c = s[k];
        // A character outside letters, digits, '+', '-' and '.' before the colon also means no
        // scheme, so "a/b:c" counts as relative.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
        // Lowercased, so "JaVaScRiPt" compares equal to javascript.
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return scheme;
}

// Schemes allowed in href, src, cite and data-remote. javascript, vbscript and data are not
// listed, so each of them is a finding.
const std::set<std::string> kSchemes = {"bitcoin", "ftp",  "ftps", "geo", "http", "https", "im",  "irc", "ircs",
                                        "magnet",  "mailto", "mms", "mx",  "news", "nntp", "openpgp4fpr", "sip",
                                        "sms",     "smsto", "ssh",  "tel", "url",  "webcal", "wtai", "xmpp"};

// Every way the output could still run script or load something remote, as readable findings.
std::vector<std::string> violations(const std::string& html) {
    std::vector<std::string> found;
    GumboOptions opt = kGumboDefaultOptions;
    // Stops Gumbo from recording parse errors; only the tree is used.
    opt.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&opt, html.data(), html.size());
    // The walk uses an explicit stack, so the deeply nested outputs tested below cannot exhaust
    // the call stack.
    std::vector<const GumboNode*> stack{out->document};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        // Any comment or template node is a finding; the sanitiser's accepted outputs drop both.
        if (n->type == GUMBO_NODE_COMMENT) found.push_back("comment");
        if (n->type == GUMBO_NODE_TEMPLATE) found.push_back("template");
        const GumboVector* kids = nullptr;
        if (n->type == GUMBO_NODE_DOCUMENT) kids = &n->v.document.children;
        if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
            const GumboElement& el = n->v.element;
            kids = &el.children;
            const std::string tag = gumbo_normalized_tagname(el.tag);
            // html, head and body are exempt from the element check, because the parser adds them
            // around any fragment.
            const bool wrapper = el.tag == GUMBO_TAG_HTML || el.tag == GUMBO_TAG_HEAD || el.tag == GUMBO_TAG_BODY;
            // SVG and MathML elements are findings whatever their tag name is.
            if (el.tag_namespace != GUMBO_NAMESPACE_HTML) found.push_back("foreign element " + tag);
            if (!wrapper && (el.tag == GUMBO_TAG_UNKNOWN || !kAllowed.count(tag))) found.push_back("element " + tag);
            for (unsigned k = 0; k < el.attributes.length; ++k) {
                const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[k]);
                const std::string name = a->name, value = a->value;
                if (!attribute_allowed(tag, name)) found.push_back("attribute " + tag + "." + name);
                // Attributes that carry a URL get the scheme as a browser would read it, so
                // encoded or padded forms of javascript are caught.
                if (name == "href" || name == "src" || name == "cite" || name == "data-remote") {
                    const std::string scheme = browser_scheme(value);
                    if (scheme != "" && scheme != "//" && !kSchemes.count(scheme))
                        found.push_back("scheme " + scheme + " in " + name);
                    // Only src loads on its own. A scheme-relative, http, https or ftp src is a
                    // finding, while the same URL moved to data-remote is not.
                    if (name == "src" && (scheme == "//" || scheme == "http" || scheme == "https" || scheme == "ftp"))
                        found.push_back("remote src " + value);
                }
                // Any rel value other than exactly "noopener noreferrer" is a finding, because
                // that is the value the sanitiser writes on each a.
                if (name == "rel" && value != "noopener noreferrer") found.push_back("rel " + value);
            }
        }
        // The pop order differs from document order. That does not matter, because findings are
        // compared against an empty vector.
        if (kids)
            for (unsigned k = 0; k < kids->length; ++k) stack.push_back(static_cast<const GumboNode*>(kids->data[k]));
    }
    gumbo_destroy_output(&opt, out);
    return found;
}

std::size_t parsed_depth(const std::string& html) {
    GumboOptions opt = kGumboDefaultOptions;
    opt.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&opt, html.data(), html.size());
    std::size_t max_depth = 0;
    // The root element counts as depth 1. Each element's children are one deeper, and non-element
    // nodes count at their own depth but add no children.
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{out->root, 1}};
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        max_depth = std::max(max_depth, d);
        if (n->type != GUMBO_NODE_ELEMENT) continue;
        for (unsigned k = 0; k < n->v.element.children.length; ++k)
            stack.push_back({static_cast<const GumboNode*>(n->v.element.children.data[k]), d + 1});
    }
    gumbo_destroy_output(&opt, out);
    return max_depth;
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t k = 0; k < n; ++k) out += s;
    return out;
}

// ---- script injection: nothing forbidden survives, whatever the markup ----

TEST(Sanitize, NoInjectionVectorSurvivesAReparse) {
    // Each input tries a way to run script or load something remote: event handlers, encoded or
    // padded URL schemes, fetching elements, foreign content, broken markup, and remote sources in
    // browser-tolerated spellings.
    const std::string vectors[] = {
        // event handlers
        R"~(<img src=x onerror=alert(1)>)~",
        R"~(<body onload=alert(1)><p onmouseover="alert(1)" ONCLICK=alert(2)>x</p>)~",
        R"~(<input autofocus onfocus=alert(1)><details open ontoggle=alert(1)>)~",
        R"~(<a href="https://ok.example/" onclick="alert(1)">ok</a>)~",
        // javascript: and data: in every attribute that takes a URL
        R"~(<a href="javascript:alert(1)">a</a>)~",
        R"~(<a href="JaVaScRiPt:alert(1)">a</a>)~",
        R"~(<a href=" &#x09;javascript:alert(1)">a</a>)~",
        R"~(<a href="java&#x0A;script:alert(1)">a</a>)~",
        R"~(<a href="&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)">a</a>)~",
        R"~(<a href="&#x01;javascript:alert(1)">a</a>)~",
        R"~(<a href="vbscript:msgbox(1)">a</a><a href="data:text/html,<script>alert(1)</script>">d</a>)~",
        R"~(<img src="javascript:alert(1)"><img src="data:image/svg+xml,<svg onload=alert(1)>">)~",
        R"~(<img src="jav&#x0D;ascript:alert(1)"><img src=" DATA:image/png;base64,AAAA">)~",
        R"~(<blockquote cite="javascript:alert(1)">q</blockquote><q cite="data:x">q</q>)~",
        R"~(<del cite="vbscript:x">d</del><ins cite="javascript:x">i</ins>)~",
        R"~(<area href="javascript:alert(1)"><map><area href="data:x"></map>)~",
        // elements that fetch or run things
        R"~(<script>alert(1)</script><SCRIPT SRC=//evil.example/x.js></SCRIPT>)~",
        R"~(<iframe src="javascript:alert(1)"></iframe><iframe srcdoc="<script>alert(1)</script>"></iframe>)~",
        R"~(<object data="javascript:alert(1)"></object><embed src="javascript:alert(1)">)~",
        R"~(<form action="javascript:alert(1)"><button formaction="javascript:alert(1)">b</button></form>)~",
        R"~(<base href="javascript:alert(1)//"><meta http-equiv="refresh" content="0;url=javascript:alert(1)">)~",
        R"~(<link rel="stylesheet" href="//evil.example/x.css"><style>@import "https://evil.example/x.css";</style>)~",
        R"~(<div style="background:url(javascript:alert(1))">s</div><p class="c" id="i">c</p>)~",
        R"~(<table background="https://evil.example/bg.png"><tr><td background="javascript:x">t</td></tr></table>)~",
        R"~(<video poster="https://evil.example/p.png"><source src="https://evil.example/v.mp4"></video>)~",
        R"~(<img srcset="https://evil.example/a.png 1x" src="https://evil.example/b.png">)~",
        // SVG and MathML
        R"~(<svg onload=alert(1)><script>alert(1)</script></svg>)~",
        R"~(<svg><a xlink:href="javascript:alert(1)"><text x="20" y="20">x</text></a></svg>)~",
        R"~(<svg><animate attributeName="href" values="javascript:alert(1)"/><set attributeName="onload" to="alert(1)"/></svg>)~",
        R"~(<svg><foreignObject><img src=x onerror=alert(1)></foreignObject></svg>)~",
        R"~(<svg><style><img src=x onerror=alert(1)></style></svg>)~",
        R"~(<math><mtext><table><mglyph><style><!--</style><img title="--&gt;&lt;img src=1 onerror=alert(1)&gt;">)~",
        R"~(<math href="javascript:alert(1)">x</math><math><maction actiontype="statusline#" xlink:href="javascript:alert(1)">m</maction></math>)~",
        R"~(<math><annotation-xml encoding="text/html"><img src=x onerror=alert(1)></annotation-xml></math>)~",
        // broken markup
        R"~(<scr<script>ipt>alert(1)</script>)~",
        R"~(<<img src=x onerror=alert(1)//<)~",
        R"~(<img """><script>alert(1)</script>">)~",
        R"~(<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>)~",
        R"~(<textarea><script>alert(1)</script></textarea><xmp><img src=x onerror=alert(1)></xmp>)~",
        R"~(<title><img src=x onerror=alert(1)></title><noembed><img src=x onerror=alert(1)></noembed>)~",
        R"~(<!--><img src=x onerror=alert(1)>--><!-- --!><img src=x onerror=alert(2)>)~",
        R"~(<![CDATA[<img src=x onerror=alert(1)>]]><?xml version="1.0"?>)~",
        R"~(<template><img src=x onerror=alert(1)></template><select><template><style><img src=x onerror=alert(1)>)~",
        R"~(<a href="http://ok.example/"<img src=x onerror=alert(1)>)~",
        R"~(<div><a href="javascript:alert(1)" title="x" <b>unclosed)~",
        "<img src=\"https://evil.example/\x00.png\" onerror\x00=alert(1)>",
        // remote sources in every spelling a browser still loads
        R"~(<img src="HTTP://evil.example/a.png"><img src=" https://evil.example/b.png">)~",
        "<img src=\"\t//evil.example/c.png\"><img src=\"\\\\evil.example\\d.png\"><img src=\"/\\evil.example/e.png\">",
        "<img src=\"h\tt\ntps://evil.example/f.png\"><img src=\"ftp://evil.example/g.png\"><img src=\"\x01\x02//evil.example/h.png\">",
    };
    for (const std::string& v : vectors) {
        // Both input and output are printed on failure, so a finding can be traced to the markup
        // that produced it.
        const std::string out = sanitize_html(v);
        EXPECT_EQ(violations(out), std::vector<std::string>{}) << "input:  " << v << "\noutput: " << out;
        // What the sanitiser writes must survive being sanitised again.
        EXPECT_EQ(violations(sanitize_html(out)), std::vector<std::string>{}) << out;
    }
}

TEST(Sanitize, KeepsWhatThePolicyAllows) {
    struct Case {
        std::string in, out;
    };
    // id, lang and title are kept, while onclick, class, style, target and bare nowrap are
    // dropped. Each a gets rel="noopener noreferrer" appended after its other attributes. A remote
    // img src moves to data-remote, and data: and cid: sources are dropped entirely. Values are
    // re-quoted with double quotes and inner quotes become &quot;. tfoot goes but its rows stay,
    // and text that merely looks like an attribute is left alone.
    const Case cases[] = {
        {R"~(<p onclick="x" class="c" style="color:red" id="i" lang="de" title="t">a</p>)~", R"~(<p id="i" lang="de" title="t">a</p>)~"},
        // A table of contents: fragment links and the anchors they name (an id, an a's name).
        {R"~(<a href="#teil2">2</a><h2 id="teil2">Teil 2</h2><a name="teil3" id="t3"></a><p name="x">p</p>)~",
         R"~(<a href="#teil2" rel="noopener noreferrer">2</a><h2 id="teil2">Teil 2</h2><a name="teil3" id="t3" rel="noopener noreferrer"></a><p>p</p>)~"},
        {R"~(<img name="body" id='x"y' src="a.png">)~", R"~(<img id="x&quot;y" src="a.png">)~"},
        {R"~(<a href="https://x.example/" rel="opener" target="_blank" hreflang="de">l</a>)~",
         R"~(<a href="https://x.example/" hreflang="de" rel="noopener noreferrer">l</a>)~"},
        {R"~(<a>plain</a>)~", R"~(<a rel="noopener noreferrer">plain</a>)~"},
        {R"~(<a href="mailto:anna@example.org">m</a><a href="../rel?x=1">r</a>)~",
         R"~(<a href="mailto:anna@example.org" rel="noopener noreferrer">m</a><a href="../rel?x=1" rel="noopener noreferrer">r</a>)~"},
        {R"~(<img src="https://x.example/i.png" alt="A">)~", R"~(<img data-remote="https://x.example/i.png" alt="A">)~"},
        {R"~(<img src="//x.example/i.png">)~", R"~(<img data-remote="//x.example/i.png">)~"},
        {R"~(<img src=" HTTPS://x.example/i.png">)~", R"~(<img data-remote=" HTTPS://x.example/i.png">)~"},
        {R"~(<img src="bild.png" width="10">)~", R"~(<img src="bild.png" width="10">)~"},
        {R"~(<img src="mailto:x@example.org">)~", R"~(<img src="mailto:x@example.org">)~"},
        {R"~(<img src="data:image/png;base64,AAAA">)~", R"~(<img>)~"},
        {R"~(<img src="cid:part1">)~", R"~(<img>)~"},
        {R"~(<blockquote cite="https://x.example/q">q</blockquote>)~", R"~(<blockquote cite="https://x.example/q">q</blockquote>)~"},
        {R"~(<table><tfoot><tr><td>z</td></tr></tfoot></table>)~", R"~(<table><tr><td>z</td></tr></table>)~"},
        {R"~(<table align="center"><tbody><tr><td colspan="2" nowrap>z</td></tr></tbody></table>)~",
         R"~(<table align="center"><tbody><tr><td colspan="2">z</td></tr></tbody></table>)~"},
        {R"~(<script>a()</script><style>p{}</style>x)~", "x"},
        {R"~(<!-- c -->x<custom-el>y</custom-el><font color="red">z</font>)~", "xyz"},
        {R"~(<svg><a href="https://x.example/">s</a><style>q</style></svg>)~", "s"},
        {"a&nbsp;&lt;b&gt;&amp;\"q\"", "a&nbsp;&lt;b&gt;&amp;\"q\""},
        {R"~(<div title='a"b&amp;'></div>)~", R"~(<div title="a&quot;b&amp;"></div>)~"},
        {"<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
        {"<br/><hr><wbr>", "<br><hr><wbr>"},
        {R"~(<template><p>verborgen</p></template>sichtbar)~", "sichtbar"},
        {"text src=\"http://x\" bleibt", "text src=\"http://x\" bleibt"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_html(c.in), c.out) << c.in;
}

TEST(Sanitize, AttributeValuesEscapeAfterEveryLengthOfPlainText) {
    // The scan takes 16 bytes a step: each character that needs work, after every run length.
    for (std::size_t k = 0; k <= 40; ++k) {
        // Runs of k plain bytes for k from 0 to 40 place each special character at every offset
        // within a 16-byte step, more than twice over.
        const std::string x(k, 'x'), y(k, 'y'), z(k, 'z');
        const std::string value = x + "\"" + y + "&amp;" + z + "\u00a0" + x + "\u00e4<>\t" + y;
        const std::string in = "<div title='" + value + "'></div>";
        // Only the quote becomes &quot; and U+00A0 becomes &nbsp;. &amp; stays as written, and ä,
        // '<', '>' and tab are emitted raw inside the quoted value.
        const std::string out = "<div title=\"" + x + "&quot;" + y + "&amp;" + z + "&nbsp;" + x + "\u00e4<>\t" + y +
                                "\"></div>";
        EXPECT_EQ(sanitize_html(in), out) << k;
    }
}

TEST(Sanitize, HostileNestingIsBoundedAndKeepsItsText) {
    struct Case {
        std::string name, html;
    };
    std::string formatting = "<div>";
    // The distinct x values keep any of the 600 b elements from counting as a copy of another. All
    // of them stay on the list the parser reopens in each of the 2000 later blocks.
    for (int k = 0; k < 600; ++k) formatting += "<b x=" + std::to_string(k) + ">";
    formatting += "</div>" + repeat("<div>t</div>", 2000);
    const Case cases[] = {
        {"nested divs", repeat("<div>", 100'000) + "tief"},
        {"unmatched span end tags", repeat("<span><div></span>", 50'000) + "tief"},
        {"nested tables", repeat("<table><tr><td>", 20'000) + "tief"},
        {"foreign content", "<svg>" + repeat("<g>", 50'000) + "</svg><p>tief</p>"},
        {"reopened formatting", formatting + "tief"},
    };
    for (const Case& c : cases) {
        const std::string out = sanitize_html(c.html);
        EXPECT_EQ(violations(out), std::vector<std::string>{}) << c.name;
        // The bound allows slack over the cap for elements the reparse adds, such as html and body
        // and the implied table rows.
        EXPECT_LE(parsed_depth(out), 2 * kMaxHtmlNesting + 8) << c.name;
        // The raw hostile input is converted, not the sanitised output, and the marker "tief" at
        // its deepest point must survive.
        const std::optional<std::string> text = html_to_text(c.html);
        ASSERT_TRUE(text) << c.name;
        EXPECT_NE(text->find("tief"), std::string::npos) << c.name;
    }
}

TEST(Sanitize, HtmlPastTheBudgetIsGivenUp) {
    // Formatting elements the parser reopens for every block: memory grows with depth x blocks.
    std::string html;
    for (int round = 0; round < 60; ++round) {
        html += "<div>";
        // There are 60 rounds of 200 distinct i tags, then 200,000 paragraphs that each reopen
        // them. Depth times blocks exceeds the budget, so both functions give up entirely rather
        // than return partial output.
        for (int k = 0; k < 200; ++k) html += "<i x=" + std::to_string(round * 1000 + k) + ">";
        html += "</div>";
    }
    html += repeat("<p>x</p>", 200'000);
    EXPECT_EQ(sanitize_html(html), "");
    EXPECT_EQ(html_to_text(html), std::nullopt);

    // kMaxHtmlBytes plus the three bytes of "<p>", just over the size limit.
    const std::string oversized = "<p>" + std::string(kMaxHtmlBytes, 'a');
    EXPECT_EQ(sanitize_html(oversized), "");
    EXPECT_EQ(html_to_text(oversized), std::nullopt);
}

TEST(NestingCap, LeavesOrdinaryHtmlAloneAndCutsOnlyTheExcess) {
    std::string ordinary = "<html><body><table><tr><td>a<td>b<tr><td>c</table>";
    for (int k = 0; k < 3000; ++k) ordinary += "<p>x <b>y</b> <a href=\"/z\">z</a><br><img src=q></p><ul><li>1<li>2</ul>";
    ordinary += repeat("<div>", 200) + "tief" + repeat("</div>", 200) + "<!-- <div><div> -->";
    // The default cap leaves a tree 200 divs deep unchanged, and the tags inside the comment are
    // not counted.
    EXPECT_EQ(cap_html_nesting(ordinary), ordinary);

    const std::string deep = repeat("<div>", 1000) + "x";
    // With a cap of 10, the start tags beyond the tenth are dropped, but their text stays and no
    // end tags are added.
    const std::string capped = cap_html_nesting(deep, 10);
    EXPECT_EQ(capped, repeat("<div>", 10) + "x");
    // A dropped start tag's text and later siblings stay.
    EXPECT_EQ(cap_html_nesting("<b><i><u>t</u>s</i>r</b>", 2), "<b><i>t</u>s</i>r</b>");
}

TEST(NestingCap, KeepsATagsFirstAttributesOnly) {
    // The parser compares every attribute's name with all before it: 100,000 of them in one tag
    // would take it minutes.
    const std::string first = "<p" + repeat(" x", 256);
    struct Case {
        std::string in, out;
    };
    // The first 256 attributes of a tag are kept and the rest are cut. End tags are cut the same
    // way. A tag left open at the end of the input keeps its first attributes, and the rest of the
    // text is dropped.
    const Case cases[] = {
        {first + ">a</p>", first + ">a</p>"},
        {first + " y=\"1\" z>a</p>", first + ">a</p>"},
        {first + repeat(" x", 100000) + ">a</p>b", first + ">a</p>b"},
        // A value holding ">" in quotes is still the tag's; the unquoted one ends it.
        {first + " q=\"<b>\" r>a", first + ">a"},
        {first + " q=x>a", first + ">a"},
        {"</p" + repeat(" x", 300) + ">a", "</p" + repeat(" x", 256) + ">a"},
        // An unclosed tag keeps its first attributes and loses the rest of the text, which the
        // parser would have dropped with it.
        {"a" + first + repeat(" <a", 1000), "a" + first},
    };
    for (const Case& c : cases) EXPECT_EQ(cap_html_nesting(c.in), c.out) << c.in.substr(0, 80);
    // The page still shows the text after such a tag.
    EXPECT_EQ(html_to_text("<p" + repeat(" x", 100000) + ">Hallo</p>"), "Hallo\n");
}

TEST(NestingCap, EndsACommentWhereTheTokenizerDoes) {
    // Tags inside a comment are text: with a cap of 2, the third "<div>" after the comment's end
    // goes, and none goes when the comment runs to the end.
    const std::string deep = "<div><div><div>x", capped = "<div><div>x";
    struct Case {
        std::string comment, out;
    };
    // A comment ends at the first "-->" or "--!>". "<!-->" and "<!--->" end it at once. When no
    // ending follows, the comment runs to the end of the input, so its divs are never counted and
    // the deep text stays whole.
    const Case cases[] = {
        {"<!--a-->", "<!--a-->" + capped},
        {"<!--a--!>", "<!--a--!>" + capped},
        // The first ending wins, whichever form it has; the other is text after it.
        {"<!--a--!><div>-->", "<!--a--!><div>--><div>x"},
        {"<!--a--><div>--!>", "<!--a--><div>--!><div>x"},
        {"<!-->", "<!-->" + capped},
        {"<!--->", "<!--->" + capped},
        {"<!---->", "<!---->" + capped},
        {"<!--a--->", "<!--a--->" + capped},
        {"<!--a-- >b--!-->", "<!--a-- >b--!-->" + capped},
        // Unclosed: "--" without ">" or "!>" after it, and "-!>" right after the opening.
        {"<!--a--b-!>", "<!--a--b-!>" + deep},
        {"<!---!>", "<!---!>" + deep},
        {"<!--", "<!--" + deep},
        {"<!--a--!", "<!--a--!" + deep},
    };
    for (const Case& c : cases) EXPECT_EQ(cap_html_nesting(c.comment + deep, 2), c.out) << c.comment;
}

// ---- text forms ----

TEST(HtmlToText, RendersTheWayThePaneNeeds) {
    struct Case {
        std::string in, out;
    };
    // Entities are decoded once. Whitespace runs collapse and the result is trimmed. Head, style,
    // script, template and comments are dropped. Each block, list item and cell gets its own line,
    // and an empty div holding only a br gives one blank line.
    const Case cases[] = {
        {"<p>x &amp;lt; y&nbsp;</p>", "x &lt; y\u00a0\n"},
        {"<head><title>T</title></head><body>a  \n b<br>c<p>d</p>e</body>", "a b\ncd\ne"},
        {"<style>s</style><script>j</script><template>t</template><!--c-->v", "v"},
        {"<p>a</p>\n<p>b</p>", "a\nb\n"},
        {"<div>  eins <b>zwei</b>\tdrei </div>", "eins zwei drei"},
        {"&eacute;&hellip;&#x263A;", "é…☺"},
        // Blocks, list items and table cells each on a line of their own, never run together.
        {"<div>Belege</div><div>Kilometer</div><div>Grüsse</div>", "Belege\nKilometer\nGrüsse"},
        {"<ul><li>eins</li><li>zwei</li></ul>danach", "eins\nzwei\ndanach"},
        {"<table><tr><td>Datum</td><td>Betrag</td></tr><tr><td>1.5.</td><td>12.50</td></tr></table>",
         "Datum\nBetrag\n1.5.\n12.50"},
        {"vor<div><p>mitte</p></div>nach", "vor\nmitte\nnach"},
        {"<div><div>a</div></div><div><br></div><div>b</div>", "a\n\nb"},
    };
    for (const Case& c : cases) EXPECT_EQ(html_to_text(c.in), c.out) << c.in;
}

TEST(TextForms, TextToHtmlAndTagStripping) {
    // '<' and '&' are escaped but '>' is not. CRLF and LF each become <br/>, and the whole text is
    // wrapped in html and body.
    EXPECT_EQ(text_to_html("a<b>\r\nc & d\n"), "<html><body>a&lt;b><br/>c &amp; d<br/></body></html>");
    struct Case {
        std::string in, out;
    };
    // Entity references are decoded twice, so "&amp;lt;" ends as "<", while &quot; stays as
    // written. A lone '>' is removed, and a '<' with no closing '>' drops everything after it.
    // Surrounding whitespace, including U+3000 and U+00A0, is trimmed.
    const Case strip[] = {
        {"<p>x &amp;lt; y&nbsp;</p>", "x < y"},
        {"a > b", "a  b"},
        {"a < b", "a"},
        {"&amp;gt;&lt;&gt;&quot;", "><>&quot;"},
        {"\u3000 <b>x</b>\u00a0\n", "x"},
    };
    for (const Case& c : strip) EXPECT_EQ(strip_tags_text(c.in), c.out) << c.in;
}

// A text mail's HTML is written without parsing our own markup again: it must be exactly what the
// sanitiser gives for that markup.
TEST(TextForms, TextsCleanedFormIsTheSanitisersByteForByte) {
    using namespace std::string_literals;
    // A line of 2^20 bytes with no character needing work tests the long uninterrupted scan.
    const std::string long_line(1u << 20, 'x');
    std::string long_mixed;
    for (int k = 0; k < 40'000; ++k) long_mixed += "a<b>&c\"d' \u00e4\u00a0";
    std::string controls;
    // Controls 0x01 to 0x1F, then DEL and the two ends of the C1 range.
    for (int c = 1; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    controls += "\x7f\u0080\u009f";
    const std::string cases[] = {
        "",
        "eine Zeile",
        "zwei\nZeilen\n",
        "\n\n\nLeerzeilen\n\n davor und danach\n\n",
        "crlf\r\nZeilen\r\n\r\nund \r allein\r",
        "a < b > c & d; &lt; &amp; &nbsp; &#60; <br> </body> <script>x</script> <!-- k -->",
        "\"doppelt\" 'einfach' `grave` =\"attr\"",
        "\tTab\tmitten\t\n\t\t",
        "Gr\u00fc\u00dfe \u20ac \u00a0gesch\u00fctzt\u00a0 \u3000 \U0001F600 \u200b\u202e \ufeff \ufffd",
        "\xC2\xA0\xC2\xA0 \xC2\xA9",
        "nul\0in der\0\0Mitte\0"s,
        controls,
        // Non-characters: U+FFFE, U+FFFF, U+FDD0, U+FDEF, U+1FFFE, U+10FFFF; their neighbours U+FFFD,
        // U+FDCF, U+FDF0, U+1FFFD.
        "\xef\xbf\xbe\xef\xbf\xbf \xef\xb7\x90\xef\xb7\xaf \xf0\x9f\xbf\xbe \xf4\x8f\xbf\xbf "
        "\xef\xbf\xbd\xef\xb7\x8f\xef\xb7\xb0\xf0\x9f\xbf\xbd",
        "\f Seitenvorschub\f\v",
        long_line,
        long_line + "\n" + long_line + "\r\n",
        long_mixed,
    };
    // Each form that is written otherwise, and its plain neighbours, after every length of plain
    // text: the scan takes 16 bytes a step, and a sequence may cross from one step into the next or
    // end the text.
    const std::string forms[] = {"<", "&", "\r\n", "\u00a0", "\u0085", "\u00e4", "\u20ac", "\xef\xbf\xbe",
                                 "\xef\xb7\x90", "\xef\xbf\xbd", "\xf0\x9f\xbf\xbe", "\U0001F600", "\x7f"};
    // To the fixed cases, each form adds 41 texts ending in it after k z's, plus one long text
    // that repeats the form after every run length.
    std::vector<std::string> all(std::begin(cases), std::end(cases));
    for (const std::string& form : forms) {
        std::string after_runs;
        for (std::size_t k = 0; k <= 40; ++k) {
            after_runs += std::string(k, 'x') + form + std::string(k, 'y') + form + form + "&\n";
            all.push_back(std::string(k, 'z') + form);
        }
        all.push_back(after_runs);
    }
    for (const std::string& text : all) {
        const std::string html = text_to_html(text);
        // The HTML must stay under kMaxHtmlBytes; otherwise the sanitiser would return "" and the
        // comparison would prove nothing.
        ASSERT_LT(html.size(), kMaxHtmlBytes);
        // The direct path must produce exactly the bytes that sanitising the plain HTML form
        // would.
        EXPECT_EQ(text_to_sanitized_html(text), sanitize_html(html)) << text.substr(0, 80);
    }
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    // Bytes that are not valid UTF-8 each become U+FFFD.
    EXPECT_EQ(utf8_lossy("gr\xfc\xdf"), "gr\uFFFD\uFFFD");
    EXPECT_EQ(utf8_lossy("ok \u00e4"), "ok \u00e4");
    // An embedded NUL is also replaced, so the output can be validated by GLib.
    EXPECT_EQ(utf8_lossy(std::string("a\0b", 3)), "a\uFFFDb");
    // Each form at every place of a longer text (the scan takes 16 bytes a step), against GLib's repair.
    using namespace std::string_literals;
    // Each form, valid or not, is placed at every offset from 0 to 40 within 40 filler bytes, so
    // it lands in every position of a 16-byte step and across step boundaries.
    const std::string forms[] = {"\0"s, "\x7f", "\xc3\xa4", "\xef\xbf\xbe", "\xf4\x8f\xbf\xbf", "\xff", "\x80",
                                 "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82",
                                 // Two-byte forms, checked 16 bytes at once: whole, cut, doubled.
                                 "\xc3", "\xc3\xa4\xa4", "\xc3\xc3\xa4", "\xc3\xa4\xc3\xa4\xc3\xa4", "\xdf\xbf\xc2\x80"};
    for (const std::string& form : forms) {
        for (std::size_t at = 0; at <= 40; ++at) {
            const std::string text = std::string(at, 'a') + form + std::string(40 - at, 'z');
            // The length is passed explicitly so that an embedded NUL is part of the text; the
            // returned string is owned here and freed below.
            gchar* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
            EXPECT_EQ(utf8_lossy(text), repaired) << at;
            g_free(repaired);
        }
    }
}

}  // namespace
}  // namespace core::render
