/*
 * Parses message numbers and flags from query strings and JSON bodies with one set of rules, and
 * builds a POP3 account's store location from the app's key. All parsers reject rather than clamp.
 */
#include "src/lib/router/message_address.h"

#include <limits>

#include "core/pop3_store.h"
#include "src/lib/router/helpers.h"

namespace app::router {

std::optional<std::uint32_t> parse_query_uid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Overflow is checked after every digit, so v never exceeds about 4.3e10 and the uint64
        // cannot wrap. For example, "4294967296" gives nullopt, and leading zeros such as "007"
        // give 7.
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint64_t> body_unsigned(const nlohmann::json& body, std::string_view key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // This branch accepts non-negative integers held as signed, while negatives fall through to
    // nullopt.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;  // floats (5.0, 1e3), negatives, strings, anything else
}

std::optional<std::uint32_t> body_uid(const nlohmann::json& body) {
    auto v = body_unsigned(body, "uid");
    // A uid beyond 32 bits is treated the same as a missing one.
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

bool body_bool(const nlohmann::json& body, std::string_view key, bool fallback) {
    if (!body.is_object()) return fallback;
    auto it = body.find(key);
    return it != body.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

core::Result<LocalStore> local_store(AppState& app, const core::Account& account) {
    // Fails when no key is available, for example while the vault is locked.
    core::StoreKey key = TRY(store_key(app));
    return LocalStore{key, core::pop3::pop3_dir(store_dir(app), account.id)};
}

}  // namespace app::router
