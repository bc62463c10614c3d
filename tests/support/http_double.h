#pragma once
// The HTTP(S) double (tests/servers/http_double.py) as a child process for one test: a real
// server on 127.0.0.1 that plays scripted answers in order and records every request. HTTPS uses
// the test CA's server certificate for localhost and 127.0.0.1. Stopped by its pid on destruction.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace testing_support {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (case-insensitive), or "" when there is none.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

class HttpDouble {
public:
    // `answers`: objects as described in http_double.py (status, body, content_type, ...).
    // `cert`: the test CA's leaf to serve ("server" for localhost, "other" for another name).
    explicit HttpDouble(std::vector<nlohmann::json> answers, bool tls = true, const std::string& cert = "server");
    ~HttpDouble();
    HttpDouble(const HttpDouble&) = delete;
    HttpDouble& operator=(const HttpDouble&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://localhost:PORT" (or http://127.0.0.1:PORT for a plain double) followed by `path`.
    std::string url(std::string_view path = "") const;
    // Every request received so far, in order.
    std::vector<RecordedRequest> requests() const;

private:
    TempDir dir_;
    bool tls_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// A JSON answer of the double: status and compact JSON body.
nlohmann::json json_answer(int status, const nlohmann::json& body);

}  // namespace testing_support
