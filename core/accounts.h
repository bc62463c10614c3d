#pragma once
// The vault and its records: accounts, calendars and contacts, the sealed `accounts.json`, record ids,
// and the account summary the page sees. Every operation is synchronous and keeps no state.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace core {

using Bytes = std::vector<std::uint8_t>;

// ---- records (declared field order = key order of the record form) ----

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
    bool secure = false;  // implicit TLS from the first byte
    bool operator==(const HostPort&) const = default;
};

struct Auth {
    std::string user;
    std::string pass;
    bool operator==(const Auth&) const = default;
};

struct Pgp {
    std::string publicKeyArmored;
    std::string privateKeyArmored;
    bool operator==(const Pgp&) const = default;
};

inline constexpr std::string_view kDefaultProtocol = "imap";
inline std::string default_protocol() { return std::string(kDefaultProtocol); }

struct Account {
    std::string id;
    std::string label;
    std::string address;
    HostPort imap;
    HostPort smtp;
    Auth auth;
    std::optional<Pgp> pgp;
    std::string signature;
    std::optional<std::string> logo;  // data URI text, only kept and handed back
    std::string protocol = default_protocol();
    std::optional<HostPort> pop3;
    bool pop3LeaveOnServer = false;
    bool operator==(const Account&) const = default;
    // A POP3 account exactly when protocol is "pop3" (case-sensitive); anything else is IMAP.
    bool is_pop3() const { return protocol == "pop3"; }
};

struct Calendar {
    std::string id;
    std::string name;
    std::string url;
    std::string color;
    bool operator==(const Calendar&) const = default;
};

struct Contact {
    std::string id;
    std::string name;
    std::string email;
    bool operator==(const Contact&) const = default;
};

// ---- record form: compact JSON text in declared key order ----

std::string serialize_host_port(const HostPort& v);
std::string serialize_auth(const Auth& v);
std::string serialize_pgp(const Pgp& v);
std::string serialize_account(const Account& v);
std::string serialize_calendar(const Calendar& v);
std::string serialize_contact(const Contact& v);

// Readers from JSON text: errors end in " at line L column C".
Result<Account> deserialize_account(std::string_view json_text);
Result<std::vector<Account>> deserialize_account_list(std::string_view json_text);

// Readers from an already parsed JSON value (nlohmann): same rules, no position suffix.
Result<HostPort> host_port_from_value(const nlohmann::json& v);
Result<Auth> auth_from_value(const nlohmann::json& v);
Result<Pgp> pgp_from_value(const nlohmann::json& v);
Result<Account> account_from_value(const nlohmann::json& v);
Result<Calendar> calendar_from_value(const nlohmann::json& v);
Result<Contact> contact_from_value(const nlohmann::json& v);
Result<std::vector<Account>> account_list_from_value(const nlohmann::json& v);
Result<std::vector<Calendar>> calendar_list_from_value(const nlohmann::json& v);
Result<std::vector<Contact>> contact_list_from_value(const nlohmann::json& v);

// Readers of the restored account set: the same rules, and each record may also be an array of
// its field values in declared order.
Result<HostPort> parse_host_port(const nlohmann::json& v);
Result<Auth> parse_auth(const nlohmann::json& v);
Result<Pgp> parse_pgp(const nlohmann::json& v);
Result<Account> parse_account(const nlohmann::json& v);
Result<Calendar> parse_calendar(const nlohmann::json& v);
Result<Contact> parse_contact(const nlohmann::json& v);
Result<std::vector<Account>> parse_account_list(const nlohmann::json& v);
Result<std::vector<Calendar>> parse_calendar_list(const nlohmann::json& v);
Result<std::vector<Contact>> parse_contact_list(const nlohmann::json& v);

// Records as JSON values (keys sorted, absent optionals as null).
nlohmann::json host_port_to_value(const HostPort& v);
nlohmann::json to_json_value(const Auth& v);
nlohmann::json to_json_value(const Pgp& v);
nlohmann::json to_json_value(const Account& v);
nlohmann::json to_json_value(const Calendar& v);
nlohmann::json to_json_value(const Contact& v);
nlohmann::json to_json_value(const std::vector<Account>& v);
nlohmann::json to_json_value(const std::vector<Calendar>& v);
nlohmann::json to_json_value(const std::vector<Contact>& v);

// The account as the page sees it: no password, keys or logo data.
nlohmann::json account_summary_json(const Account& a);

// ---- vault ----

using StoreKey = std::array<std::uint8_t, 32>;

struct Sealed {
    std::string iv;  // Base64 of the 12-byte nonce
    std::string ct;  // Base64 of ciphertext + 16-byte tag
};

struct StoreFile {
    std::string app;
    std::uint32_t v = 0;
    std::string salt;
    Sealed sealed;
};

struct Payload {
    std::vector<Account> accounts;
    std::vector<Calendar> calendars;
    std::vector<Contact> contacts;
};

struct UnlockedStore {
    Bytes salt;
    std::vector<Account> accounts;
    std::vector<Calendar> calendars;
    std::vector<Contact> contacts;
};

inline constexpr std::string_view kDecryptFailed = "Entschlüsselung fehlgeschlagen (falsche Passphrase?)";

// Argon2id v19, 64 MiB, 3 passes, 1 lane. About half a second: call as rarely as possible.
Result<StoreKey> derive_store_key(std::string_view passphrase, std::span<const std::uint8_t> salt);
// Same parameters, any output length (the identity keychain takes 64 bytes).
Result<Bytes> argon2id_derive(std::string_view passphrase, std::span<const std::uint8_t> salt,
                              std::size_t out_len);

Result<Sealed> seal(const StoreKey& key, std::span<const std::uint8_t> plaintext);
Result<Sealed> seal(const StoreKey& key, std::string_view plaintext);
Result<Bytes> open_sealed(const StoreKey& key, const Sealed& box);

Bytes random_bytes(std::size_t n);
Bytes random_salt();
std::string new_id();
std::string keep_alphanumeric(std::string_view text);

std::string serialize_sealed(const Sealed& box);  // {"iv":…,"ct":…}
Result<Sealed> deserialize_sealed(std::string_view json_text);
Result<Sealed> deserialize_sealed(const nlohmann::json& value);
// Text arguments would otherwise be ambiguous between the two above.
inline Result<Sealed> deserialize_sealed(const char* json_text) { return deserialize_sealed(std::string_view(json_text)); }
inline Result<Sealed> deserialize_sealed(const std::string& json_text) {
    return deserialize_sealed(std::string_view(json_text));
}
Result<StoreFile> deserialize_store_file(std::string_view json_text);
Result<Payload> deserialize_payload(std::string_view json_text);
std::string serialize_payload(const std::vector<Account>& accounts, const std::vector<Calendar>& calendars,
                              const std::vector<Contact>& contacts);

// Reads the vault; a missing file is a first run (fresh salt, empty lists). Never writes.
Result<UnlockedStore> unlock_store(const std::filesystem::path& path, std::string_view passphrase);
// unlock_store that also hands out the key it derived (one derivation per unlock instead of two;
// a first run derives once for the fresh salt). Never writes.
Result<std::pair<UnlockedStore, StoreKey>> open_store(const std::filesystem::path& path, std::string_view passphrase);
// Derives the key afresh and writes the sealed store.
Status save_store(const std::filesystem::path& path, std::string_view passphrase, const UnlockedStore& store);
// Writes the sealed store with a key already derived from the same passphrase and salt: same file,
// no second derivation.
Status save_store_with_key(const std::filesystem::path& path, const StoreKey& key, const UnlockedStore& store);

// Writes `bytes` to `path` atomically: temp file in the same folder, fsync, rename, fsync of the
// folder; mode 0600. On failure the previous file is untouched. Errors are OS texts.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The file a temp file of write_file_atomic was meant to become: "index.json" for the name
// ".index.json.tmp-Ab3xZ9" (six letters or digits after ".tmp-"); nothing for any other name.
std::optional<std::string_view> atomic_temp_target(std::string_view name);
// Removes the temp files that killed or failed writes of `path` left beside it (regular files of
// that naming only) and returns how many went. The caller makes sure that no write of `path` is
// under way: the vault's under its lock, in the one process that holds the data folder.
std::size_t remove_stale_temp_files(const std::filesystem::path& path);

// ---- account list ----

const Account* find_account(const UnlockedStore& store, std::string_view id);
void upsert_account(UnlockedStore& store, Account account);
void remove_account_by_id(UnlockedStore& store, std::string_view id);

}  // namespace core
