/*
 * Builds an OpenPGP v4 key pair entirely in memory: OpenSSL generates an Ed25519 primary key and
 * an X25519 subkey, and the helpers below serialize them byte by byte into key packets, a user id
 * packet, a positive certification and a subkey binding signature. write_keypair sets the order:
 * the primary's public body comes first, because its SHA-1 fingerprint names the issuer and both
 * signatures hash that body. The public and secret sequences share the user id and signature
 * packets and differ only in their key packets. Each sequence is ASCII-armored with a CRC-24
 * checksum, and secret material sits in SecretBytes so it is wiped on destruction.
 */
#include "core/pgp_keygen.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/base64.h"

namespace core::pgp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// RFC 4880 / RFC 9580 numbers used below.
constexpr std::uint8_t kTagSignature = 2, kTagSecretKey = 5, kTagPublicKey = 6, kTagSecretSubkey = 7,
                       kTagUserId = 13, kTagPublicSubkey = 14;
constexpr std::uint8_t kAlgEcdh = 18, kAlgEdDsaLegacy = 22, kHashSha256 = 8, kCipherAes128 = 7;
constexpr std::uint8_t kSigCertPositive = 0x13, kSigSubkeyBinding = 0x18;
constexpr std::uint8_t kSubCreationTime = 2, kSubIssuerKeyId = 16, kSubKeyFlags = 27, kSubFeatures = 30,
                       kSubIssuerFingerprint = 33;
constexpr std::uint8_t kFlagsCertifySign = 0x03, kFlagsEncrypt = 0x0C, kFeatureSeipdV1 = 0x01;
constexpr std::array<std::uint8_t, 9> kOidEd25519 = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0F, 0x01};
constexpr std::array<std::uint8_t, 10> kOidCurve25519 = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                                         0x97, 0x55, 0x01, 0x05, 0x01};
// Native (0x40-prefixed) point encoding of RFC 9580 section 11.2.
constexpr std::uint8_t kNativePoint = 0x40;

// Deleters that let unique_ptr release OpenSSL objects on every early return, including those
// taken through TRY.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Secret bytes are wiped when they go out of scope.
struct SecretBytes {
    // Any copy of this struct copies the vector, and each copy wipes its own buffer when it is
    // destroyed.
    Bytes bytes;
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Takes the oldest queued OpenSSL error and clears the rest of the queue; with an empty queue it
// returns only "<what> failed".
std::string openssl_error(std::string_view what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(what) + " failed";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

// Big-endian, as OpenPGP stores every multi-byte number; only the low 16 bits of v are written.
void put_u16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(Bytes& out, std::uint32_t v) {
    put_u16(out, v >> 16);
    put_u16(out, v & 0xFFFF);
}

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// RFC 4880 section 3.2: bit count, then the bytes without leading zero bytes.
void put_mpi(Bytes& out, std::span<const std::uint8_t> value) {
    // Leading zero bytes are skipped, and the bit count is measured from the top set bit of the
    // first remaining byte.
    auto first = std::find_if(value.begin(), value.end(), [](std::uint8_t b) { return b != 0; });
    std::span<const std::uint8_t> v(first, value.end());
    std::uint32_t bits = 0;
    if (!v.empty()) {
        // Example: a native point is 0x40 followed by 32 bytes, so 33 bytes remain: 32 full bytes
        // give 256 bits, and 0x40 has 7 significant bits, for 263. An all-zero value writes a
        // count of 0 and no bytes.
        bits = static_cast<std::uint32_t>(v.size() - 1) * 8;
        for (std::uint8_t top = v[0]; top; top >>= 1) ++bits;
    }
    put_u16(out, bits);
    append(out, v);
}

// New-format packet header (RFC 4880 section 4.2.2) with a definite length, then the body.
void put_packet(Bytes& out, std::uint8_t tag, const Bytes& body) {
    // 0xC0 sets the packet-header bit and the new-format bit; the tag fills the low six bits.
    out.push_back(static_cast<std::uint8_t>(0xC0 | tag));
    std::size_t n = body.size();
    if (n < 192) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 8384) {
        // Two-byte lengths cover 192 to 8383. Example: n = 200 gives 200 - 192 = 8, so the bytes
        // are 192 and 8.
        out.push_back(static_cast<std::uint8_t>(((n - 192) >> 8) + 192));
        out.push_back(static_cast<std::uint8_t>((n - 192) & 0xFF));
    } else {
        // 0xFF announces a four-byte big-endian length for bodies of 8384 bytes and more.
        out.push_back(0xFF);
        put_u32(out, static_cast<std::uint32_t>(n));
    }
    append(out, body);
}

Bytes packet(std::uint8_t tag, const Bytes& body) {
    Bytes out;
    put_packet(out, tag, body);
    return out;
}

void put_subpacket(Bytes& out, std::uint8_t type, std::span<const std::uint8_t> data) {
    // The one-byte length counts the type byte too; the largest subpacket here is the 21-byte
    // issuer fingerprint, giving 22.
    out.push_back(static_cast<std::uint8_t>(data.size() + 1));  // every subpacket here is short
    out.push_back(type);
    append(out, data);
}

Result<Bytes> digest(const EVP_MD* md, const Bytes& data) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1)
        return fail(openssl_error("digest"));
    return Bytes(out.begin(), out.begin() + len);
}

// The OpenSSL key is kept for signing, and both raw halves are exported for serialization.
struct KeyPair {
    Pkey pkey;
    std::array<std::uint8_t, 32> public_key{};
    SecretBytes secret;  // Ed25519 seed or X25519 scalar, as OpenSSL keeps it (little-endian)
};

// Export fails unless both halves are exactly 32 bytes, which holds for the "ED25519" and "X25519"
// names passed in.
Result<KeyPair> generate(const char* algorithm) {
    KeyPair kp;
    kp.pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm));
    if (!kp.pkey) return fail(openssl_error("key generation"));
    std::size_t len = kp.public_key.size();
    if (EVP_PKEY_get_raw_public_key(kp.pkey.get(), kp.public_key.data(), &len) != 1 || len != 32)
        return fail(openssl_error("public key export"));
    kp.secret.bytes.resize(32);
    len = 32;
    if (EVP_PKEY_get_raw_private_key(kp.pkey.get(), kp.secret.bytes.data(), &len) != 1 || len != 32)
        return fail(openssl_error("private key export"));
    return kp;
}

std::uint32_t now_seconds() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

// The public part of a v4 key packet (RFC 4880 section 5.5.2).
Bytes public_body(std::uint8_t algorithm, std::uint32_t created, std::span<const std::uint8_t> oid,
                  const std::array<std::uint8_t, 32>& point, bool with_kdf) {
    // Version 4, then a four-byte creation time, the algorithm, and the curve OID preceded by its
    // length byte.
    Bytes b{4};
    put_u32(b, created);
    b.push_back(algorithm);
    b.push_back(static_cast<std::uint8_t>(oid.size()));
    append(b, oid);
    Bytes native{kNativePoint};
    append(native, point);
    put_mpi(b, native);
    // Only the ECDH subkey carries KDF parameters; the EdDSA primary key has none.
    if (with_kdf) {
        // RFC 9580 section 11.5: length 3, reserved 1, then hash and key-wrap algorithms.
        const std::uint8_t kdf[] = {3, 1, kHashSha256, kCipherAes128};
        append(b, kdf);
    }
    return b;
}

// The public part followed by unprotected secret material (S2K usage 0) and its checksum.
SecretBytes secret_body(const Bytes& public_part, std::span<const std::uint8_t> secret_mpi_value) {
    SecretBytes out;
    out.bytes.reserve(public_part.size() + 64);  // no reallocation leaves secret copies behind
    out.bytes = public_part;
    out.bytes.push_back(0);
    Bytes mpi;
    put_mpi(mpi, secret_mpi_value);
    // The checksum is the sum of every byte of the secret MPI, bit count included, modulo 65536;
    // the byte 0 pushed above marks the material as unprotected.
    std::uint32_t sum = 0;
    for (std::uint8_t b : mpi) sum += b;
    append(out.bytes, mpi);
    OPENSSL_cleanse(mpi.data(), mpi.size());
    put_u16(out.bytes, sum & 0xFFFF);
    return out;
}

// What a signature over a key hashes first (RFC 4880 section 5.2.4).
void put_key_for_hash(Bytes& out, const Bytes& key_body) {
    // 0x99 followed by a two-byte length is the same prefix the fingerprint is computed over, so
    // both can use this helper.
    out.push_back(0x99);
    put_u16(out, static_cast<std::uint32_t>(key_body.size()));
    append(out, key_body);
}

struct Issuer {
    Bytes fingerprint;  // 20 bytes, v4
    // The v4 key id is the last 8 of the 20 fingerprint bytes.
    std::span<const std::uint8_t> key_id() const { return std::span(fingerprint).subspan(12); }
};

// A v4 signature by the Ed25519 primary key over `signed_prefix` (the key and user id or
// subkey material), with the given hashed subpackets and the issuer key id unhashed.
Result<Bytes> signature(EVP_PKEY* signer, const Issuer& issuer, std::uint8_t type, const Bytes& signed_prefix,
                        const Bytes& hashed_subpackets) {
    // Version 4, signature type, public-key algorithm and hash algorithm, then the hashed
    // subpacket area with its two-byte length.
    Bytes hashed{4, type, kAlgEdDsaLegacy, kHashSha256};
    put_u16(hashed, static_cast<std::uint32_t>(hashed_subpackets.size()));
    append(hashed, hashed_subpackets);

    Bytes to_hash = signed_prefix;
    append(to_hash, hashed);
    // The trailer is 4, 0xFF, then the four-byte length of the hashed part only, not of
    // signed_prefix.
    to_hash.push_back(4);
    to_hash.push_back(0xFF);
    put_u32(to_hash, static_cast<std::uint32_t>(hashed.size()));
    Bytes hash = TRY(digest(EVP_sha256(), to_hash));

    // EdDSALegacy signs the digest itself with pure Ed25519; R and S are stored as two MPIs.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> sig{};
    std::size_t sig_len = sig.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, signer) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &sig_len, hash.data(), hash.size()) != 1 || sig_len != 64)
        return fail(openssl_error("signing"));

    // The packet body repeats the hashed part; the issuer key id goes into the unhashed area, so
    // it is not covered by the signature.
    Bytes body = hashed;
    Bytes unhashed;
    put_subpacket(unhashed, kSubIssuerKeyId, issuer.key_id());
    put_u16(body, static_cast<std::uint32_t>(unhashed.size()));
    append(body, unhashed);
    // The first two digest bytes let a reader reject a wrong hash quickly before checking the
    // signature.
    body.push_back(hash[0]);
    body.push_back(hash[1]);
    // The 64-byte Ed25519 signature is split into R (first 32 bytes) and S (last 32), each written
    // as an MPI with leading zeros stripped.
    put_mpi(body, std::span(sig).first(32));
    put_mpi(body, std::span(sig).subspan(32));
    return packet(kTagSignature, body);
}

// Creation time, issuer fingerprint with its version byte 4, and key flags are common to both
// signatures; the certification adds its features subpacket after them.
Bytes common_subpackets(std::uint32_t created, const Issuer& issuer, std::uint8_t key_flags) {
    Bytes s;
    Bytes t;
    put_u32(t, created);
    put_subpacket(s, kSubCreationTime, t);
    Bytes fpr{4};
    append(fpr, issuer.fingerprint);
    put_subpacket(s, kSubIssuerFingerprint, fpr);
    const std::uint8_t flags[] = {key_flags};
    put_subpacket(s, kSubKeyFlags, flags);
    return s;
}

}  // namespace

// The CRC-24 of the armor checksum: each byte is XORed into the top eight of 24 bits, followed by
// eight shift-and-reduce steps.
std::uint32_t crc24(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0xB704CE;
    for (std::uint8_t byte : data) {
        crc ^= static_cast<std::uint32_t>(byte) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

std::string armor(std::string_view type, std::span<const std::uint8_t> data) {
    constexpr std::size_t kColumns = 64;
    std::string b64 = base64_encode(data);
    std::string out = "-----BEGIN " + std::string(type) + "-----\n\n";
    // The Base64 text is cut into 64-column lines after the header and its blank line.
    for (std::size_t i = 0; i < b64.size(); i += kColumns) {
        out.append(b64, i, kColumns);
        out += '\n';
    }
    std::uint32_t crc = crc24(data);
    const std::uint8_t crc_bytes[] = {static_cast<std::uint8_t>(crc >> 16),
                                      static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
    // The three CRC bytes encode to exactly four Base64 characters after the "=".
    out += "=" + base64_encode(std::span<const std::uint8_t>(crc_bytes)) + "\n";
    out += "-----END " + std::string(type) + "-----\n";
    // The Base64 copy of the data is wiped because for the private block it encodes the secret
    // key.
    OPENSSL_cleanse(b64.data(), b64.size());
    return out;
}

Result<Pgp> write_keypair(std::string_view user_id) {
    // Primary key: Ed25519, its seed is the secret MPI.
    KeyPair primary = TRY(generate("ED25519"));
    const std::uint32_t primary_created = now_seconds();
    Bytes primary_pub = public_body(kAlgEdDsaLegacy, primary_created, kOidEd25519, primary.public_key, false);
    SecretBytes primary_sec = secret_body(primary_pub, primary.secret.bytes);

    Bytes fpr_input;
    put_key_for_hash(fpr_input, primary_pub);
    // The fingerprint is the SHA-1 of 0x99, the two-byte length and the primary's public body;
    // both signatures use it as the issuer.
    Issuer issuer{TRY(digest(EVP_sha1(), fpr_input))};

    // Subkey: X25519; OpenPGP keeps the clamped scalar big-endian.
    KeyPair sub = TRY(generate("X25519"));
    const std::uint32_t sub_created = now_seconds();
    Bytes sub_pub = public_body(kAlgEcdh, sub_created, kOidCurve25519, sub.public_key, true);
    // A copy is made so the clamping and reversal leave the little-endian scalar in sub untouched.
    SecretBytes scalar{sub.secret.bytes};
    // Clamping clears the low three bits and the top bit and sets bit 254, which leaves the X25519
    // result unchanged while matching the form OpenPGP stores.
    scalar.bytes[0] &= 248;
    scalar.bytes[31] &= 127;
    scalar.bytes[31] |= 64;
    // OpenSSL keeps the scalar little-endian; the MPI needs it big-endian.
    std::reverse(scalar.bytes.begin(), scalar.bytes.end());
    SecretBytes sub_sec = secret_body(sub_pub, scalar.bytes);

    const Bytes uid(user_id.begin(), user_id.end());

    // User id certification (RFC 4880 section 5.2.4: 0xB4, four-byte length, the id).
    Bytes cert_prefix;
    put_key_for_hash(cert_prefix, primary_pub);
    cert_prefix.push_back(0xB4);
    put_u32(cert_prefix, static_cast<std::uint32_t>(uid.size()));
    append(cert_prefix, uid);
    // now_seconds is read again for each timestamp, so the key and signature times can differ by a
    // second.
    Bytes cert_subs = common_subpackets(now_seconds(), issuer, kFlagsCertifySign);
    const std::uint8_t features[] = {kFeatureSeipdV1};
    put_subpacket(cert_subs, kSubFeatures, features);
    Bytes cert = TRY(signature(primary.pkey.get(), issuer, kSigCertPositive, cert_prefix, cert_subs));

    Bytes binding_prefix;
    put_key_for_hash(binding_prefix, primary_pub);
    put_key_for_hash(binding_prefix, sub_pub);
    Bytes binding = TRY(signature(primary.pkey.get(), issuer, kSigSubkeyBinding, binding_prefix,
                                  common_subpackets(now_seconds(), issuer, kFlagsEncrypt)));

    // One user id packet is shared by the public and secret sequences.
    const Bytes uid_packet = packet(kTagUserId, uid);
    SecretBytes secret_key;
    // Reserving first, plus slack for the packet headers, keeps appends from reallocating and
    // leaving unwiped copies of the secret packets.
    secret_key.bytes.reserve(primary_sec.bytes.size() + uid_packet.size() + cert.size() +
                             sub_sec.bytes.size() + binding.size() + 16);
    put_packet(secret_key.bytes, kTagSecretKey, primary_sec.bytes);
    append(secret_key.bytes, uid_packet);
    append(secret_key.bytes, cert);
    put_packet(secret_key.bytes, kTagSecretSubkey, sub_sec.bytes);
    append(secret_key.bytes, binding);
    Bytes public_key;
    // Same order as the secret sequence: primary key, user id, certification, subkey, binding.
    for (const Bytes& part :
         {packet(kTagPublicKey, primary_pub), uid_packet, cert, packet(kTagPublicSubkey, sub_pub), binding})
        append(public_key, part);

    return Pgp{armor("PGP PUBLIC KEY BLOCK", public_key), armor("PGP PRIVATE KEY BLOCK", secret_key.bytes)};
}

}  // namespace core::pgp
