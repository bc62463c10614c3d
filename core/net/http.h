#pragma once
// HTTP(S) exchanges for JSON and text (iCal feeds, event posting, the identity service), on libcurl.
// Every call uses an easy handle of its own and closes its connection again; nothing is shared
// between calls, so any thread may call at any time.
//
// The server is checked against net.anchors only: neither the system's certificate store nor
// libcurl's compiled-in CA file or directory is ever consulted. Proxies are not used (no
// environment variable can reroute an exchange). The connect and a stall (no byte moving) are each
// bounded by net.http_timeout, to within a second; the whole exchange by net.http_total_timeout.
//
// Texts an exchange can give, unchanged:
//   libcurl's own text (its error buffer, else curl_easy_strerror), for example
//     "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
//     "SSL certificate problem: unable to get local issuer certificate",
//     "Maximum (10) redirects followed", "Protocol \"ftp\" not supported or disabled in libcurl"
//   "the response body is larger than request limit: N"   body beyond max_body (decoded bytes)
//   "http status: N"                                       status >= 400 when fail_on_error_status
//   "no trust anchors configured"                          an https exchange without net.anchors

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/context.h"
#include "core/result.h"

namespace core::net {

inline constexpr std::size_t kHttpBodyLimit = 10 * 1024 * 1024;

// Which URL schemes the first request and every redirect may use.
enum class HttpSchemes {
    web,         // http and https (feeds, event posting)
    https_only,  // the identity service
};

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::string content_type;  // sent as Content-Type when not empty
    std::string body;          // sent with POST
    HttpSchemes schemes = HttpSchemes::web;
    long max_redirects = 10;  // 0: a redirect answer is returned as it is
    std::size_t max_body = kHttpBodyLimit;
    bool fail_on_error_status = false;  // status >= 400 becomes "http status: N"
    // A body past max_body is dropped (answer with body_dropped) instead of failing the exchange.
    bool drop_oversized_body = false;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string content_type;  // empty when the answer had none
    std::string body;          // raw bytes after content decoding; not checked for UTF-8
    bool body_dropped = false;  // drop_oversized_body and the body was too large: body is empty
};

// One exchange. Every status is an answer unless fail_on_error_status; a POST redirected by 301,
// 302 or 303 continues as GET, by 307 or 308 as POST.
Result<HttpResponse> http_exchange(const Net& net, const HttpRequest& request);

// "http status: N".
std::string http_status_error(std::uint16_t status);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_utf8(std::string_view text);

}  // namespace core::net
