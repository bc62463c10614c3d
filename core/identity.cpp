#include "core/identity.h"

#include <openssl/crypto.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base64.h"
#include "core/json/scan.h"
#include "core/json/value.h"
#include "core/net/http.h"

namespace core {
namespace {

// A keychain holding logo images can be large; the limit only keeps a hostile answer bounded.
constexpr std::size_t kIdentityBodyLimit = 64 * 1024 * 1024;

constexpr std::string_view kPassphraseMismatch = "Passphrase passt nicht zur Kelvane-Identität";

nlohmann::json sealed_value(const Sealed& box) { return {{"ct", box.ct}, {"iv", box.iv}}; }

std::string endpoint(std::string_view base, std::string_view name) {
    return std::string(base) + "/" + std::string(name);
}

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

std::string compact(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

constexpr std::string_view kUnreadableKeychain = "Schlüsselbund der Kelvane-Identität nicht lesbar, nichts hochgeladen: ";

// The plaintext of a keychain as JSON. A plaintext that is no JSON at all is an empty keychain;
// JSON our strict reader refuses (another writer's entry) is an error, never an empty keychain:
// a login would restore nothing from it and an upload would overwrite it.
Result<nlohmann::json> keychain_from_plaintext(const Bytes& plain) {
    std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
    if (!net::is_utf8(text)) return nlohmann::json::object();
    auto value = json::parse_value(text);
    if (value) return std::move(*value);
    if (json::is_json_text(text)) return fail(std::string(kUnreadableKeychain) + value.error());
    return nlohmann::json::object();
}

}  // namespace

nlohmann::json to_json_value(const SaltRequest& v) { return {{"accountId", v.accountId}}; }

nlohmann::json to_json_value(const KeychainRequest& v) { return {{"accountId", v.accountId}, {"authHash", v.authHash}}; }

nlohmann::json to_json_value(const KeychainUpload& v) {
    return {{"accountId", v.accountId}, {"authHash", v.authHash}, {"keychain", sealed_value(v.keychain)},
            {"saltB64", v.saltB64}};
}

Result<SaltAnswer> salt_answer_from_value(const nlohmann::json& v) {
    if (!v.is_object()) return fail("kein Salt in Antwort");
    auto it = v.find("saltB64");
    if (it == v.end() || !it->is_string()) return fail("kein Salt in Antwort");
    return SaltAnswer{it->get<std::string>()};
}

Result<KeychainAnswer> keychain_answer_from_value(const nlohmann::json& v) {
    nlohmann::json box;  // null when absent
    if (v.is_object()) {
        auto it = v.find("keychain");
        if (it != v.end()) box = *it;
    }
    return KeychainAnswer{TRY(deserialize_sealed(box))};
}

std::string identity_account_id(std::string_view address) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(address.data(), static_cast<int32_t>(address.size())));
    int32_t start = 0;
    int32_t end = s.length();
    while (start < end && u_isUWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = s.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(s.char32At(prev))) break;
        end = prev;
    }
    icu::UnicodeString trimmed(s, start, end - start);
    trimmed.toLower(icu::Locale::getRoot());
    std::string out;
    trimmed.toUTF8String(out);
    return out;
}

Result<PostAnswer> post_json(const Net& net, const std::string& url, const nlohmann::json& value) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.content_type = "application/json";
    request.body = compact(value);
    request.schemes = net::HttpSchemes::https_only;
    request.max_body = kIdentityBodyLimit;
    net::HttpResponse response = TRY(net::http_exchange(net, request));
    PostAnswer out;
    out.status = response.status;
    if (net::is_utf8(response.body)) out.body = std::move(response.body);
    return out;
}

Result<std::optional<Bytes>> fetch_salt(const Net& net, std::string_view base, std::string_view accountId) {
    PostAnswer answer = TRY(post_json(net, endpoint(base, "salt"), to_json_value(SaltRequest{std::string(accountId)})));
    if (answer.status == 404) return std::optional<Bytes>();
    if (answer.status != 200) return fail("Salt-Abruf fehlgeschlagen (" + std::to_string(answer.status) + ")");
    nlohmann::json body = TRY(json::parse_value(answer.body));
    SaltAnswer salt = TRY(salt_answer_from_value(body));
    return std::optional<Bytes>(TRY(base64_decode(salt.saltB64)));
}

Result<IdentityKeys> derive_identity_keys(std::string_view passphrase, std::span<const std::uint8_t> salt) {
    Bytes out = TRY(argon2id_derive(passphrase, salt, 64));
    IdentityKeys keys;
    std::copy(out.begin(), out.begin() + 32, keys.key.begin());
    keys.authHash = base64_encode(std::span<const std::uint8_t>(out.data() + 32, 32));
    OPENSSL_cleanse(out.data(), out.size());
    return keys;
}

namespace {

// The keychain's plaintext as stored at the service.
Result<Bytes> open_keychain_plaintext(const Net& net, std::string_view base, std::string_view accountId,
                                      std::string_view authHash, const StoreKey& key) {
    KeychainRequest request{std::string(accountId), std::string(authHash)};
    PostAnswer answer = TRY(post_json(net, endpoint(base, "get"), to_json_value(request)));
    if (answer.status == 401) return fail(std::string(kPassphraseMismatch));
    if (answer.status != 200) return fail("Schlüsselbund-Abruf fehlgeschlagen (" + std::to_string(answer.status) + ")");
    nlohmann::json body = TRY(json::parse_value(answer.body));
    KeychainAnswer sealed = TRY(keychain_answer_from_value(body));
    // The decoders' own texts come first; only then does a wrong size or a failed tag count.
    TRY_STATUS(base64_decode(sealed.keychain.iv));
    TRY_STATUS(base64_decode(sealed.keychain.ct));
    auto plain = open_sealed(key, sealed.keychain);
    if (!plain) return fail("Schlüsselbund-Entschlüsselung fehlgeschlagen");
    return std::move(*plain);
}

// The keychain to upload: our entry in place of the old one, every other entry byte for byte as
// it was (our strict reader would turn a 2^70 into a float and refuses what other writers may
// legitimately store). A plaintext that is no JSON at all, or JSON that is no object, becomes a
// keychain of our entry alone; JSON our reader cannot read is refused rather than replaced.
std::string our_member(const nlohmann::json& native) {
    return "\"" + std::string(kKeychainEntry) + "\":" + compact(native);
}

Result<std::string> merged_keychain(const Bytes& plain, const nlohmann::json& native) {
    const std::string ours = our_member(native);
    nlohmann::json strict = TRY(keychain_from_plaintext(plain));
    std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
    // Text that is no UTF-8 holds no entry worth keeping: only ours is written.
    auto members = strict.is_object() && net::is_utf8(text) ? json::raw_object_members(text) : std::nullopt;
    if (!members) return "{" + ours + "}";
    std::string out = "{";
    bool placed = false;
    for (const auto& m : *members) {
        auto key = json::parse_value(m.key);  // the strict reader took the whole text, so this reads
        const bool is_ours = key && key->is_string() && key->get_ref<const std::string&>() == kKeychainEntry;
        if (is_ours && placed) continue;  // a repeated key of ours: the one entry replaces all
        if (out.size() > 1) out += ',';
        if (is_ours) {
            out += ours;
            placed = true;
        } else {
            out.append(m.key).append(":").append(m.value);
        }
    }
    if (!placed) {
        if (out.size() > 1) out += ',';
        out += ours;
    }
    return out + "}";
}

}  // namespace

Result<nlohmann::json> open_keychain(const Net& net, std::string_view base, std::string_view accountId,
                                     std::string_view authHash, const StoreKey& key) {
    Bytes plain = TRY(open_keychain_plaintext(net, base, accountId, authHash, key));
    auto keychain = keychain_from_plaintext(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    return keychain;
}

Result<nlohmann::json> identity_lookup(const Net& net, std::string_view base, std::string_view address,
                                       std::string_view passphrase) {
    const std::string accountId = identity_account_id(address);
    std::optional<Bytes> salt = TRY(fetch_salt(net, base, accountId));
    if (!salt) return fail("Keine Kelvane-Identität für diese Adresse gefunden");
    IdentityKeys keys = TRY(derive_identity_keys(passphrase, *salt));
    auto opened = open_keychain(net, base, accountId, keys.authHash, keys.key);
    OPENSSL_cleanse(keys.key.data(), keys.key.size());
    nlohmann::json keychain = TRY(std::move(opened));
    if (keychain.is_object()) {
        auto it = keychain.find(kKeychainEntry);
        if (it != keychain.end()) return *it;
    }
    return nlohmann::json::object();
}

Result<std::string> identity_upload(const Net& net, std::string_view base, std::string_view address,
                                    std::string_view passphrase, const nlohmann::json& native) {
    const std::string accountId = identity_account_id(address);
    std::optional<Bytes> existing = TRY(fetch_salt(net, base, accountId));
    const Bytes salt = existing ? *existing : random_bytes(16);
    IdentityKeys keys = TRY(derive_identity_keys(passphrase, salt));

    std::string plain = "{}";
    if (existing) {
        // A passphrase that does not fit ends here: nothing is uploaded.
        auto opened = open_keychain_plaintext(net, base, accountId, keys.authHash, keys.key);
        if (!opened) {
            OPENSSL_cleanse(keys.key.data(), keys.key.size());
            return fail(opened.error());
        }
        auto merged = merged_keychain(*opened, native);
        OPENSSL_cleanse(opened->data(), opened->size());
        if (!merged) {
            OPENSSL_cleanse(keys.key.data(), keys.key.size());
            return fail(merged.error());
        }
        plain = std::move(*merged);
    } else {
        plain = "{" + our_member(native) + "}";
    }

    auto box = seal(keys.key, plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    OPENSSL_cleanse(keys.key.data(), keys.key.size());
    if (!box) return fail(box.error());

    KeychainUpload upload{accountId, keys.authHash, std::move(*box), base64_encode(salt)};
    PostAnswer answer = TRY(post_json(net, endpoint(base, "put"), to_json_value(upload)));
    if (answer.status != 200)
        return fail("Hochladen fehlgeschlagen (" + std::to_string(answer.status) + "): " + first_chars(answer.body, 120));
    return accountId;
}

}  // namespace core
