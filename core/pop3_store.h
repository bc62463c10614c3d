#pragma once
// The local store of POP3 accounts: per account a folder below `pop3` in the store directory (the
// folder of accounts.json), holding a sealed `index.json` with the message heads and one sealed
// `<num>.msg` per downloaded message. Nothing of it is readable without the vault's StoreKey.
//
// The store keeps no state in memory: every operation reads what it needs and writes back what it
// changed. Files are replaced atomically (temp file, fsync, rename) with mode 0600.
//
// Threads: every operation may run on any thread. All operations on one account folder that read
// or rewrite its index hold that folder's lock for their whole run, so concurrent syncs, flag
// changes and deletions lose nothing. No lock is ever held by a caller's network exchange: the
// store takes and releases it inside each call.

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.h"
#include "core/result.h"

namespace core::pop3 {

// One stored message. Written as compact JSON with the keys in this order.
struct StoredHead {
    std::string uid;  // the server's UIDL id, exactly as listed
    std::uint64_t num = 0;  // local number; names the message file
    std::string from;
    std::string subject;
    std::string date;  // RFC 3339 with the header's own offset, or ""
    bool seen = false;
    bool flagged = false;
    bool operator==(const StoredHead&) const = default;
};

// Plaintext of index.json: heads in stored order, the number the next message will get, and the
// UIDs of messages deleted here while the server may still list them, so that no sync fetches
// them again. `deleted` is written only when it holds a UID: an index without it reads as before.
struct Index {
    std::vector<StoredHead> heads;
    std::uint64_t next_num = 0;
    std::set<std::string> deleted;
    bool operator==(const Index&) const = default;
};

inline constexpr std::string_view kLocalMessageNotFound = "Lokale Nachricht nicht gefunden";

// The account's folder: store_dir/pop3/<name>. An id of [0-9A-Za-z_-] is the name itself; any
// other id (empty, ".", "..", slashes, non-ASCII, ...) becomes "~" followed by the hex of its
// bytes, which no plain id can spell. So no id reaches outside `pop3/`.
std::filesystem::path pop3_dir(const std::filesystem::path& store_dir, std::string_view account_id);

// Compact JSON of the index, keys in declared order, non-ASCII kept as UTF-8.
std::string serialize_index(const Index& index);
// Reads an index: unknown keys skipped, defaults for absent keys; a head without `uid`, a value
// of the wrong type or a key given twice fails.
Result<Index> parse_index(std::string_view json_text);

// The index of `dir`; a missing, unreadable, undecryptable or malformed index reads as empty.
// Takes the folder's lock while reading.
Index load_index(const StoreKey& key, const std::filesystem::path& dir);
// Seals and writes `index` as dir/index.json. Does not take the lock: callers that load, change
// and save hold it themselves (the operations below do).
Status save_index(const StoreKey& key, const std::filesystem::path& dir, const Index& index);

// The heads, last stored first (not sorted by date). Never fails.
std::vector<StoredHead> load_heads_newest_first(const StoreKey& key, const std::filesystem::path& dir);
std::set<std::string> stored_uids(const StoreKey& key, const std::filesystem::path& dir);
// After a whole UIDL listing: forgets the deleted UIDs the server no longer lists (the index is
// rewritten only when one goes).
Status forget_deleted_not_listed(const StoreKey& key, const std::filesystem::path& dir,
                                 const std::set<std::string>& listed);

// Seals `raw` into a new message file and appends its head. A UID deleted here, or indexed with
// a file that reads back under `key`, is success without any write; one indexed with a file that
// is missing or does not open gets the new file in its head, which keeps its place and flags.
// The new number never names a file that exists, so no message file is ever replaced (old files
// sealed under an earlier key stay as they are). The message file is written
// before the index: a failure leaves the index as it was.
Status store_downloaded_message(const StoreKey& key, const std::filesystem::path& dir, std::string_view uid,
                                std::string_view raw, std::string_view from, std::string_view subject,
                                std::string_view date);

// The same for bytes sealed by the caller (so they can be dropped before the file is written).
Status store_sealed_message(const StoreKey& key, const std::filesystem::path& dir, std::string_view uid,
                            const Sealed& box, std::string_view from, std::string_view subject,
                            std::string_view date);

// For a sync that deletes nothing on the server: each message is written to a private temp file
// at once; every kFlushEvery messages, in the background, and at flush() the temp files are
// synced together, renamed to their numbers and their heads indexed. Syncing many files at once
// costs little more than one. Until then a message is not listed; should the program stop before,
// the server still holds it and the next sync fetches it again. A UID that another sync indexed
// meanwhile keeps that copy; ours is dropped. Dropping the batch without flush() drops the
// messages not yet committed.
class MessageBatch {
public:
    static constexpr std::size_t kFlushEvery = 256;
    // `key` must outlive the batch.
    MessageBatch(const StoreKey& key, std::filesystem::path dir);
    ~MessageBatch();
    MessageBatch(const MessageBatch&) = delete;
    MessageBatch& operator=(const MessageBatch&) = delete;
    // Errors: the file system's text, also that of a background commit that failed.
    Status add(std::string_view uid, const Sealed& box, std::string_view from, std::string_view subject,
               std::string_view date);
    // Commits everything added; returns once it is indexed.
    Status flush();

private:
    struct Pending {
        StoredHead head;
        std::string temp;  // written whole, not yet synced
    };
    static void discard(std::vector<Pending>& pending);
    Status commit(std::vector<Pending> pending) const;
    Status wait_for_commit();
    const StoreKey& key_;
    const std::filesystem::path dir_;
    bool dirs_made_ = false;
    std::vector<Pending> pending_;
    std::future<Status> running_;  // the background commit, if one is under way
};

// What remove_debris took away.
struct DebrisRemoved {
    std::size_t temp_files = 0;  // temp files of this store's own naming
    std::size_t orphans = 0;     // message files no head names
};

// Removes what killed or failed writes left in the account folder `dir`, under the folder's lock:
// temp files of the store's own naming (".pending-XXXXXX" while no MessageBatch of this process
// is open on the folder, ".index.json.tmp-XXXXXX", ".<num>.msg.tmp-XXXXXX") and "<num>.msg" files
// that no head of the index names and that open under `key`. A folder whose index cannot be read
// is left as it is; one that holds an index moved aside keeps all its message files; a file of any other name, or
// anything that is not a plain file, is never touched. Call it only in the process that holds the
// data folder's lock: debris of a live second process would look the same.
DebrisRemoved remove_debris(const StoreKey& key, const std::filesystem::path& dir);

// Set the flag on the first head of that number; the index is rewritten even when none has it.
Status set_local_seen(const StoreKey& key, const std::filesystem::path& dir, std::uint64_t num, bool seen);
Status set_local_flagged(const StoreKey& key, const std::filesystem::path& dir, std::uint64_t num, bool flagged);
// Drops every head of that number and its message file and remembers their UIDs as deleted, so
// a sync leaving mail on the server does not bring them back; never touches the server.
Status delete_local_message(const StoreKey& key, const std::filesystem::path& dir, std::uint64_t num);
// The raw bytes of dir/<num>.msg, whether or not a head names it. Errors: kLocalMessageNotFound,
// or the sealing layer's text for a box that does not open under `key`.
Result<std::string> read_local_message(const StoreKey& key, const std::filesystem::path& dir, std::uint64_t num);

// Re-seals index.json and every message file of `dir` that opens under `old_key` under `new_key`,
// each file atomically, under the folder's lock; files that don't open under `old_key` stay as
// they are. Used when the vault gets a new key, so the downloaded mail stays readable. A failed
// write leaves that file under the old key and ends with its OS text.
Status reseal_store(const StoreKey& old_key, const StoreKey& new_key, const std::filesystem::path& dir);

// A Sealed box from a file; nothing when the file is missing, unreadable or not a box.
std::optional<Sealed> read_sealed_file(const std::filesystem::path& path);
// Creates the missing folders (0700), then writes the box atomically (0600). OS error texts.
Status write_sealed_file(const std::filesystem::path& path, const Sealed& box);
std::vector<StoredHead> remove_head_by_num(std::vector<StoredHead> heads, std::uint64_t num);

}  // namespace core::pop3
