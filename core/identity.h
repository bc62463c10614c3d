#pragma once
// Client of the identity service: the user's account set kept there in a keychain sealed under a
// key derived from the passphrase. The passphrase and the key never leave the machine; the service
// sees the address, the salt, the authHash proof and the sealed keychain only.
//
// The keychain is a JSON object with one entry per application; this program reads and writes only
// "tavimoNative" and keeps every other entry. Every operation is synchronous, keeps nothing and
// makes its exchanges over https only (redirects too), with a client of its own per exchange.
// Key derivation (Argon2id, 64 MiB) takes about half a second: never call with the vault lock held.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/accounts.h"
#include "core/net/context.h"
#include "core/result.h"

namespace core {

inline constexpr std::string_view kKeychainEntry = "tavimoNative";

struct IdentityKeys {
    StoreKey key;          // AES-256-GCM key of the keychain; never sent
    std::string authHash;  // Base64 of 32 further derived bytes: the proof of the passphrase
};

// The service's message bodies. Written as compact JSON with sorted keys.
struct SaltRequest {  // POST {base}/salt
    std::string accountId;
};
struct SaltAnswer {  // 200 of {base}/salt
    std::string saltB64;
};
struct KeychainRequest {  // POST {base}/get
    std::string accountId;
    std::string authHash;
};
struct KeychainAnswer {  // 200 of {base}/get
    Sealed keychain;
};
struct KeychainUpload {  // POST {base}/put
    std::string accountId;
    std::string authHash;
    Sealed keychain;
    std::string saltB64;
};

nlohmann::json to_json_value(const SaltRequest& v);
nlohmann::json to_json_value(const KeychainRequest& v);
nlohmann::json to_json_value(const KeychainUpload& v);  // keychain as {"ct":…,"iv":…}
// "kein Salt in Antwort" when saltB64 is missing or not a text (or the answer is no object).
Result<SaltAnswer> salt_answer_from_value(const nlohmann::json& v);
// The Sealed reader's texts; a missing keychain is read as null and refused.
Result<KeychainAnswer> keychain_answer_from_value(const nlohmann::json& v);

// The identity's name at the service: the address trimmed of white space (Unicode) and in lower
// case (full Unicode mapping).
std::string identity_account_id(std::string_view address);

struct PostAnswer {
    std::uint16_t status = 0;
    std::string body;  // "" when the answer is not UTF-8
};

// POST of the value as compact JSON with content-type application/json. Every status is an
// answer; only a failed exchange gives an error (the HTTP client's text).
Result<PostAnswer> post_json(const Net& net, const std::string& url, const nlohmann::json& value);

// The identity's salt, none when the service does not know it (404). Texts: the HTTP client's,
// the JSON reader's, "kein Salt in Antwort", the Base64 decoder's, "Salt-Abruf fehlgeschlagen (N)".
Result<std::optional<Bytes>> fetch_salt(const Net& net, std::string_view base, std::string_view accountId);

// Argon2id over the passphrase and salt, 64 bytes: key = bytes 0..31, authHash = Base64 of 32..63.
// A salt under 8 bytes gives "salt is too short".
Result<IdentityKeys> derive_identity_keys(std::string_view passphrase, std::span<const std::uint8_t> salt);

// The opened keychain, of whatever JSON type; a plaintext that is not JSON gives an empty object,
// JSON that the strict reader refuses "Schlüsselbund der Kelvane-Identität nicht lesbar, nichts
// hochgeladen: <reader's text>" (so a login never restores an empty set from it). Texts: the HTTP client's, the JSON reader's, the Sealed reader's, the Base64 decoder's,
// "Schlüsselbund-Entschlüsselung fehlgeschlagen", "Passphrase passt nicht zur Kelvane-Identität" (401),
// "Schlüsselbund-Abruf fehlgeschlagen (N)".
Result<nlohmann::json> open_keychain(const Net& net, std::string_view base, std::string_view accountId,
                                     std::string_view authHash, const StoreKey& key);

// Stores `native` as the keychain's entry, creating the identity when the service does not know the
// address. Returns the accountId. A passphrase that does not fit an existing identity uploads
// nothing. Further text: "Hochladen fehlgeschlagen (N): <first 120 characters of the answer>".
Result<std::string> identity_upload(const Net& net, std::string_view base, std::string_view address,
                                    std::string_view passphrase, const nlohmann::json& native);

// The keychain's entry (an empty object when there is none or the keychain is no object).
// Further text: "Keine Kelvane-Identität für diese Adresse gefunden".
Result<nlohmann::json> identity_lookup(const Net& net, std::string_view base, std::string_view address,
                                       std::string_view passphrase);

}  // namespace core
