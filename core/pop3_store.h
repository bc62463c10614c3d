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

#include <atomic>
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

// One stored message. Written as compact JSON with the keys in this order; the keys after
// `flagged` are written only when they differ from what an older index reads as.
struct StoredHead {
    std::string uid;  // the server's UIDL id, exactly as listed
    std::uint64_t num = 0;  // local number; names the message file
    std::string from;
    std::string subject;
    std::string date;  // RFC 3339 with the header's own offset, or ""
    bool seen = false;
    bool flagged = false;
    std::optional<std::uint64_t> size{};  // the server's LIST size when fetched; unknown in older indexes
    std::string sha256{};  // hex digest of the stored bytes; "" in older indexes
    bool cut = false;  // shorter than the server announced: not yet proven whole
    std::uint64_t box = 0;  // the mailbox it came from (an index into Index::mailboxes)
    bool operator==(const StoredHead&) const = default;
};

// A message the user deleted here, kept while the server may still list it so that no sync
// fetches it again, and so that only exactly that message is deleted at the server.
struct DeletedCopy {
    std::string uid;
    std::optional<std::uint64_t> size{};  // as kept in its head
    std::string sha256{};  // "" when unknown (older indexes, a copy that did not read back)
    std::uint64_t box = 0;
    bool operator==(const DeletedCopy&) const = default;
};

// Plaintext of index.json: heads in stored order, the number the next message will get, the
// messages deleted here, and the mailboxes (host, port, user) the account was synced with.
// `deleted` is written as `deleted_copies`; the plain UID list `deleted` of older indexes reads as
// copies of unknown size and digest. An index without `mailboxes` holds mail of the first one.
// `recheck`, written only when set, is a random mark saying that some message files may not read
// back under the current key (a re-seal that did not finish, a copy that failed to open).
struct Index {
    std::vector<StoredHead> heads;
    std::uint64_t next_num = 0;
    std::vector<DeletedCopy> deleted{};
    std::vector<std::string> mailboxes{};
    std::string recheck{};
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

// The number `mailbox` has (or will get) in `index`: an index that knows no mailbox yet takes the
// first one as the source of all it holds.
std::uint64_t mailbox_number(const Index& index, std::string_view mailbox);
// Hex SHA-256 of a message's bytes.
std::string message_digest(std::string_view raw);

// After a listing of `mailbox` as long as the server's STAT count: forgets that mailbox's
// deleted copies whose UIDs it no longer lists (the index is rewritten only when one goes).
Status forget_deleted_not_listed(const StoreKey& key, const std::filesystem::path& dir, std::string_view mailbox,
                                 const std::set<std::string>& listed);

// Gives the copies (stored or deleted) of `mailbox` kept under these UIDs without a size, as an
// older index keeps them, the server's LIST size.
Status learn_sizes(const StoreKey& key, const std::filesystem::path& dir, std::string_view mailbox,
                   const std::vector<std::pair<std::string, std::uint64_t>>& sizes);

// A message as the sync downloaded it, before it is sealed.
struct Arrival {
    std::string uid;
    std::string mailbox;  // host, port and user of the server
    std::optional<std::uint64_t> size{};  // the server's LIST size
    std::string sha256{};  // message_digest of the bytes
    bool whole = false;  // at least as long as every size the server announced
};

// What the store made of an arrival.
struct Kept {
    bool stored = false;  // written, as a new message or into the row of a copy that was lost or cut
    bool exact = false;   // a whole copy of exactly these bytes is here now, or was deleted here
};

// Stores an arrival unless exactly that message is stored here (its file reading back) or was
// deleted here. A stored copy of that UID and size whose file no longer reads back, or that was
// cut, takes the new file in its own row (place and flags kept); anything else gets a head of
// its own, even under a UID the index already holds. The new number never names a file that
// exists, so no message file is ever replaced; the file is written before the index.
Result<Kept> keep_message(const StoreKey& key, const std::filesystem::path& dir, const Arrival& arrival,
                          const Sealed& box, std::string_view from, std::string_view subject, std::string_view date);
// keep_message with the bytes sealed here, for a message of one mailbox (tests, tools).
Status store_downloaded_message(const StoreKey& key, const std::filesystem::path& dir, std::string_view uid,
                                std::string_view raw, std::string_view from, std::string_view subject,
                                std::string_view date);

// For a sync that deletes nothing on the server: each message is written to a private temp file
// at once; every kFlushEvery messages, in the background, and at flush() the temp files are
// synced together, renamed to their numbers and their heads indexed. Syncing many files at once
// costs little more than one. Until then a message is not listed; should the program stop before,
// the server still holds it and the next sync fetches it again. Each message is kept as
// keep_message keeps it, so one another sync stored meanwhile is not stored twice. Dropping the batch without flush() drops the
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
    Status add(const Arrival& arrival, const Sealed& box, std::string_view from, std::string_view subject,
               std::string_view date);
    // Commits everything added; returns once it is indexed.
    Status flush();
    // Messages committed so far that the store did not hold already.
    std::size_t stored() const { return stored_; }

private:
    struct Pending {
        Arrival arrival;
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
    std::future<Status> running_;
    mutable std::atomic<std::size_t> stored_{0};  // the background commit, if one is under way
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
// Drops every head of that number and its message file and keeps its UID, size and digest as a
// deleted copy, so that no sync brings it back; never touches the server.
Status delete_local_message(const StoreKey& key, const std::filesystem::path& dir, std::uint64_t num);
// The numbers of the message files in `dir` (one look at the folder, no file opened).
std::set<std::uint64_t> message_files(const std::filesystem::path& dir);
// The numbers of `index`'s heads whose files read back. While the index carries no recheck mark
// that is one look at the folder (a file that is there is taken to open); with one, each head's
// file is opened.
std::set<std::uint64_t> readable_message_files(const StoreKey& key, const std::filesystem::path& dir,
                                               const Index& index);
// Takes the index's recheck mark away when it is still `mark` (no re-seal or failed read set a new
// one meanwhile); the index is rewritten only then.
Status clear_recheck(const StoreKey& key, const std::filesystem::path& dir, std::string_view mark);
// The raw bytes of dir/<num>.msg, whether or not a head names it. Errors: kLocalMessageNotFound,
// or the sealing layer's text for a box that does not open under `key`. When a head names a file
// that does not read back, the index gets a recheck mark, so the next sync fetches it again.
Result<std::string> read_local_message(const StoreKey& key, const std::filesystem::path& dir, std::uint64_t num);

// Re-seals index.json and every message file of `dir` that opens under `old_key` under `new_key`,
// each file atomically, under the folder's lock; files that don't open under `old_key` stay as
// they are. Used when the vault gets a new key, so the downloaded mail stays readable. A failed
// write leaves that file under the old key and ends with its OS text. The index is written first,
// under the new key with a recheck mark, which goes only once every message file reads under
// the new key: until then a sync opens each copy before it trusts one.
Status reseal_store(const StoreKey& old_key, const StoreKey& new_key, const std::filesystem::path& dir);

// A Sealed box from a file; nothing when the file is missing, unreadable or not a box.
std::optional<Sealed> read_sealed_file(const std::filesystem::path& path);
// Creates the missing folders (0700), then writes the box atomically (0600). OS error texts.
Status write_sealed_file(const std::filesystem::path& path, const Sealed& box);
std::vector<StoredHead> remove_head_by_num(std::vector<StoredHead> heads, std::uint64_t num);

}  // namespace core::pop3
