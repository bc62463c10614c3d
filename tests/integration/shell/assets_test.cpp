// The embedded page as the window serves it: resolution rules, byte-exact bodies, content types,
// and where the web view may navigate.
#include "src/shell/assets.h"

#include <gtest/gtest.h>

#include <string>

#include "src/shell/app_context.h"
#include "tests/support/test_env.h"

namespace {

std::string ui_file(const std::string& name) {
    return testing_support::read_file(std::filesystem::path(TAVIMO_SOURCE_DIR) / "ui" / name);
}

}  // namespace

// Every request path must resolve to some asset, so anything that matches no entry falls back to
// the page itself instead of failing.
TEST(PageAssets, EveryRequestPathResolvesAsTheWindowServesIt) {
    const auto table = shell::embedded::page_assets();
    struct Case {
        std::string path, want;
    };
    // The root and the empty path both give index.html. A name without its extension, or with a
    // trailing slash, finds its file. Matching is case-sensitive, so "/APP.JS" falls back to
    // index.html. "/../app.js" is not normalised into "/app.js" and falls back as well.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/index/", "/index.html"},
        {"/app.js", "/app.js"},
        {"/app.js/", "/app.js"},
        {"/unbekannt/", "/index.html"},
        {"/ordner/seite", "/index.html"},
        {"/APP.JS", "/index.html"},
        {"/../app.js", "/index.html"},
    };
    // ASSERT_NE stops each case before the dereference below, and the path is streamed so a
    // failure names the case.
    for (const Case& c : cases) {
        const app::Asset* a = shell::resolve_asset(table, c.path);
        ASSERT_NE(a, nullptr) << c.path;
        EXPECT_EQ(a->path, c.want) << c.path;
    }
    // An empty table has nothing to fall back to, so resolution gives null even for the root.
    EXPECT_EQ(shell::resolve_asset({}, "/"), nullptr);
}

// Both bodies are compared with the files on disk, so a stale embedding fails here.
TEST(PageAssets, BodiesAreThePageFilesByteForByteWithTheirTypes) {
    const auto table = shell::embedded::page_assets();
    // The size check stops the test before html or js below could be dereferenced when an entry is
    // missing.
    ASSERT_EQ(table.size(), 2u) << "the page folder holds index.html and app.js";
    const app::Asset* html = shell::resolve_asset(table, "/");
    const app::Asset* js = shell::resolve_asset(table, "/app.js");
    EXPECT_EQ(html->body(), ui_file("index.html"));
    EXPECT_EQ(html->content_type, "text/html");
    EXPECT_EQ(js->body(), ui_file("app.js"));
    EXPECT_EQ(js->content_type, "text/javascript");
    // data[size] reads one byte past the body, so the embedding must append a zero, and the bytes
    // can also be read as a C string.
    EXPECT_EQ(js->data[js->size], 0) << "a NUL follows the bytes";
    EXPECT_EQ(shell::bridge_script(),
              testing_support::read_file(std::filesystem::path(TAVIMO_SOURCE_DIR) / "src/shell/bridge.js"));
}

// is_own_page accepts only the tavimo scheme with the exact host "localhost" and a path.
// is_allowed_navigation also admits the exact strings about:blank and about:srcdoc. A missing
// path, a host with "localhost" as prefix, a user-info part, another host or scheme, and a
// fragment after about:blank are all refused by both.
TEST(PageAssets, TheWebViewStaysOnOurOwnOrigin) {
    struct Case {
        std::string uri;
        bool own_page, may_navigate;
    };
    const Case cases[] = {
        {"tavimo://localhost/index.html", true, true},
        {"tavimo://localhost/", true, true},
        {"about:blank", false, true},
        {"about:srcdoc", false, true},
        {"tavimo://localhost", false, false},
        {"tavimo://localhost.evil.example/", false, false},
        {"tavimo://localhost@evil.example/", false, false},
        {"tavimo://other/index.html", false, false},
        {"https://example.com/", false, false},
        {"file:///home/u/mail.eml", false, false},
        {"about:blank#x", false, false},
        {"javascript:alert(1)", false, false},
        {"data:text/html,<p>x</p>", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::is_own_page(c.uri), c.own_page) << c.uri;
        EXPECT_EQ(shell::is_allowed_navigation(c.uri), c.may_navigate) << c.uri;
    }
}

// The verdict depends on both the address and the kind of navigation. A load is followed only
// where is_allowed_navigation would allow it.
TEST(PageAssets, NoLinkIsFollowedInTheView) {
    using V = shell::NavigationVerdict;
    using N = shell::NavigationKind;
    struct Case {
        std::string uri;
        N kind;
        V verdict;
    };
    // Any link_click becomes mail_link, even to the page's own files or an outside site. The
    // "other" kind is ignored even for the page itself.
    const Case cases[] = {
        {"tavimo://localhost/index.html", N::load, V::follow},  // the shell's start, the page's reload
        {"about:blank", N::load, V::follow},                    // the mail frame's empty and own document
        {"about:srcdoc", N::load, V::follow},
        {"https://example.com/", N::load, V::ignore},
        {"file:///home/u/mail.eml", N::load, V::ignore},        // a dropped file
        // What a mail's links resolve to against the page: never followed, handed on.
        {"tavimo://localhost/index.html#teil2", N::link_click, V::mail_link},
        {"tavimo://localhost/index.html", N::link_click, V::mail_link},
        {"tavimo://localhost/app.js", N::link_click, V::mail_link},
        {"tavimo://localhost/", N::link_click, V::mail_link},
        {"about:srcdoc#teil2", N::link_click, V::mail_link},
        {"https://shop.example/x", N::link_click, V::mail_link},
        {"tavimo://localhost/index.html", N::other, V::ignore},  // a form, history
        {"about:srcdoc", N::other, V::ignore},
        {"https://shop.example/x", N::other, V::ignore},
    };
    // The kind is cast to int because the enum has no stream output of its own.
    for (const Case& c : cases)
        EXPECT_EQ(shell::navigation_verdict(c.uri, c.kind), c.verdict) << c.uri << " " << static_cast<int>(c.kind);

    using K = shell::MailLinkAction;
    // Base address that mail_link_action compares a link against to tell an in-page jump from a
    // reference to the page.
    const std::string page = "tavimo://localhost/index.html";
    struct Link {
        std::string uri;
        K::Kind kind;
        std::string text;
    };
    // Web and mailto schemes match case-insensitively, and the text keeps the link's own spelling.
    // A bare "mailto:" with nothing after the colon gives none. A fragment counts only when the
    // link is exactly the base plus "#…", and its text starts at the '#', even when nothing
    // follows it. Adding a query, naming another file, or using any other scheme gives none.
    const Link links[] = {
        {"https://shop.example/angebot?id=7", K::web, "https://shop.example/angebot?id=7"},
        {"HTTP://shop.example/", K::web, "HTTP://shop.example/"},
        {"mailto:laden@kaeserei.example?subject=Hallo", K::mailto, "mailto:laden@kaeserei.example?subject=Hallo"},
        {"MAILTO:a@b.example", K::mailto, "MAILTO:a@b.example"},
        {page + "#teil2", K::fragment, "#teil2"},
        {page + "#k%C3%A4se", K::fragment, "#k%C3%A4se"},
        {page + "#", K::fragment, "#"},
        {page, K::none, ""},                                    // index.html
        {page + "?x", K::none, ""},
        {page + "?x#teil2", K::none, ""},
        {"tavimo://localhost/app.js", K::none, ""},
        {"tavimo://localhost/app.js#teil2", K::none, ""},
        {"tavimo://localhost/", K::none, ""},
        {"ftp://files.example/liste", K::none, ""},
        {"javascript:alert(1)", K::none, ""},
        {"mailto:", K::none, ""},
    };
    for (const Link& l : links) {
        const K action = shell::mail_link_action(l.uri, page);
        EXPECT_EQ(action.kind, l.kind) << l.uri;
        EXPECT_EQ(action.text, l.text) << l.uri;
    }
    // A fragment already on the base is not part of the comparison, so "#teil2" is still found
    // against a base ending in "#oben".
    EXPECT_EQ(shell::mail_link_action(page + "#teil2", page + "#oben").kind, K::fragment);
    // With an empty base, a bare fragment has no page to belong to and gives none.
    EXPECT_EQ(shell::mail_link_action("#teil2", "").kind, K::none);
}

// Takes the text from the first '#' after the first "--bg:" up to the next ';', e.g. "--bg: #abc;"
// yields "#abc". That text must equal the constant the view paints first.
TEST(PageAssets, TheViewsBackgroundBeforeTheFirstPaintIsThePages) {
    const std::string html = ui_file("index.html");
    const auto at = html.find("--bg:");
    ASSERT_NE(at, std::string::npos);
    const auto start = html.find('#', at);
    const auto end = html.find(';', at);
    // A missing '#' makes start npos, which is larger than end, so this also stops substr from
    // reading a bad range.
    ASSERT_LT(start, end);
    EXPECT_EQ(html.substr(start, end - start), shell::kPageBackground);
}

TEST(AppContext, CarriesTheCompiledInConfiguration) {
    const app::AppContext c = shell::build_app_context();
    EXPECT_EQ(c.product_name, "Tavimo");
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.title, "Tavimo");
    EXPECT_EQ(c.window.url, "index.html");
    // Pairs and tuples check all the dimensions in one assertion and print them together on
    // failure.
    EXPECT_EQ((std::pair{c.window.width, c.window.height}), (std::pair{1100, 720}));
    EXPECT_EQ((std::pair{c.window.min_width, c.window.min_height}), (std::pair{720, 500}));
    EXPECT_EQ((std::tuple{c.version.major, c.version.minor, c.version.patch}), (std::tuple{0, 1, 0}));
    EXPECT_EQ(c.package.version, "0.1.0");
    EXPECT_EQ(c.package.package_name, "tavimo-app");
    EXPECT_TRUE(c.identity_base_url.starts_with("https://")) << c.identity_base_url;
    EXPECT_TRUE(c.identity_base_url.ends_with("/api/identity")) << c.identity_base_url;
    // The context carries the same two-entry table that page_assets returns.
    EXPECT_EQ(c.assets.size(), 2u);
    EXPECT_EQ(c.bridge_script, shell::bridge_script());
    EXPECT_EQ((std::pair{c.window_icon.width, c.window_icon.height}), (std::pair{32, 32}));
    // 32 × 32 pixels at 4 bytes each is 4096 bytes.
    ASSERT_EQ(c.window_icon.rgba.size(), 4096u);
    // Rounded corners are transparent; the middle is opaque.
    EXPECT_EQ(c.window_icon.rgba[3], 0);
    // Pixel at row 20, column 16: (20·32+16)·4 = 2624. The +3 below selects its alpha byte, just
    // as rgba[3] is the alpha of the top-left corner pixel.
    const std::size_t middle = (20 * 32 + 16) * 4;
    EXPECT_EQ(c.window_icon.rgba[middle + 3], 255);
}
