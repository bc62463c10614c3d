// The HTTP client against real HTTP(S) servers on loopback (the Python double with the test CA)
// and, for answers no real server gives, the scripted fake server.

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string>

#include "core/net/http.h"
#include "core/net/trust_roots.h"
#include "tests/support/fake_server.h"
#include "tests/support/http_double.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using core::net::http_exchange;
using core::net::HttpRequest;
using core::net::HttpSchemes;
using nlohmann::json;
using testing_support::FakeServer;
using testing_support::HttpDouble;
using testing_support::json_answer;
using Answers = std::vector<json>;
using testing_support::loopback_net;
using testing_support::testenv;

// The default options serve TLS, as the handshake case below relies on, so plain TCP must be asked
// for.
FakeServer::Options plain() {
    FakeServer::Options o;
    o.tls = false;
    return o;
}

// The method is left at HttpRequest's default, which the double sees as GET.
HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

// The content type defaults to JSON, the type every POST in these tests sends.
HttpRequest post(std::string url, std::string body, std::string content_type = "application/json") {
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

// An answer with a given status and a single Location header. With repeat the double serves it to
// every later request too.
json redirect(int status, const std::string& location, bool repeat = false) {
    json a = {{"status", status}, {"headers", json::array({json::array({"Location", location})})}};
    if (repeat) a["repeat"] = true;
    return a;
}

TEST(HttpExchange, ReturnsStatusTypeAndBodyOverHttpsAndHttp) {
    for (bool tls : {true, false}) {
        HttpDouble server(Answers{{{"status", 200}, {"content_type", "text/calendar; charset=utf-8"}, {"body", "BEGIN:VCALENDAR"}}},
                          tls);
        auto r = http_exchange(loopback_net(), get(server.url("/feed.ics?x=1")));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->content_type, "text/calendar; charset=utf-8");
        EXPECT_EQ(r->body, "BEGIN:VCALENDAR");
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].path, "/feed.ics?x=1");
        // The client sends no User-Agent header of its own.
        EXPECT_FALSE(seen[0].has_header("User-Agent"));
    }
}

TEST(HttpExchange, PostsTheBodyWithItsTypeAndNoExpectEvenWhenLarge) {
    // Over 1 MiB libcurl would add "Expect: 100-continue", which the double never answers.
    const std::string big(2 * 1024 * 1024, 'a');
    // With no tls argument the double serves HTTPS, the same default the redirect test relies on.
    HttpDouble server(Answers{json_answer(200, {{"ok", true}}), json_answer(201, json::object())});
    auto small = http_exchange(loopback_net(), post(server.url("/api/identity/salt"), R"({"accountId":"a@b"})"));
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->body, R"({"ok":true})");
    auto large = http_exchange(loopback_net(), post(server.url("/put"), big));
    ASSERT_TRUE(large) << large.error();
    EXPECT_EQ(large->status, 201);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"accountId":"a@b"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body.size(), big.size());
    // A body of 2 MiB is large enough that libcurl would add the header unless the client
    // suppresses it.
    EXPECT_FALSE(seen[1].has_header("Expect"));
}

TEST(HttpExchange, EveryStatusIsAnAnswerUnlessErrorStatusesFail) {
    // The four answers are served in order: two to the lenient requests, then two to the strict
    // request sent twice.
    HttpDouble server(Answers{{{"status", 404}, {"body", "nope"}}, {{"status", 500}}, {{"status", 404}}, {{"status", 399}}});
    auto a = http_exchange(loopback_net(), get(server.url("/a")));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->status, 404);
    EXPECT_EQ(a->body, "nope");
    auto b = http_exchange(loopback_net(), get(server.url("/b")));
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->status, 500);
    HttpRequest strict = get(server.url("/c"));
    strict.fail_on_error_status = true;
    // With fail_on_error_status a 404 becomes an error. The 399 that follows is still an answer,
    // so the cut is at 400.
    EXPECT_EQ(http_exchange(loopback_net(), strict).error(), "http status: 404");
    auto d = http_exchange(loopback_net(), strict);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->status, 399);
}

TEST(HttpExchange, CapsTheBodyCountingDecodedBytes) {
    const std::size_t limit = core::net::kHttpBodyLimit;
    HttpDouble server(Answers{{{"body_size", limit}},
                       {{"body_size", limit + 1}},
                       {{"body_size", 5000}, {"gzip", true}},
                       {{"body_size", 1000}, {"gzip", true}},
                       {{"status", 201}, {"body_size", 5000}}});
    // The limit in the message is kHttpBodyLimit: 10485760 bytes, or 10 × 1024 × 1024.
    const std::string too_big = "the response body is larger than request limit: 10485760";
    auto exact = http_exchange(loopback_net(), get(server.url("/exact")));
    ASSERT_TRUE(exact) << exact.error();
    // A body of exactly the limit is accepted; one byte more is refused.
    EXPECT_EQ(exact->body.size(), limit);
    EXPECT_EQ(http_exchange(loopback_net(), get(server.url("/over"))).error(), too_big);
    // A small compressed answer that inflates past the limit is refused all the same.
    HttpRequest capped = get(server.url("/gzip"));
    // The same capped request is sent twice. The first answer inflates to 5000 bytes and is
    // refused. The second inflates to exactly 1000, equal to the cap, and passes.
    capped.max_body = 1000;
    EXPECT_EQ(http_exchange(loopback_net(), capped).error(), "the response body is larger than request limit: 1000");
    auto fits = http_exchange(loopback_net(), capped);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->body, std::string(1000, 'x'));
    // Where the caller only looks at small answers, an oversized one is an empty body, status kept.
    HttpRequest dropping = get(server.url("/drop"));
    dropping.max_body = 1000;
    // With drop_oversized_body an oversized answer still counts as a success: the status is kept,
    // the body is empty and body_dropped is set.
    dropping.drop_oversized_body = true;
    auto dropped = http_exchange(loopback_net(), dropping);
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(dropped->status, 201);
    EXPECT_TRUE(dropped->body_dropped);
    EXPECT_EQ(dropped->body, "");
}

TEST(HttpExchange, FollowsRedirectsWithinTheAllowedSchemesOnly) {
    HttpDouble target(Answers{{{"body", "moved here"}}, {{"body", "again"}}}, /*tls=*/false);
    // Answers are used in order. Requests 0 to 1 serve the first GET, 2 to 3 the 303 POST, 4 to 5
    // the 307 POST, 6 the feed, 7 the identity request and 8 the file redirect. From 9 on, the
    // loop is repeated.
    HttpDouble server(Answers{redirect(302, "/next"),
                       {{"body", "arrived"}},
                       redirect(303, "/after-post"),
                       {{"body", "got"}},
                       redirect(307, "/kept"),
                       {{"body", "posted"}},
                       redirect(301, target.url("/plain")),
                       redirect(301, target.url("/plain")),
                       redirect(302, "file:///etc/passwd"),
                       redirect(302, "/loop", /*repeat=*/true)});
    // The relative Location "/next" is resolved against the same server.
    auto first = http_exchange(loopback_net(), get(server.url("/start")));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->body, "arrived");
    // POST becomes GET on 303 and stays POST with its body on 307.
    auto as_get = http_exchange(loopback_net(), post(server.url("/form"), "{}"));
    ASSERT_TRUE(as_get) << as_get.error();
    EXPECT_EQ(as_get->body, "got");
    auto as_post = http_exchange(loopback_net(), post(server.url("/form"), R"({"a":1})"));
    ASSERT_TRUE(as_post) << as_post.error();
    EXPECT_EQ(as_post->body, "posted");
    // https -> http is fine for feeds, refused for the identity service.
    auto feed = http_exchange(loopback_net(), get(server.url("/feed")));
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(feed->body, "moved here");
    HttpRequest identity = get(server.url("/identity"));
    identity.schemes = HttpSchemes::https_only;
    // The identity request gets the same kind of 301 but is refused. The error names the "http"
    // scheme, and the plain target is never contacted.
    auto downgraded = http_exchange(loopback_net(), identity);
    ASSERT_FALSE(downgraded);
    EXPECT_NE(downgraded.error().find("\"http\""), std::string::npos) << downgraded.error();
    auto file = http_exchange(loopback_net(), get(server.url("/file")));
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("\"file\""), std::string::npos) << file.error();
    EXPECT_EQ(http_exchange(loopback_net(), get(server.url("/loop"))).error(), "Maximum (10) redirects followed");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 20u);  // 9 before the loop, then its first request and 10 redirects
    // After the 303 the follow-up is a GET, while after the 307 the original POST body is sent
    // again.
    EXPECT_EQ(seen[3].method, "GET");
    EXPECT_EQ(seen[3].path, "/after-post");
    EXPECT_EQ(seen[5].method, "POST");
    EXPECT_EQ(seen[5].body, R"({"a":1})");
    EXPECT_EQ(target.requests().size(), 1u);  // the identity request never reached the plain server
}

TEST(HttpExchange, RefusesSchemesOutsideTheAllowedOnesBeforeConnecting) {
    HttpDouble plain(Answers{{{"body", "should not be asked"}}}, /*tls=*/false);
    HttpRequest identity = get(plain.url("/api/identity/salt"));
    identity.schemes = HttpSchemes::https_only;
    struct Case {
        HttpRequest request;
        std::string want_in;
    };
    const Case cases[] = {
        {identity, "\"http\""},
        {get("file:///etc/passwd"), "\"file\""},
        {get("ftp://127.0.0.1/x"), "\"ftp\""},
        {get("localhost/feed.ics"), "URL using bad/illegal format or missing URL"},
        {get("http://exa mple.org/\r\nfeed"), "URL"},
    };
    for (const auto& c : cases) {
        auto r = http_exchange(loopback_net(), c.request);
        ASSERT_FALSE(r) << c.request.url;
        EXPECT_NE(r.error().find(c.want_in), std::string::npos) << c.request.url << ": " << r.error();
    }
    // None of the refusals reached the plain double, which shows each check comes before
    // connecting.
    EXPECT_TRUE(plain.requests().empty());
}

TEST(HttpExchange, TrustsOnlyTheGivenAnchors) {
    // The system store and libcurl's own defaults must not count, even when they would trust the
    // test root: a hashed copy of it sits in SSL_CERT_DIR and SSL_CERT_FILE names it.
    testing_support::TempDir hashed;
    // openssl rehash adds hash-named links to the copy, so an OpenSSL directory lookup through
    // SSL_CERT_DIR would find the test root.
    std::filesystem::copy_file(testenv() / "ca" / "ca.crt", hashed / "ca.pem");
    ASSERT_EQ(testing_support::run_command("openssl rehash " + hashed.path().string() + " 2>/dev/null"), 0);
    setenv("SSL_CERT_FILE", (testenv() / "ca" / "ca.crt").c_str(), 1);
    setenv("SSL_CERT_DIR", hashed.path().c_str(), 1);
    setenv("CURL_CA_BUNDLE", (testenv() / "ca" / "ca.crt").c_str(), 1);

    // The three Nets differ from the loopback one only in their anchors. The built-in set and the
    // foreign CA both lack the test root, as the expected errors show.
    core::Net builtin = loopback_net();
    builtin.anchors = core::net::TrustAnchors::builtin();
    core::Net foreign = loopback_net();
    foreign.anchors = *core::net::TrustAnchors::from_pem(testing_support::read_file(testenv() / "ca" / "foreign-ca.crt"));
    core::Net none = loopback_net();
    // With no anchors at all, the client refuses with its own text instead of a TLS error.
    none.anchors.reset();

    HttpDouble server(Answers{{{"body", "secret"}, {"repeat", true}}});
    // The "other" double's certificate does not cover localhost, so even the right anchors fail on
    // the host name.
    HttpDouble other(Answers{{{"body", "secret"}, {"repeat", true}}}, true, "other");
    struct Case {
        const char* what;
        const core::Net& net;
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"builtin roots", builtin, server.url("/"), "SSL certificate problem: unable to get local issuer certificate"},
        {"foreign root", foreign, server.url("/"), "SSL certificate problem: unable to get local issuer certificate"},
        {"no anchors", none, server.url("/"), "no trust anchors configured"},
        {"wrong name", loopback_net(), other.url("/"),
         "SSL: no alternative certificate subject name matches target host name 'localhost'"},
    };
    for (const auto& c : cases) {
        auto r = http_exchange(c.net, get(c.url));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
    // Only after the variables are cleared does the loopback Net, whose anchors trust the test CA,
    // fetch the body.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    unsetenv("CURL_CA_BUNDLE");
    auto ok = http_exchange(loopback_net(), get(server.url("/")));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body, "secret");
}

TEST(HttpExchange, IgnoresProxySettingsOfTheEnvironment) {
    HttpDouble server(Answers{{{"body", "direct"}}}, /*tls=*/false);
    // If the client used either proxy, the request would go to loopback port 9 instead of the
    // double. The body "direct" shows it went straight to the server.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    auto r = http_exchange(loopback_net(), get(server.url("/")));
    // The variables are cleared before the assertions, so a failure does not leave them set for
    // later tests.
    unsetenv("http_proxy");
    unsetenv("ALL_PROXY");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "direct");
}

// A server that sends a byte now and then never stalls, so only the bound on the whole exchange
// ends it.
TEST(HttpExchange, ATrickleEndsAtTheTotalTimeBound) {
    // The five C steps read the request lines, as in the truncation case below. Then a header
    // promises 1000 bytes.
    std::vector<std::string> steps = {"C", "C", "C", "C", "C", "R:HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"};
    // One byte every 300 ms for 60 bytes takes about 18 s, far past the 2 s total bound. Bytes
    // keep arriving well inside the 1000 ms stall limit, so that limit never fires.
    for (int i = 0; i < 60; ++i) {
        steps.push_back("R:x");
        steps.push_back("P:300");
    }
    FakeServer trickle(plain(), {steps});
    core::Net net = loopback_net(1000ms);
    net.http_total_timeout = 2000ms;
    const auto started = std::chrono::steady_clock::now();
    auto r = http_exchange(net, get("http://127.0.0.1:" + std::to_string(trickle.port()) + "/"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Operation timed out"), std::string::npos) << r.error();
    // The elapsed time is checked against a bound passed through testing_support::scaled.
    EXPECT_LT(std::chrono::steady_clock::now() - started, testing_support::scaled(6000ms));
}

TEST(HttpExchange, TransportFaultsGiveLibcurlsTextAndNeverHang) {
    // A server that accepts and stays silent: the low-speed limit of http_timeout ends it.
    FakeServer silent(plain(), {{"C", "P:2500"}});
    const auto started = std::chrono::steady_clock::now();
    auto stalled = http_exchange(loopback_net(1000ms), get("http://127.0.0.1:" + std::to_string(silent.port()) + "/"));
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().find("Operation too slow"), std::string::npos) << stalled.error();
    // The stall limit holds to within a second (libcurl's own check ended such a stall seconds late).
    EXPECT_LT(std::chrono::steady_clock::now() - started, testing_support::scaled(2500ms));

    // A TLS server that accepts and never shakes hands: the connect limit covers the handshake.
    FakeServer::Options mute;
    // The default options are TLS, and the handshake is never completed.
    mute.stall_handshake = true;
    FakeServer handshake(mute, {{}});
    auto no_tls = http_exchange(loopback_net(1000ms), get("https://localhost:" + std::to_string(handshake.port()) + "/"));
    ASSERT_FALSE(no_tls);
    EXPECT_NE(no_tls.error().find("SSL connection timeout"), std::string::npos) << no_tls.error();

    // The server sends a non-HTTP greeting and closes. Only a non-empty error is required.
    FakeServer garbage(plain(), {{"C", "R:SSH-2.0-OpenSSH\r\n\r\n", "X"}});
    auto weird = http_exchange(loopback_net(), get("http://127.0.0.1:" + std::to_string(garbage.port()) + "/"));
    ASSERT_FALSE(weird);
    EXPECT_FALSE(weird.error().empty());

    // Request line, Host, Accept, Accept-Encoding and the blank line are read first, so that the
    // close is a clean one and not a reset.
    FakeServer cut(plain(), {{"C", "C", "C", "C", "C", "R:HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", "X"}});
    auto truncated = http_exchange(loopback_net(), get("http://127.0.0.1:" + std::to_string(cut.port()) + "/"));
    ASSERT_FALSE(truncated);
    // 95 is the declared 100 bytes minus the 5 of "short".
    EXPECT_NE(truncated.error().find("transfer closed with 95 bytes remaining"), std::string::npos) << truncated.error();

    std::uint16_t closed_port;
    {
        // The server is destroyed at the end of the block, so its port has no listener for the
        // refused case.
        FakeServer gone(plain(), {});
        closed_port = gone.port();
    }
    auto refused = http_exchange(loopback_net(), get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Couldn't connect to server"), std::string::npos) << refused.error();
}

TEST(HttpExchange, AConnectThatGetsNoAnswerEndsAtTheLimit) {
    // A listener whose queue is full drops further SYNs on Linux, as a silent host would.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 lets the four connects below fill the queue.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // The connects are non-blocking, and their results are ignored; each only needs to take a
        // queue slot.
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(c);
    }
    auto started = std::chrono::steady_clock::now();
    // The 700 ms limit is what must end the wait for the dropped SYN.
    auto r = http_exchange(loopback_net(700ms), get(url));
    auto took = std::chrono::steady_clock::now() - started;
    // The fillers and listener are closed only after the timing, so the queue stays full during
    // the exchange.
    for (int c : fillers) ::close(c);
    ::close(fd);
    ASSERT_FALSE(r);
    // libcurl names the connect limit one of two ways, by the step the limit met (the connect
    // itself, or the wait before it on a busy machine).
    EXPECT_TRUE(r.error().find("Timeout was reached") != std::string::npos ||
                r.error().find("Connection timeout after") != std::string::npos)
        << r.error();
    EXPECT_LT(took, testing_support::scaled(5s));
}

TEST(IsUtf8, AcceptsWellFormedTextOnly) {
    struct Case {
        std::string text;
        bool want;
    };
    // The empty string and an embedded NUL both count as well-formed UTF-8.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"Grüezi 📅 ok", true},
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\xC3", false},                  // cut short
        {"\xC0\xAF", false},              // overlong "/"
        {"\xE0\x80\xAF", false},          // overlong, three bytes
        {"\xED\xA0\x80", false},          // surrogate U+D800
        {"\xF4\x90\x80\x80", false},      // past U+10FFFF
        {"\xFF", false},
        {"ok\x80", false},                // stray continuation byte
        {std::string("nul\0ok", 6), true},
    };
    // PrintToString shows the bytes escaped when a case fails.
    for (const auto& c : cases) EXPECT_EQ(core::net::is_utf8(c.text), c.want) << testing::PrintToString(c.text);
}

}  // namespace
