#pragma once
// Our own writer of OpenPGP key packets (RFC 4880, with the Ed25519/Curve25519 forms of
// RFC 9580's EdDSALegacy and ECDH): RNP's generator always adds preference subpackets and no
// features subpacket, so the account key pair is written here on OpenSSL.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/accounts.h"
#include "core/result.h"

namespace core::pgp {

// A transferable key: v4 Ed25519 primary key (flags certify+sign), the one user id `user_id`
// (used as given), and a v4 Curve25519 ECDH subkey (flags encrypt communications+storage),
// with a user id certification and a subkey binding signature (SHA-256, features 0x01, no
// preferences, no expiry). Secret material is unprotected. Creation times are read from the
// clock separately for the primary key and the subkey. Errors are OpenSSL's texts.
Result<Pgp> write_keypair(std::string_view user_id);

// ASCII armor (RFC 4880 section 6) of `data` with block type `type` (e.g. "PGP PUBLIC KEY
// BLOCK"): no header lines, 64 columns, LF line ends, CRC-24 checksum line.
std::string armor(std::string_view type, std::span<const std::uint8_t> data);

// The CRC-24 of RFC 4880 section 6.1.
std::uint32_t crc24(std::span<const std::uint8_t> data);

}  // namespace core::pgp
