#include "core/net/trust_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace core::net {

namespace detail {
extern const std::size_t kBuiltinRootCount;
extern const std::string_view kBuiltinRootsPem;
}  // namespace detail

namespace {

std::string openssl_error_text() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "invalid PEM data";
    const char* reason = ERR_reason_error_string(e);
    return reason ? reason : "invalid PEM data";
}

}  // namespace

TrustAnchors::~TrustAnchors() {
    for (X509* c : certs_) X509_free(c);
}

Result<std::shared_ptr<const TrustAnchors>> TrustAnchors::from_pem(std::string_view pem) {
    std::shared_ptr<TrustAnchors> out(new TrustAnchors());
    out->pem_.assign(pem);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return fail(openssl_error_text());
    ERR_clear_error();
    for (;;) {
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (!cert) break;
        out->certs_.push_back(cert);
    }
    // The loop ends on "no start line" after the last block; anything else is a broken block.
    unsigned long e = ERR_peek_last_error();
    bool clean_end = e == 0 || ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
    std::string err = clean_end ? std::string() : openssl_error_text();
    ERR_clear_error();
    BIO_free(bio);
    if (!err.empty()) return fail(err);
    if (out->certs_.empty()) return fail("keine Zertifikate im PEM-Text");
    return std::shared_ptr<const TrustAnchors>(std::move(out));
}

std::shared_ptr<const TrustAnchors> TrustAnchors::builtin() {
    // The embedded bundle is checked at build time to be non-empty; a parse failure here would be
    // a broken build, so it aborts rather than silently trusting nothing.
    static const std::shared_ptr<const TrustAnchors> roots = [] {
        auto r = from_pem(detail::kBuiltinRootsPem);
        if (!r || (*r)->size() != detail::kBuiltinRootCount) std::abort();
        return *r;
    }();
    return roots;
}

x509_store_st* TrustAnchors::new_store() const {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    for (X509* c : certs_) {
        if (X509_STORE_add_cert(store, c) != 1) {
            // Two equal roots in one bundle are not an error for us.
            ERR_clear_error();
        }
    }
    return store;
}

}  // namespace core::net
