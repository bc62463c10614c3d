// The vault file and sealed boxes: Argon2id, AES-256-GCM, ids, and reading and writing accounts.json.
#include <argon2.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/accounts.h"
#include "core/base64.h"
#include "core/json/json.h"
#include "core/json/record.h"
#include "core/os_error.h"

namespace core {
namespace {

// The nonce length is set explicitly on each cipher context and checked on opening, so a box whose
// decoded iv is not exactly 12 bytes is refused before any decryption.
constexpr std::size_t kNonceLen = 12;
// The tag is stored after the ciphertext inside the same base64 field, so a valid ct decodes to at
// least these 16 bytes.
constexpr std::size_t kTagLen = 16;
// Argon2id cost: passes, memory in KiB and lanes. They are not stored in the file, so changing any
// of them changes the key every passphrase and salt derive, and existing files stop opening.
constexpr std::uint32_t kArgonPasses = 3;
constexpr std::uint32_t kArgonMemoryKiB = 65536;
constexpr std::uint32_t kArgonLanes = 1;

// The deleter makes a CipherCtx free its OpenSSL context on every return path, the early failures
// in seal and open_sealed included.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Views the string's bytes without copying: the span is valid only as long as the string's storage
// is.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Owns a descriptor and closes it on destruction unless fd is negative. Code that closes it by
// hand sets fd to -1 so it is not closed a second time. Copying is deleted so no two owners close
// the same number.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Loops because write may take fewer bytes than offered: each pass drops the n bytes written from
// the front and retries interrupted calls, so success means every byte was handed to the OS.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The whole file, or the OS error; ENOENT is reported as nullopt (not found).
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(last_os_error());
    }
    std::string out;
    // Reads in 64 KiB pieces until read returns 0 at end of file. Interrupted reads are retried;
    // any other error discards what was read.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(out));
}

// The field table is static: it is built on the first call and reused by every later one.
Result<Sealed> read_sealed(const json::Node& n) {
    static const std::vector<json::Field<Sealed>> fields = {
        json::string_field<Sealed>("iv", true, &Sealed::iv),
        json::string_field<Sealed>("ct", true, &Sealed::ct),
    };
    return json::read_record(n, "Sealed", fields);
}

// Writes the keys in the order app, v, salt, sealed. The strings go through json::write_string, v
// is written as a bare number, and sealed is embedded as the object serialize_sealed builds.
std::string serialize_store_file(const StoreFile& f) {
    std::string out = "{\"app\":";
    json::write_string(out, f.app);
    out += ",\"v\":" + std::to_string(f.v) + ",\"salt\":";
    json::write_string(out, f.salt);
    out += ",\"sealed\":" + serialize_sealed(f.sealed) + "}";
    return out;
}

// Opens the payload of an already parsed file with `key`: the current layout, else the older bare
// account array (whose reader's message is the one reported).
Result<UnlockedStore> open_payload(const StoreKey& key, const StoreFile& file, Bytes salt) {
    // A wrong key or an altered file fails here with open_sealed's error, before either payload
    // reader runs.
    Bytes plain = TRY(open_sealed(key, file.sealed));
    std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
    UnlockedStore store;
    // The decoded salt is kept in the store, so that save_store can later derive the same key from
    // the same passphrase.
    store.salt = std::move(salt);
    if (auto payload = deserialize_payload(text)) {
        store.accounts = std::move(payload->accounts);
        store.calendars = std::move(payload->calendars);
        store.contacts = std::move(payload->contacts);
        return store;
    }
    // The older layout carries accounts only: calendars and contacts stay default-constructed.
    store.accounts = TRY(deserialize_account_list(text));
    return store;
}

}  // namespace

// The caller picks the output length, and derive_store_key asks for 32 bytes, the AES-256 key
// size. A salt the library finds too short gets its own message; every other failure code becomes
// the library's text.
Result<Bytes> argon2id_derive(std::string_view passphrase, std::span<const std::uint8_t> salt, std::size_t out_len) {
    Bytes out(out_len);
    int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, passphrase.data(), passphrase.size(),
                               salt.data(), salt.size(), out.data(), out.size());
    if (rc == ARGON2_SALT_TOO_SHORT) return fail("salt is too short");
    if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
    return out;
}

Result<StoreKey> derive_store_key(std::string_view passphrase, std::span<const std::uint8_t> salt) {
    Bytes raw = TRY(argon2id_derive(passphrase, salt, 32));
    StoreKey key;
    std::copy(raw.begin(), raw.end(), key.begin());
    // Wipes the intermediate buffer so the derived key remains only in the returned StoreKey.
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    // RAND_bytes only fails when the system's entropy source is gone: nothing sane can follow.
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
    return out;
}

Bytes random_salt() { return random_bytes(16); }

std::string keep_alphanumeric(std::string_view text) {
    std::string out;
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
    return out;
}

// In standard base64, nine random bytes encode to 12 characters with no padding. Dropping the
// characters that are not letters or digits can shorten an id: two symbols in the encoding give a
// 10-character id.
std::string new_id() { return keep_alphanumeric(base64_encode(random_bytes(9))); }

Result<Sealed> seal(const StoreKey& key, std::span<const std::uint8_t> plaintext) {
    // Plaintexts over 2^36 bytes are refused before a nonce is drawn, with the same message as any
    // other sealing failure.
    if (plaintext.size() > (std::size_t{1} << 36)) return fail("aead::Error");
    // A fresh random nonce is drawn on each call, so sealing the same text twice under one key
    // gives different boxes.
    Bytes nonce = random_bytes(kNonceLen);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // One buffer holds both ciphertext and tag. GCM output has the plaintext's length, and the tag
    // is written at offset plaintext.size().
    Bytes out(plaintext.size() + kTagLen);
    int len = 0;
    // The IV length is set between the two init calls. The first call picks the cipher; the second
    // sets key and nonce once that length is known.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1;
    // EVP takes int lengths: feed large inputs in pieces.
    std::size_t done = 0;
    while (ok && done < plaintext.size()) {
        // Example: a 2.5 GiB input is fed as 1 GiB, 1 GiB and 0.5 GiB. GCM writes as many bytes as
        // it reads, so done advances by each chunk.
        int chunk = static_cast<int>(std::min<std::size_t>(plaintext.size() - done, 1 << 30));
        ok = EVP_EncryptUpdate(ctx.get(), out.data() + done, &len, plaintext.data() + done, chunk) == 1;
        done += static_cast<std::size_t>(len);
    }
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + done, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + plaintext.size()) == 1;
    if (!ok) return fail("aead::Error");
    // The iv and the ciphertext-plus-tag are each base64-encoded; open_sealed takes exactly this
    // layout apart.
    return Sealed{base64_encode(nonce), base64_encode(out)};
}

Result<Sealed> seal(const StoreKey& key, std::string_view plaintext) { return seal(key, as_bytes(plaintext)); }

Result<Bytes> open_sealed(const StoreKey& key, const Sealed& box) {
    Bytes nonce = TRY(base64_decode(box.iv));
    Bytes ct = TRY(base64_decode(box.ct));
    // Wrong lengths get the same message as a failed tag check, so to the caller a malformed box
    // looks like a wrong key. Example: a ct of 21 bytes gives 5 bytes of plaintext followed by the
    // 16-byte tag.
    if (nonce.size() != kNonceLen || ct.size() < kTagLen) return fail(std::string(kDecryptFailed));
    std::size_t n = ct.size() - kTagLen;
    Bytes plain(n);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1;
    std::size_t done = 0;
    while (ok && done < n) {
        int chunk = static_cast<int>(std::min<std::size_t>(n - done, 1 << 30));
        ok = EVP_DecryptUpdate(ctx.get(), plain.data() + done, &len, ct.data() + done, chunk) == 1;
        done += static_cast<std::size_t>(len);
    }
    // The expected tag must be set before DecryptFinal, which is where it is checked. A wrong key
    // or any changed byte of iv or ct makes the check fail.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, ct.data() + n) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), plain.data() + done, &len) == 1;
    if (!ok) {
        // Nothing of an unauthenticated plaintext leaves this function.
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(std::string(kDecryptFailed));
    }
    return plain;
}

// Produces {"iv":...,"ct":...} with both strings escaped by json::write_string; deserialize_sealed
// reads the same two fields back.
std::string serialize_sealed(const Sealed& box) {
    std::string out = "{\"iv\":";
    json::write_string(out, box.iv);
    out += ",\"ct\":";
    json::write_string(out, box.ct);
    out += '}';
    return out;
}

// Both overloads end in read_sealed: one parses text first, the other converts an already parsed
// nlohmann value.
Result<Sealed> deserialize_sealed(std::string_view text) { return read_sealed(TRY(json::parse(text))); }
Result<Sealed> deserialize_sealed(const nlohmann::json& value) { return read_sealed(json::from_value(value)); }

Result<StoreFile> deserialize_store_file(std::string_view text) {
    json::Node n = TRY(json::parse(text));
    // The table is static. v is read as an unsigned 32-bit number, and sealed is read with
    // read_sealed.
    static const std::vector<json::Field<StoreFile>> fields = {
        json::string_field<StoreFile>("app", false, &StoreFile::app),
        json::record_field<StoreFile>("v", false, &StoreFile::v, json::read_u32),
        json::string_field<StoreFile>("salt", true, &StoreFile::salt),
        json::record_field<StoreFile>("sealed", true, &StoreFile::sealed, read_sealed),
    };
    return json::read_record(n, "StoreFile", fields);
}

// Like unlock_store, but it also returns the key, so the caller can save with save_store_with_key
// without running Argon2id again. With no file, a new random salt is drawn and the key is derived
// from it, so the first save seals under this passphrase.
Result<std::pair<UnlockedStore, StoreKey>> open_store(const std::filesystem::path& path, std::string_view passphrase) {
    std::optional<std::string> bytes = TRY(read_whole_file(path));
    if (!bytes) {
        UnlockedStore fresh;
        fresh.salt = random_salt();
        StoreKey key = TRY(derive_store_key(passphrase, fresh.salt));
        return std::pair{std::move(fresh), key};
    }
    // The steps run in order: parse the file, decode its salt, derive the key, open the box. A
    // wrong passphrase shows up only at the last step.
    StoreFile file = TRY(deserialize_store_file(*bytes));
    Bytes salt = TRY(base64_decode(file.salt));
    StoreKey key = TRY(derive_store_key(passphrase, salt));
    UnlockedStore store = TRY(open_payload(key, file, std::move(salt)));
    return std::pair{std::move(store), key};
}

// With no file the passphrase is not used at all. The empty store carries only a new salt, and the
// passphrase first matters when the store is saved.
Result<UnlockedStore> unlock_store(const std::filesystem::path& path, std::string_view passphrase) {
    std::optional<std::string> bytes = TRY(read_whole_file(path));
    if (!bytes) {
        UnlockedStore fresh;
        fresh.salt = random_salt();
        return fresh;
    }
    StoreFile file = TRY(deserialize_store_file(*bytes));
    Bytes salt = TRY(base64_decode(file.salt));
    StoreKey key = TRY(derive_store_key(passphrase, salt));
    return open_payload(key, file, std::move(salt));
}

Status save_store(const std::filesystem::path& path, std::string_view passphrase, const UnlockedStore& store) {
    // Derives the key again from the store's salt, so the passphrase given here decides what the
    // file is sealed under.
    StoreKey key = TRY(derive_store_key(passphrase, store.salt));
    return save_store_with_key(path, key, store);
}

Status save_store_with_key(const std::filesystem::path& path, const StoreKey& key, const UnlockedStore& store) {
    std::string payload = serialize_payload(store.accounts, store.calendars, store.contacts);
    Sealed box = TRY(seal(key, payload));
    // Wipes the serialized plaintext once it has been sealed.
    OPENSSL_cleanse(payload.data(), payload.size());
    // The file records the same salt the key was derived from, so open_store and unlock_store can
    // derive that key again.
    StoreFile file{"tavimo-desktop", 2, base64_encode(store.salt), std::move(box)};
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);  // the write reports
    // Copies of older vaults, sealed under the same passphrase, that killed saves left behind.
    remove_stale_temp_files(path);
    return write_file_atomic(path, serialize_store_file(file));
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    // A file that exists but may not be written (or a folder in its place) is refused with the
    // system's text, as writing in place would be; the rename alone would replace it silently.
    {
        Fd probe(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (probe.fd < 0 && errno != ENOENT) return fail(last_os_error());
    }
    std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The temporary file lives in the target's own folder, so the rename stays on one filesystem.
    // mkostemp rewrites the XXXXXX inside tmpl in place, and tmpl then names the file that cleanup
    // and rename use. Example: accounts.json gets .accounts.json.tmp- followed by six characters.
    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    Fd f(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (f.fd < 0) return fail(last_os_error());
    auto cleanup = [&] { ::unlink(tmpl.c_str()); };
    // Permissions are narrowed to owner read and write before any content is written. The data is
    // synced before the rename, so the bytes are on disk before the name points at them.
    Status written = ::fchmod(f.fd, 0600) != 0 ? fail(last_os_error()) : write_all(f.fd, bytes);
    if (written && ::fsync(f.fd) != 0) written = fail(last_os_error());
    if (!written) {
        cleanup();
        return written;
    }
    // close can report a delayed write error, so its result is checked. fd is cleared so the
    // destructor does not close the descriptor again.
    if (::close(f.fd) != 0) {
        f.fd = -1;
        std::string err = last_os_error();
        cleanup();
        return fail(err);
    }
    f.fd = -1;
    // rename replaces an existing target in one step, so readers see either the old file or the
    // new one. On failure the temporary copy is removed.
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        std::string err = last_os_error();
        cleanup();
        return fail(err);
    }
    // The rename itself must survive a crash: sync the folder's entry too.
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed open or sync of the folder is not reported, because the new file is already in
    // place.
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

// Reverses the naming of write_file_atomic: for a file name it returns the target that file is a
// temporary for, or nullopt. Example: ".accounts.json.tmp-a1B2c3" gives "accounts.json". The
// result views into name.
std::optional<std::string_view> atomic_temp_target(std::string_view name) {
    // "." + target + ".tmp-" + the six characters mkostemp puts in place of XXXXXX.
    constexpr std::string_view kMark = ".tmp-";
    constexpr std::size_t kRandom = 6;
    // The name needs at least a dot, one target character, the mark and six random characters: 13
    // bytes.
    if (name.size() < 1 + 1 + kMark.size() + kRandom || name.front() != '.') return std::nullopt;
    std::string_view random = name.substr(name.size() - kRandom);
    for (char c : random)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    std::string_view rest = name.substr(1, name.size() - 1 - kRandom);
    if (!rest.ends_with(kMark)) return std::nullopt;
    rest.remove_suffix(kMark.size());
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::size_t remove_stale_temp_files(const std::filesystem::path& path) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string target = path.filename().string();
    std::size_t removed = 0;
    std::error_code ec;
    // Iteration stops quietly at the first directory error, so the count can be partial. Only
    // names that atomic_temp_target maps to exactly this target are considered.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (atomic_temp_target(name) != std::string_view(target)) continue;
        struct stat st;
        // lstat does not follow links, so symlinks and anything else that is not a regular file
        // are left alone.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Only successful unlinks are counted.
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace core
