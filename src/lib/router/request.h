#pragma once
// Request decoding shared by every route: the path split from its query, the query's pairs
// percent-decoded, and the readers of body fields.

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app::router {

struct ApiRequest {
    std::string method;
    std::string path;                          // the route path, without the query
    std::map<std::string, std::string> query;  // a later equal key replaces the earlier value
    nlohmann::json body;                       // null when the page sent none
};

ApiRequest decode_request(std::string_view method, std::string_view path_and_query, nlohmann::json body);

// "+" is a space, "%hh" a byte, any other "%" stays; the bytes are then read as UTF-8 with
// U+FFFD for every invalid sequence.
std::string percent_decode(std::string_view text);

// Bytes as text when they are valid UTF-8, else each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The value under exactly `key`, or "".
std::string query_param(const std::map<std::string, std::string>& query, std::string_view key);
// The body's field when the body is an object and the field a JSON string, else "".
std::string body_string(const nlohmann::json& body, std::string_view key);
// The same without a copy: a view into `body`, valid while the body is.
std::string_view body_string_view(const nlohmann::json& body, std::string_view key);

}  // namespace app::router
