#pragma once
// OpenPGP: the account's key pair, encryption of a mail text to recipients' public keys, and
// decryption with the account's private key. Everything in memory; no key ring on disk.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.h"
#include "core/result.h"

namespace core::pgp {

// Ed25519 primary key (certify + sign) with one Curve25519 encryption subkey, no expiry,
// no passphrase. User id "name <email>", or "<email>" when the name is empty.
Result<Pgp> generate_keypair(std::string_view name, std::string_view email);

// An armored message for every key in `recipient_keys` (armored public keys, in order).
Result<std::string> encrypt_for_recipients(std::span<const std::uint8_t> data,
                                           const std::vector<std::string>& recipient_keys);

// The UTF-8 plaintext of the armored message inside `message_text` (text around it is skipped).
Result<std::string> decrypt_message(std::string_view message_text, std::string_view private_key_armored);

// True when the 17 bytes "BEGIN PGP MESSAGE" occur anywhere in the text.
bool contains_pgp_message(std::string_view text);

}  // namespace core::pgp
