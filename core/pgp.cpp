#include "core/pgp.h"

#include <nlohmann/json.hpp>

#include "core/pgp_keygen.h"
#include "core/pgp_rnp.h"

namespace core::pgp {
namespace {

constexpr std::string_view kPublicKeyBlock = "PGP PUBLIC KEY BLOCK";
constexpr std::string_view kPrivateKeyBlock = "PGP PRIVATE KEY BLOCK";
constexpr std::string_view kMessageBlock = "PGP MESSAGE";

// Decrypted text beyond this is refused: a small compressed message can expand a thousandfold.
constexpr std::size_t kMaxPlaintext = 256u << 20;
// zlib's level 6 takes about three times as long as level 5 on mail text for about a tenth
// less output (measured on 1 MB).
constexpr int kZlibLevel = 5;

Status check(rnp_result_t rc) {
    if (rc != RNP_SUCCESS) return fail(rnp::error_text(rc));
    return {};
}

// From `begin` up to the end of its "-----END <type>-----" line; the rest is left out so that
// text after the armor does not reach RNP. Without an end line everything from `begin` is kept
// and RNP reports the damage.
std::string_view cut_at_end_line(std::string_view text, std::size_t begin, std::string_view type) {
    const std::string end = "-----END " + std::string(type) + "-----";
    std::size_t at = text.find(end, begin);
    if (at == std::string_view::npos) return text.substr(begin);
    return text.substr(begin, at + end.size() - begin);
}

// An armored key block: text before the first "-----" is skipped, and the armor header line
// of `type` must start there. RNP only looks a short way into its input for the armor.
Result<std::string_view> key_block(std::string_view text, std::string_view type) {
    const std::string header = "-----BEGIN " + std::string(type) + "-----";
    std::size_t at = text.find("-----");
    if (at == std::string_view::npos) return fail("Bad format: no ASCII armor found, expected " + header);
    if (!text.substr(at).starts_with(header)) {
        // Echo what stands there, but only printable ASCII: the text ends up in JSON.
        std::string found;
        for (std::size_t i = at; i < text.size() && found.size() < 60; ++i) {
            if (text[i] < 0x20 || text[i] > 0x7E) break;
            found += text[i];
        }
        return fail("Bad format: expected " + header + ", found " + found);
    }
    return cut_at_end_line(text, at, type);
}

// The first armored message in a mail body. Greetings and separator lines before it are
// skipped up to its header line.
Result<std::string_view> message_block(std::string_view text) {
    const std::string header = "-----BEGIN " + std::string(kMessageBlock) + "-----";
    std::size_t at = text.find(header);
    if (at == std::string_view::npos) return fail("Bad format: no ASCII armor found, expected " + header);
    return cut_at_end_line(text, at, kMessageBlock);
}

// Imports one armored transferable key into `ffi` and returns its primary key.
Result<rnp::Key> import_key(rnp_ffi_t ffi, std::string_view block, std::uint32_t flags) {
    rnp::Input in = TRY(rnp::input_from(block));
    char* raw_json = nullptr;
    TRY_STATUS(check(rnp_import_keys(ffi, in.get(), flags | RNP_LOAD_SAVE_SINGLE, &raw_json)));
    rnp::Buffer json(raw_json);
    nlohmann::json result = json ? nlohmann::json::parse(json.get(), nullptr, false) : nlohmann::json();
    if (result.is_object() && result.contains("keys") && result["keys"].is_array()) {
        for (const auto& entry : result["keys"]) {
            if (!entry.is_object() || !entry.contains("fingerprint") || !entry["fingerprint"].is_string())
                continue;
            const std::string fpr = entry["fingerprint"].get<std::string>();
            rnp_key_handle_t raw_key = nullptr;
            TRY_STATUS(check(rnp_locate_key(ffi, "fingerprint", fpr.c_str(), &raw_key)));
            rnp::Key key(raw_key);
            bool primary = false;
            if (key && rnp_key_is_primary(key.get(), &primary) == RNP_SUCCESS && primary) return key;
        }
    }
    return fail(rnp::error_text(RNP_ERROR_NO_SUITABLE_KEY));
}

// Valid (not revoked, not expired, correctly bound) and allowed to encrypt.
bool can_encrypt(rnp_key_handle_t key) {
    bool valid = false, encrypts = false;
    return rnp_key_is_valid(key, &valid) == RNP_SUCCESS && valid &&
           rnp_key_allows_usage(key, "encrypt", &encrypts) == RNP_SUCCESS && encrypts;
}

// Adds `primary` as a recipient by the key it encrypts to: its first subkey that can encrypt
// (keys commonly carry a signing subkey before the encryption one), else the primary key when
// it can; a key with neither is refused.
Status add_recipient(rnp_op_encrypt_t op, const rnp::Key& primary) {
    std::size_t subkeys = 0;
    TRY_STATUS(check(rnp_key_get_subkey_count(primary.get(), &subkeys)));
    for (std::size_t i = 0; i < subkeys; ++i) {
        rnp_key_handle_t raw_sub = nullptr;
        TRY_STATUS(check(rnp_key_get_subkey_at(primary.get(), i, &raw_sub)));
        rnp::Key sub(raw_sub);
        if (can_encrypt(sub.get())) return check(rnp_op_encrypt_add_recipient(op, sub.get()));
    }
    if (can_encrypt(primary.get())) return check(rnp_op_encrypt_add_recipient(op, primary.get()));
    return fail("Empfängerschlüssel hat keinen Verschlüsselungs-Subkey");
}

Result<rnp::Ffi> context() {
    rnp::Ffi ffi = TRY(rnp::open_context());
    // Keys certified with SHA-1 (many older GnuPG keys) stay usable as recipients; their
    // signatures are not what protects the message.
    TRY_STATUS(check(rnp_add_security_rule(ffi.get(), RNP_FEATURE_HASH_ALG, "SHA1",
                                           RNP_SECURITY_OVERRIDE | RNP_SECURITY_VERIFY_KEY, 0,
                                           RNP_SECURITY_DEFAULT)));
    return ffi;
}

// Rust-style texts of a strict UTF-8 decoder: the index where decoding stopped and how many
// bytes were invalid there.
Status check_utf8(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto invalid = [](std::size_t at, int len) {
        return fail("invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
                    std::to_string(at));
    };
    auto incomplete = [](std::size_t at) {
        return fail("incomplete utf-8 byte sequence from index " + std::to_string(at));
    };
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int width = (b >= 0xC2 && b <= 0xDF)   ? 2
                    : (b >= 0xE0 && b <= 0xEF) ? 3
                    : (b >= 0xF0 && b <= 0xF4) ? 4
                                               : 0;
        if (width == 0) return invalid(i, 1);
        if (i + 1 >= n) return incomplete(i);
        unsigned char second = byte(i + 1);
        unsigned char lo = 0x80, hi = 0xBF;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
        if (second < lo || second > hi) return invalid(i, 1);
        for (int k = 2; k < width; ++k) {
            if (i + k >= n) return incomplete(i);
            if (!cont(byte(i + k))) return invalid(i, k);
        }
        i += width;
    }
    return {};
}

// One code point of Unicode's White_Space property at `s[i]`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = u(i);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
    if (b == 0xC2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
    if (i + 2 >= s.size()) return 0;
    unsigned char b1 = u(i + 1), b2 = u(i + 2);
    if (b == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    return 0;
}

bool blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = white_space_at(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

Result<Pgp> generate_keypair(std::string_view name, std::string_view email) {
    const std::string user_id =
        blank(name) ? "<" + std::string(email) + ">" : std::string(name) + " <" + std::string(email) + ">";
    return write_keypair(user_id);
}

Result<std::string> encrypt_for_recipients(std::span<const std::uint8_t> data,
                                           const std::vector<std::string>& recipient_keys) {
    if (recipient_keys.empty()) return fail("Kein Empfänger-Schlüssel angegeben");
    rnp::Ffi ffi = TRY(context());
    rnp::Input in = TRY(rnp::input_from(data));
    rnp::Sink sink;
    rnp::Output out = TRY(rnp::output_to(sink));
    rnp_op_encrypt_t raw_op = nullptr;
    TRY_STATUS(check(rnp_op_encrypt_create(&raw_op, ffi.get(), in.get(), out.get())));
    rnp::EncryptOp op(raw_op);

    for (const std::string& text : recipient_keys) {
        std::string_view block = TRY(key_block(text, kPublicKeyBlock));
        rnp::Key primary = TRY(import_key(ffi.get(), block, RNP_LOAD_SAVE_PUBLIC_KEYS));
        TRY_STATUS(add_recipient(op.get(), primary));
    }

    TRY_STATUS(check(rnp_op_encrypt_set_armor(op.get(), true)));
    TRY_STATUS(check(rnp_op_encrypt_set_cipher(op.get(), "AES256")));
    TRY_STATUS(check(rnp_op_encrypt_set_compression(op.get(), "ZLIB", kZlibLevel)));
    TRY_STATUS(check(rnp_op_encrypt_set_file_name(op.get(), "")));
    TRY_STATUS(check(rnp_op_encrypt_execute(op.get())));
    op.reset();
    TRY_STATUS(check(rnp_output_finish(out.get())));
    return std::move(sink.text);
}

Result<std::string> decrypt_message(std::string_view message_text, std::string_view private_key_armored) {
    rnp::Ffi ffi = TRY(context());
    std::string_view key_text = TRY(key_block(private_key_armored, kPrivateKeyBlock));
    TRY(import_key(ffi.get(), key_text, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS));

    std::string_view armored = TRY(message_block(message_text));
    rnp::Input in = TRY(rnp::input_from(armored));
    rnp::Sink sink{.text = {}, .max_bytes = kMaxPlaintext};
    rnp::Output out = TRY(rnp::output_to(sink));
    rnp_op_verify_t raw_op = nullptr;
    TRY_STATUS(check(rnp_op_verify_create(&raw_op, ffi.get(), in.get(), out.get())));
    rnp::VerifyOp op(raw_op);
    // Signatures are not checked: without this flag a message signed by a stranger fails.
    TRY_STATUS(check(rnp_op_verify_set_flags(op.get(), RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT)));
    if (rnp_result_t rc = rnp_op_verify_execute(op.get()); rc != RNP_SUCCESS) {
        if (sink.overflowed)
            return fail("Decrypted data exceeds the limit of " + std::to_string(kMaxPlaintext) + " bytes");
        return fail(rnp::error_text(rc));
    }

    char* raw_mode = nullptr;
    bool valid = false;
    TRY_STATUS(check(rnp_op_verify_get_protection_info(op.get(), &raw_mode, nullptr, &valid)));
    rnp::Buffer mode(raw_mode);
    // A message that was never encrypted is not one we decrypted.
    if (!mode || std::string_view(mode.get()) == "none")
        return fail("Bad format: the message is not encrypted");

    TRY_STATUS(check_utf8(sink.text));
    return std::move(sink.text);
}

bool contains_pgp_message(std::string_view text) {
    return text.find("BEGIN PGP MESSAGE") != std::string_view::npos;
}

}  // namespace core::pgp
