#pragma once
// The roots a server certificate must chain to. An explicit value handed down in core::Net: the
// program always passes builtin(); tests pass their own test root from PEM text. The system's
// certificate store is never consulted.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct x509_st;
struct x509_store_st;

namespace core::net {

class TrustAnchors {
public:
    // Every certificate of a PEM text. Fails with "keine Zertifikate im PEM-Text" when there is
    // none, or with OpenSSL's text when a block is broken.
    static Result<std::shared_ptr<const TrustAnchors>> from_pem(std::string_view pem);
    // The Mozilla roots compiled into the program; parsed on first use, then shared.
    static std::shared_ptr<const TrustAnchors> builtin();

    ~TrustAnchors();
    TrustAnchors(const TrustAnchors&) = delete;
    TrustAnchors& operator=(const TrustAnchors&) = delete;

    std::size_t size() const { return certs_.size(); }
    // The PEM text the anchors were read from (for libcurl's in-memory CA blob).
    const std::string& pem() const { return pem_; }
    // A new OpenSSL store holding exactly these anchors; the caller owns it (one per connection).
    x509_store_st* new_store() const;

private:
    TrustAnchors() = default;
    std::vector<x509_st*> certs_;
    std::string pem_;
};

}  // namespace core::net
