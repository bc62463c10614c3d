#include "core/net/http.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/ascii.h"
#include "core/net/trust_roots.h"

namespace core::net {
namespace {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool over_limit = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (n > sink->limit - sink->body.size()) {
        sink->over_limit = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    return n;
}

// The URL's scheme, lower-cased; libcurl would otherwise guess one for a URL without it.
std::string scheme_of(std::string_view url) {
    std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) return "";
    return ascii_lower(url.substr(0, colon));
}

long seconds_at_least_one(std::chrono::milliseconds ms) {
    return std::max<long>(1, static_cast<long>((ms.count() + 999) / 1000));
}

// In place of libcurl's own low-speed check, which reacted seconds late: this one sees every
// progress call (several a second) and ends an exchange once no byte has moved for the stall time.
struct StallWatch {
    CURL* handle;
    bool tls;
    std::chrono::milliseconds limit;
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    bool stalled = false;
};

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* w = static_cast<StallWatch*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Until the connection (and its handshake) stands, the connect limit is in charge.
    curl_off_t connected = 0;
    curl_easy_getinfo(w->handle, w->tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &connected);
    if (connected == 0 || dlnow + ulnow != w->moved) {
        w->moved = dlnow + ulnow;
        w->since = now;
        return 0;
    }
    if (now - w->since < w->limit) return 0;
    w->stalled = true;
    return 1;  // CURLE_ABORTED_BY_CALLBACK
}

}  // namespace

std::string http_status_error(std::uint16_t status) { return "http status: " + std::to_string(status); }

Result<HttpResponse> http_exchange(const Net& net, const HttpRequest& request) {
    global_init();
    const bool https_only = request.schemes == HttpSchemes::https_only;
    const char* allowed = https_only ? "https" : "http,https";

    // A URL without a scheme would have one guessed by libcurl; the allowed list decides the rest.
    std::string scheme = scheme_of(request.url);
    if (scheme.empty()) return fail(curl_easy_strerror(CURLE_URL_MALFORMAT));
    if (scheme == "https" && !net.anchors) return fail("no trust anchors configured");

    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* h = handle.get();

    char error_text[CURL_ERROR_SIZE] = {};
    Sink sink;
    sink.limit = request.max_body;

    // Without anchors (plain http only) a redirect to https finds no root at all and fails.
    const std::string no_anchors;
    const std::string& pem = net.anchors ? net.anchors->pem() : no_anchors;
    curl_blob ca{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* l = curl_slist_append(headers.get(), line.c_str());
        if (l) {
            (void)headers.release();
            headers.reset(l);
        }
        return l != nullptr;
    };
    // libcurl would otherwise wait for a "100 Continue" before sending a POST body over 1 MiB.
    if (!add_header("Expect:")) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    if (!request.content_type.empty() && !add_header("Content-Type: " + request.content_type))
        return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, allowed);
    set(CURLOPT_REDIR_PROTOCOLS_STR, allowed);
    set(CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, request.max_redirects);
    // Trust: exactly the given anchors. Debian's libcurl has a compiled-in CA directory and file
    // that would otherwise be trusted as well.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (!pem.empty()) set(CURLOPT_CAINFO_BLOB, &ca);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_PROXY, "");
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(net.http_timeout.count()));
    StallWatch watch{h, scheme == "https", net.http_timeout};
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &watch);
    // A trickle of a byte now and then passes any stall check: the whole exchange is bounded too.
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(net.http_total_timeout.count()));
    set(CURLOPT_ACCEPT_ENCODING, "");  // the body limit then counts decoded bytes
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &sink);
    set(CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, request.body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));

    rc = curl_easy_perform(h);
    const bool dropped = sink.over_limit && request.drop_oversized_body;
    if (sink.over_limit && !dropped)
        return fail("the response body is larger than request limit: " + std::to_string(request.max_body));
    if (watch.stalled)
        return fail("Operation too slow. Less than 1 bytes/sec transferred the last " +
                    std::to_string(seconds_at_least_one(net.http_timeout)) + " seconds");
    if (rc != CURLE_OK && !dropped)
        return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc)));

    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    HttpResponse out;
    out.status = static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L));
    if (request.fail_on_error_status && out.status >= 400) return fail(http_status_error(out.status));
    const char* type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) out.content_type = type;
    if (dropped) {
        out.body_dropped = true;
    } else {
        out.body = std::move(sink.body);
    }
    return out;
}

bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace core::net
