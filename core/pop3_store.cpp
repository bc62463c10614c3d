#include "core/pop3_store.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <future>
#include <system_error>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "core/gmime_ptr.h"
#include "core/json/record.h"
#include "core/net/http.h"
#include "core/os_error.h"

namespace core::pop3 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndexFile = "index.json";

// Per account folder, kept for the life of the process: the lock of its index, and how many
// MessageBatch objects of this process have pending files in it (guarded by the lock). Keyed by
// the absolute, normalised path so that "a/pop3/x" and "./a/pop3/x" share it.
struct FolderState {
    std::mutex lock;
    std::size_t open_batches = 0;
};

FolderState& folder_state(const fs::path& dir) {
    static std::mutex table_guard;
    static std::map<std::string, std::unique_ptr<FolderState>> table;
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    std::string name = (ec ? dir : abs).lexically_normal().string();
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    std::lock_guard guard(table_guard);
    auto& slot = table[name];
    if (!slot) slot = std::make_unique<FolderState>();
    return *slot;
}

std::mutex& folder_lock(const fs::path& dir) { return folder_state(dir).lock; }

bool is_plain_id_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

fs::path message_path(const fs::path& dir, std::uint64_t num) { return dir / (std::to_string(num) + ".msg"); }

constexpr std::string_view kPendingPrefix = ".pending-";

// The number of a message file name exactly as message_path spells it ("12.msg", not "012.msg").
std::optional<std::uint64_t> message_number(std::string_view name) {
    if (!name.ends_with(".msg")) return std::nullopt;
    std::string_view digits = name.substr(0, name.size() - 4);
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    std::uint64_t num = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (num > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(c - '0')) / 10)
            return std::nullopt;
        num = num * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (std::to_string(num) != digits) return std::nullopt;
    return num;
}

// A MessageBatch temp file: ".pending-" and the six characters of mkostemp.
bool is_pending_name(std::string_view name) {
    if (!name.starts_with(kPendingPrefix) || name.size() != kPendingPrefix.size() + 6) return false;
    for (char c : name.substr(kPendingPrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// lstat, so that a dangling symlink counts as taken too. A path that cannot be looked up at all
// is left for the write to report.
bool path_taken(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// The reader refuses text that is not UTF-8, and one such head would cost the whole index: such
// bytes are written as U+FFFD. A NUL is text (GLib's check refuses it): a UID holding one must read
// back as it was, or the message would be fetched again on every sync.
void write_text(std::string& out, std::string_view s) {
    if (net::is_utf8(s)) return json::write_string(out, s);
    GFreePtr<char> mended{g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()))};
    json::write_string(out, mended.get());
}

void write_head(std::string& out, const StoredHead& h) {
    out += "{\"uid\":";
    write_text(out, h.uid);
    out += ",\"num\":" + std::to_string(h.num) + ",\"from\":";
    write_text(out, h.from);
    out += ",\"subject\":";
    write_text(out, h.subject);
    out += ",\"date\":";
    write_text(out, h.date);
    out += std::string(",\"seen\":") + (h.seen ? "true" : "false");
    out += std::string(",\"flagged\":") + (h.flagged ? "true" : "false");
    if (h.size) out += ",\"size\":" + std::to_string(*h.size);
    if (!h.sha256.empty()) {
        out += ",\"sha256\":";
        write_text(out, h.sha256);
    }
    if (h.cut) out += ",\"cut\":true";
    if (h.box) out += ",\"box\":" + std::to_string(h.box);
    out += "}";
}

void write_deleted(std::string& out, const DeletedCopy& d) {
    out += "{\"uid\":";
    write_text(out, d.uid);
    if (d.size) out += ",\"size\":" + std::to_string(*d.size);
    if (!d.sha256.empty()) {
        out += ",\"sha256\":";
        write_text(out, d.sha256);
    }
    if (d.box) out += ",\"box\":" + std::to_string(d.box);
    out += "}";
}

// `,"key":[...]`, written only when the list holds something.
template <class T, class Write>
void write_list(std::string& out, std::string_view key, const std::vector<T>& items, Write write) {
    if (items.empty()) return;
    out += ",\"";
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        write(out, items[i]);
    }
    out += ']';
}

template <class R>
json::Field<R> optional_u64_field(std::string_view key, std::optional<std::uint64_t> R::*m) {
    return {key, false, [m](R& r, const json::Node& v) -> Status {
                r.*m = TRY(json::read_u64(v));
                return {};
            }};
}

template <class R>
json::Field<R> u64_field(std::string_view key, std::uint64_t R::*m) {
    return {key, false, [m](R& r, const json::Node& v) -> Status {
                r.*m = TRY(json::read_u64(v));
                return {};
            }};
}

Result<DeletedCopy> read_deleted(const json::Node& n) {
    static const std::vector<json::Field<DeletedCopy>> fields = {
        json::string_field<DeletedCopy>("uid", true, &DeletedCopy::uid),
        optional_u64_field<DeletedCopy>("size", &DeletedCopy::size),
        json::string_field<DeletedCopy>("sha256", false, &DeletedCopy::sha256),
        u64_field<DeletedCopy>("box", &DeletedCopy::box),
    };
    return json::read_record(n, "DeletedCopy", fields);
}

Result<StoredHead> read_head(const json::Node& n) {
    static const std::vector<json::Field<StoredHead>> fields = {
        json::string_field<StoredHead>("uid", true, &StoredHead::uid),
        u64_field<StoredHead>("num", &StoredHead::num),
        json::string_field<StoredHead>("from", false, &StoredHead::from),
        json::string_field<StoredHead>("subject", false, &StoredHead::subject),
        json::string_field<StoredHead>("date", false, &StoredHead::date),
        json::bool_field<StoredHead>("seen", false, &StoredHead::seen),
        json::bool_field<StoredHead>("flagged", false, &StoredHead::flagged),
        optional_u64_field<StoredHead>("size", &StoredHead::size),
        json::string_field<StoredHead>("sha256", false, &StoredHead::sha256),
        json::bool_field<StoredHead>("cut", false, &StoredHead::cut),
        u64_field<StoredHead>("box", &StoredHead::box),
    };
    return json::read_record(n, "StoredHead", fields);
}

// An index as read, with the plain UID list of older indexes apart.
struct IndexRecord {
    Index index;
    std::vector<std::string> legacy_deleted;
};

// A list of the index, read into the place `get` names.
template <class T, class Get, class Read>
json::Field<IndexRecord> list_field(std::string_view key, Get get, Read read) {
    return {key, false, [get, read](IndexRecord& r, const json::Node& v) -> Status {
                get(r) = TRY(json::read_list<T>(v, read));
                return {};
            }};
}

Result<Index> read_index(const json::Node& n) {
    static const std::vector<json::Field<IndexRecord>> fields = {
        list_field<StoredHead>("heads", [](IndexRecord& r) -> auto& { return r.index.heads; }, read_head),
        {"next_num", false,
         [](IndexRecord& r, const json::Node& v) -> Status {
             r.index.next_num = TRY(json::read_u64(v));
             return {};
         }},
        list_field<std::string>("deleted", [](IndexRecord& r) -> auto& { return r.legacy_deleted; }, json::read_string),
        list_field<DeletedCopy>("deleted_copies", [](IndexRecord& r) -> auto& { return r.index.deleted; }, read_deleted),
        list_field<std::string>("mailboxes", [](IndexRecord& r) -> auto& { return r.index.mailboxes; },
                                json::read_string),
        {"recheck", false,
         [](IndexRecord& r, const json::Node& v) -> Status {
             r.index.recheck = TRY(json::read_string(v));
             return {};
         }},
    };
    IndexRecord r = TRY(json::read_record(n, "Index", fields));
    // An older index knew only the UIDs: copies of unknown size and digest, of its one mailbox.
    for (std::string& uid : r.legacy_deleted) {
        const bool known = std::any_of(r.index.deleted.begin(), r.index.deleted.end(),
                                       [&](const DeletedCopy& d) { return d.box == 0 && d.uid == uid; });
        if (!known) r.index.deleted.push_back(DeletedCopy{std::move(uid), std::nullopt, "", 0});
    }
    return std::move(r.index);
}

// The bytes of a message file; takes no lock and leaves the index alone.
Result<std::string> read_message_file(const StoreKey& key, const fs::path& dir, std::uint64_t num) {
    std::optional<Sealed> box = read_sealed_file(message_path(dir, num));
    if (!box) return fail(std::string(kLocalMessageNotFound));
    Bytes plain = TRY(open_sealed(key, *box));
    return std::string(plain.begin(), plain.end());
}

// The index as read from disk, and whether a file was there that could not be used.
struct Loaded {
    Index index;
    bool unusable_file = false;
};

Loaded load_unlocked(const StoreKey& key, const fs::path& dir) {
    const fs::path p = dir / kIndexFile;
    std::optional<Sealed> box = read_sealed_file(p);
    if (!box) return {{}, path_taken(p)};
    Result<Bytes> plain = open_sealed(key, *box);
    if (!plain) return {{}, true};
    Result<Index> index =
        parse_index(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!index) return {{}, true};
    return {std::move(*index), false};
}

// An index we cannot open (sealed under an earlier key, damaged) is moved aside rather than
// overwritten, so whatever it held can still be recovered with the right key.
void keep_aside(const fs::path& dir) {
    const fs::path p = dir / kIndexFile;
    for (int n = 0; n < 1000; ++n) {
        fs::path aside = dir / ("index.json.unreadable" + (n ? "." + std::to_string(n) : std::string()));
        if (path_taken(aside)) continue;
        std::error_code ec;
        fs::rename(p, aside, ec);
        return;
    }
}

Status save_loaded(const StoreKey& key, const fs::path& dir, const Loaded& loaded) {
    if (loaded.unusable_file) keep_aside(dir);
    return save_index(key, dir, loaded.index);
}

// Writes a new message file under the first number from `from` that names no file yet, so that no
// message file is ever replaced. The caller holds the folder's lock.
Result<std::uint64_t> write_new_message_file(const fs::path& dir, std::uint64_t from, const Sealed& box) {
    std::uint64_t num = from;
    while (num < std::numeric_limits<std::uint64_t>::max() && path_taken(message_path(dir, num))) ++num;
    if (num == std::numeric_limits<std::uint64_t>::max()) return fail("Keine freie Nachrichtennummer");
    TRY_STATUS(write_sealed_file(message_path(dir, num), box));
    return num;
}

// The text of serialize_sealed, built in one allocation: a message box is the largest thing a
// sync holds, and a growing string would briefly need it twice over.
std::string sealed_text(const Sealed& box) {
    auto needs_no_escape = [](const std::string& t) {
        return std::all_of(t.begin(), t.end(), [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; });
    };
    if (!needs_no_escape(box.iv) || !needs_no_escape(box.ct)) return serialize_sealed(box);
    std::string text;
    text.reserve(box.iv.size() + box.ct.size() + 17);
    text.append("{\"iv\":\"").append(box.iv).append("\",\"ct\":\"").append(box.ct).append("\"}");
    return text;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(last_os_error());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(last_os_error());
    const bool ok = ::fsync(fd) == 0;
    const std::string err = ok ? std::string() : last_os_error();
    ::close(fd);
    if (!ok) return fail(err);
    return {};
}

// Load, change, save under the folder's lock.
template <class Change>
Status change_index(const StoreKey& key, const fs::path& dir, Change&& change) {
    std::lock_guard guard(folder_lock(dir));
    Loaded loaded = load_unlocked(key, dir);
    change(loaded.index);
    return save_loaded(key, dir, loaded);
}

// Creates each missing folder with 0700; failures are left for the write to report.
void make_private_dirs(const fs::path& dir) {
    if (dir.empty()) return;
    fs::path acc;
    for (const auto& part : dir) {
        acc /= part;
        ::mkdir(acc.c_str(), 0700);
    }
}

// The number `mailbox` gets in `index`, named there if it is new.
std::uint64_t name_mailbox(Index& index, std::string_view mailbox) {
    const std::uint64_t box = mailbox_number(index, mailbox);
    if (!mailbox.empty() && box == index.mailboxes.size()) index.mailboxes.emplace_back(mailbox);
    return box;
}

// Where an arrival goes: nowhere (exactly that message is here or was deleted here), into the row
// of a copy of that UID and size that was lost or cut, or into a row of its own.
struct Placement {
    enum Kind { kHeld, kIntoRow, kNewRow } kind = kNewRow;
    std::uint64_t box = 0;
    std::size_t row = 0;
    bool changed = false;  // the index learnt something (a digest, a mailbox, a copy proven whole)
};

// The caller holds the folder's lock. Reads the files of the heads of the same UID and mailbox.
Placement place(const StoreKey& key, const fs::path& dir, Index& index, const Arrival& a) {
    Placement at;
    const std::size_t named = index.mailboxes.size();
    at.box = name_mailbox(index, a.mailbox);
    at.changed = index.mailboxes.size() != named;
    for (const DeletedCopy& d : index.deleted)
        if (d.box == at.box && d.uid == a.uid && !d.sha256.empty() && d.sha256 == a.sha256) {
            at.kind = Placement::kHeld;
            return at;
        }
    std::optional<std::size_t> row;
    for (std::size_t i = 0; i < index.heads.size(); ++i) {
        StoredHead& h = index.heads[i];
        if (h.box != at.box || h.uid != a.uid) continue;
        if (Result<std::string> copy = read_message_file(key, dir, h.num)) {
            if (h.sha256.empty()) {
                h.sha256 = message_digest(*copy);
                at.changed = true;
            }
            if (h.sha256 == a.sha256) {
                // Two byte-equal copies: whole, whatever sizes the server announced.
                at.changed = at.changed || h.cut || (!h.size && a.size);
                h.cut = false;
                if (!h.size) h.size = a.size;
                at.kind = Placement::kHeld;
                at.row = i;
                return at;
            }
            if (!h.cut) continue;  // another message under the same UID
        }
        if (!row && (!h.size || !a.size || *h.size == *a.size)) row = i;
    }
    if (row) {
        at.kind = Placement::kIntoRow;
        at.row = *row;
    }
    return at;
}

// Puts the arrival, written as message `num`, where `at` says. Returns the number of a cut copy
// it replaced, whose file can go once the index no longer names it.
std::optional<std::uint64_t> take_in(Index& index, const Placement& at, const Arrival& a, std::uint64_t num,
                                     std::string_view from, std::string_view subject, std::string_view date) {
    std::optional<std::uint64_t> superseded;
    if (at.kind == Placement::kIntoRow) {
        StoredHead& h = index.heads[at.row];
        if (h.cut) superseded = h.num;
        h.num = num;
        h.size = a.size;
        h.sha256 = a.sha256;
        h.cut = !a.whole;
    } else {
        index.heads.push_back(StoredHead{a.uid, num, std::string(from), std::string(subject), std::string(date), false,
                                         false, a.size, a.sha256, !a.whole, at.box});
    }
    return superseded;
}

void drop_superseded(const fs::path& dir, std::optional<std::uint64_t> num) {
    if (!num) return;
    std::error_code ec;
    fs::remove(message_path(dir, *num), ec);
}

}  // namespace

fs::path pop3_dir(const fs::path& store_dir, std::string_view account_id) {
    bool plain = !account_id.empty();
    for (unsigned char c : account_id) plain = plain && is_plain_id_char(c);
    if (plain) return store_dir / "pop3" / std::string(account_id);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "~";
    for (unsigned char c : account_id) {
        name += kHex[c >> 4];
        name += kHex[c & 15];
    }
    return store_dir / "pop3" / name;
}

std::string serialize_index(const Index& index) {
    std::string out = "{\"heads\":[";
    for (std::size_t i = 0; i < index.heads.size(); ++i) {
        if (i) out += ',';
        write_head(out, index.heads[i]);
    }
    out += "],\"next_num\":" + std::to_string(index.next_num);
    write_list(out, "deleted_copies", index.deleted, write_deleted);
    write_list(out, "mailboxes", index.mailboxes, [](std::string& o, std::string_view m) { write_text(o, m); });
    if (!index.recheck.empty()) {
        out += ",\"recheck\":";
        write_text(out, index.recheck);
    }
    out += '}';
    return out;
}

Result<Index> parse_index(std::string_view text) {
    json::Node tree = TRY(json::parse(text));
    return read_index(tree);
}

Index load_index(const StoreKey& key, const fs::path& dir) {
    std::lock_guard guard(folder_lock(dir));
    return load_unlocked(key, dir).index;
}

Status save_index(const StoreKey& key, const fs::path& dir, const Index& index) {
    Sealed box = TRY(seal(key, std::string_view(serialize_index(index))));
    return write_sealed_file(dir / kIndexFile, box);
}

std::vector<StoredHead> load_heads_newest_first(const StoreKey& key, const fs::path& dir) {
    std::vector<StoredHead> heads = load_index(key, dir).heads;
    return {std::make_move_iterator(heads.rbegin()), std::make_move_iterator(heads.rend())};
}

std::set<std::string> stored_uids(const StoreKey& key, const fs::path& dir) {
    std::set<std::string> out;
    for (auto& h : load_index(key, dir).heads) out.insert(std::move(h.uid));
    return out;
}

std::uint64_t mailbox_number(const Index& index, std::string_view mailbox) {
    if (mailbox.empty() || index.mailboxes.empty()) return 0;
    auto it = std::find(index.mailboxes.begin(), index.mailboxes.end(), mailbox);
    return static_cast<std::uint64_t>(it - index.mailboxes.begin());
}

std::string message_digest(std::string_view raw) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), md);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof md);
    for (unsigned char c : md) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

Status forget_deleted_not_listed(const StoreKey& key, const fs::path& dir, std::string_view mailbox,
                                 const std::set<std::string>& listed) {
    std::lock_guard guard(folder_lock(dir));
    Loaded loaded = load_unlocked(key, dir);
    const std::uint64_t box = mailbox_number(loaded.index, mailbox);
    const std::size_t erased = std::erase_if(
        loaded.index.deleted, [&](const DeletedCopy& d) { return d.box == box && !listed.contains(d.uid); });
    if (erased == 0) return {};
    return save_loaded(key, dir, loaded);
}

Status learn_sizes(const StoreKey& key, const fs::path& dir, std::string_view mailbox,
                   const std::vector<std::pair<std::string, std::uint64_t>>& sizes) {
    if (sizes.empty()) return {};
    const std::map<std::string, std::uint64_t> by_uid(sizes.begin(), sizes.end());
    return change_index(key, dir, [&](Index& index) {
        const std::uint64_t box = mailbox_number(index, mailbox);
        auto learn = [&](auto& copy) {
            if (copy.box != box || copy.size) return;
            if (auto it = by_uid.find(copy.uid); it != by_uid.end()) copy.size = it->second;
        };
        for (auto& h : index.heads) learn(h);
        for (auto& d : index.deleted) learn(d);
    });
}

Status store_downloaded_message(const StoreKey& key, const fs::path& dir, std::string_view uid, std::string_view raw,
                                std::string_view from, std::string_view subject, std::string_view date) {
    Sealed box = TRY(seal(key, raw));
    const Arrival arrival{std::string(uid), "", std::nullopt, message_digest(raw), true};
    Result<Kept> kept = keep_message(key, dir, arrival, box, from, subject, date);
    if (!kept) return fail(std::move(kept).error());
    return {};
}

Result<Kept> keep_message(const StoreKey& key, const fs::path& dir, const Arrival& arrival, const Sealed& box,
                          std::string_view from, std::string_view subject, std::string_view date) {
    std::lock_guard guard(folder_lock(dir));
    Loaded loaded = load_unlocked(key, dir);
    Index& index = loaded.index;
    const Placement at = place(key, dir, index, arrival);
    if (at.kind == Placement::kHeld) {
        if (at.changed) TRY_STATUS(save_loaded(key, dir, loaded));
        return Kept{false, true};
    }
    const std::uint64_t num = TRY(write_new_message_file(dir, index.next_num, box));
    index.next_num = num + 1;
    const std::optional<std::uint64_t> superseded = take_in(index, at, arrival, num, from, subject, date);
    TRY_STATUS(save_loaded(key, dir, loaded));
    drop_superseded(dir, superseded);
    return Kept{true, arrival.whole};
}

MessageBatch::MessageBatch(const StoreKey& key, fs::path dir) : key_(key), dir_(std::move(dir)) {
    FolderState& state = folder_state(dir_);
    std::lock_guard guard(state.lock);
    ++state.open_batches;  // its pending files are live: remove_debris leaves them
}

MessageBatch::~MessageBatch() {
    (void)wait_for_commit();
    discard(pending_);
    FolderState& state = folder_state(dir_);
    std::lock_guard guard(state.lock);
    --state.open_batches;
}

void MessageBatch::discard(std::vector<Pending>& pending) {
    for (auto& p : pending) ::unlink(p.temp.c_str());
    pending.clear();
}

Status MessageBatch::add(const Arrival& arrival, const Sealed& box, std::string_view from, std::string_view subject,
                         std::string_view date) {
    if (!dirs_made_) make_private_dirs(dir_);
    dirs_made_ = true;
    const std::string text = sealed_text(box);
    // The temp name can never be taken for a message file ("<num>.msg"), and the file gets its
    // number only when committed, under the folder's lock.
    std::string temp = (dir_ / (std::string(kPendingPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(last_os_error());
    Status written = ::fchmod(fd, 0600) == 0 ? write_all(fd, text) : fail(last_os_error());
    // Start the write-back now, so that the fsyncs of the commit find little left to do. The file
    // is opened again there: a large batch must not hold a descriptor per message.
    if (written) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0 && written) written = fail(last_os_error());
    if (!written) {
        ::unlink(temp.c_str());  // a half-written file must never be committed
        return written;
    }
    pending_.push_back(Pending{arrival,
                               StoredHead{arrival.uid, 0, std::string(from), std::string(subject), std::string(date),
                                          false, false, {}, {}, false, 0},
                               std::move(temp)});
    if (pending_.size() < kFlushEvery) return {};

    // Commit in the background while the caller fetches the next messages: it is disk work only
    // and holds no message in memory. One commit at a time keeps the heads in download order.
    TRY_STATUS(wait_for_commit());
    try {
        running_ = std::async(std::launch::async,
                              [this, batch = std::move(pending_)]() mutable { return commit(std::move(batch)); });
        pending_.clear();
    } catch (const std::system_error&) {
        return commit(std::exchange(pending_, {}));  // no thread to be had: commit here
    }
    return {};
}

Status MessageBatch::flush() {
    TRY_STATUS(wait_for_commit());
    return commit(std::exchange(pending_, {}));
}

Status MessageBatch::wait_for_commit() {
    if (!running_.valid()) return {};
    return running_.get();
}

Status MessageBatch::commit(std::vector<Pending> pending) const {
    if (pending.empty()) return {};
    for (auto& p : pending) {
        const int fd = ::open(p.temp.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        const std::string err = synced ? std::string() : last_os_error();
        if (fd >= 0) ::close(fd);
        if (!synced) {
            discard(pending);
            return fail(err);
        }
    }
    std::lock_guard guard(folder_lock(dir_));
    Loaded loaded = load_unlocked(key_, dir_);
    Index& index = loaded.index;
    Status renamed;
    std::uint64_t num = index.next_num;
    std::vector<std::uint64_t> superseded;
    // Only a UID the index holds needs a look at its copies; a large first sync holds none.
    std::set<std::string> known;
    for (const auto& h : index.heads) known.insert(h.uid);
    for (const auto& d : index.deleted) known.insert(d.uid);
    for (auto& p : pending) {
        // Another sync may have stored the same message meanwhile: keep its copy, drop ours.
        Placement at{Placement::kHeld};
        if (renamed && known.contains(p.arrival.uid)) {
            at = place(key_, dir_, index, p.arrival);
        } else if (renamed) {
            at = Placement{Placement::kNewRow, name_mailbox(index, p.arrival.mailbox)};
            known.insert(p.arrival.uid);
        }
        if (at.kind == Placement::kHeld) {
            ::unlink(p.temp.c_str());
            continue;
        }
        while (num < std::numeric_limits<std::uint64_t>::max() && path_taken(message_path(dir_, num))) ++num;
        if (num == std::numeric_limits<std::uint64_t>::max() ||
            ::rename(p.temp.c_str(), message_path(dir_, num).c_str()) != 0) {
            renamed = num == std::numeric_limits<std::uint64_t>::max() ? fail("Keine freie Nachrichtennummer")
                                                                        : fail(last_os_error());
            ::unlink(p.temp.c_str());
            continue;
        }
        if (auto old = take_in(index, at, p.arrival, num, p.head.from, p.head.subject, p.head.date))
            superseded.push_back(*old);
        index.next_num = ++num;
        ++stored_;
    }
    // The renames must be on disk before an index names their files.
    TRY_STATUS(sync_dir(dir_));
    TRY_STATUS(save_loaded(key_, dir_, loaded));
    for (std::uint64_t n : superseded) drop_superseded(dir_, n);
    return renamed;
}

DebrisRemoved remove_debris(const StoreKey& key, const fs::path& dir) {
    DebrisRemoved removed;
    FolderState& state = folder_state(dir);
    std::lock_guard guard(state.lock);
    // An index we cannot read is kept as it is, and so is everything beside it.
    Loaded loaded = load_unlocked(key, dir);
    if (loaded.unusable_file) return removed;
    std::error_code ec;
    std::vector<fs::path> temps, numbered;
    bool index_aside = false;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("index.json.unreadable")) index_aside = true;
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // ours are plain files
        const auto target = atomic_temp_target(name);
        if ((target && (*target == kIndexFile || message_number(*target))) ||
            (is_pending_name(name) && state.open_batches == 0))
            temps.push_back(it->path());
        else if (message_number(name))
            numbered.push_back(it->path());
    }
    if (ec) return removed;  // no folder yet, or one we cannot read: nothing to prove
    for (const auto& p : temps)
        if (::unlink(p.c_str()) == 0) ++removed.temp_files;

    // A message file no head names is the copy a killed commit or deletion left: only when
    // nothing of an earlier index lies beside it and the file opens under this key. Anything else
    // may still be someone's only copy.
    if (index_aside) return removed;
    std::set<std::uint64_t> named;
    for (const auto& h : loaded.index.heads) named.insert(h.num);
    for (const auto& p : numbered) {
        if (named.contains(*message_number(p.filename().string()))) continue;
        std::optional<Sealed> box = read_sealed_file(p);
        if (!box || !open_sealed(key, *box)) continue;
        if (::unlink(p.c_str()) == 0) ++removed.orphans;
    }
    if (removed.orphans || removed.temp_files) (void)sync_dir(dir);
    return removed;
}

Status set_local_seen(const StoreKey& key, const fs::path& dir, std::uint64_t num, bool seen) {
    return change_index(key, dir, [&](Index& index) {
        for (auto& h : index.heads)
            if (h.num == num) {
                h.seen = seen;
                break;
            }
    });
}

Status set_local_flagged(const StoreKey& key, const fs::path& dir, std::uint64_t num, bool flagged) {
    return change_index(key, dir, [&](Index& index) {
        for (auto& h : index.heads)
            if (h.num == num) {
                h.flagged = flagged;
                break;
            }
    });
}

Status delete_local_message(const StoreKey& key, const fs::path& dir, std::uint64_t num) {
    std::lock_guard guard(folder_lock(dir));
    Loaded loaded = load_unlocked(key, dir);
    // What the server may still list under that UID is deleted there only when it is exactly
    // this message: its digest is kept (taken from the file where an older index has none).
    for (const auto& h : loaded.index.heads) {
        if (h.num != num) continue;
        std::string sha = h.sha256;
        if (sha.empty())
            if (Result<std::string> copy = read_message_file(key, dir, num)) sha = message_digest(*copy);
        loaded.index.deleted.push_back(DeletedCopy{h.uid, h.size, std::move(sha), h.box});
    }
    loaded.index.heads = remove_head_by_num(std::move(loaded.index.heads), num);
    // The index goes first: should its write fail, the head still names an intact file.
    TRY_STATUS(save_loaded(key, dir, loaded));
    std::error_code ec;
    fs::remove(message_path(dir, num), ec);
    return {};
}

std::set<std::uint64_t> message_files(const fs::path& dir) {
    std::set<std::uint64_t> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (auto num = message_number(it->path().filename().string()); num && it->is_regular_file(ec)) out.insert(*num);
    return out;
}

std::set<std::uint64_t> readable_message_files(const StoreKey& key, const fs::path& dir, const Index& index) {
    if (index.recheck.empty()) return message_files(dir);
    std::set<std::uint64_t> out;
    for (const StoredHead& h : index.heads)
        if (read_message_file(key, dir, h.num)) out.insert(h.num);
    return out;
}

Status clear_recheck(const StoreKey& key, const fs::path& dir, std::string_view mark) {
    if (mark.empty()) return {};
    std::lock_guard guard(folder_lock(dir));
    Loaded loaded = load_unlocked(key, dir);
    if (loaded.unusable_file || loaded.index.recheck != mark) return {};
    loaded.index.recheck.clear();
    return save_index(key, dir, loaded.index);
}

Result<std::string> read_local_message(const StoreKey& key, const fs::path& dir, std::uint64_t num) {
    // No lock: a message file is complete (renamed into place) before any head names it.
    Result<std::string> raw = read_message_file(key, dir, num);
    if (raw) return raw;
    // A stored copy that no longer reads: the next sync opens every copy and fetches it again.
    // Only an index that opens under this key is marked; with another key the key is wrong.
    std::lock_guard guard(folder_lock(dir));
    Loaded loaded = load_unlocked(key, dir);
    const auto& heads = loaded.index.heads;
    if (!loaded.unusable_file &&
        std::any_of(heads.begin(), heads.end(), [&](const StoredHead& h) { return h.num == num; })) {
        loaded.index.recheck = new_id();
        (void)save_index(key, dir, loaded.index);
    }
    return raw;
}

namespace {

// Re-seals one file that opens under `old_key`; false when it does not.
Result<bool> reseal_file(const StoreKey& old_key, const StoreKey& new_key, const fs::path& path) {
    auto box = read_sealed_file(path);
    if (!box) return false;
    auto plain = open_sealed(old_key, *box);
    if (!plain) return false;
    auto resealed = seal(new_key, std::span<const std::uint8_t>(*plain));
    OPENSSL_cleanse(plain->data(), plain->size());
    if (!resealed) return fail(resealed.error());
    TRY_STATUS(write_file_atomic(path, sealed_text(*resealed)));
    return true;
}

bool opens_under(const StoreKey& key, const fs::path& path) {
    auto box = read_sealed_file(path);
    return box && open_sealed(key, *box);
}

// The index readable under `old_key` or, after an earlier re-seal, under `new_key`.
std::optional<Index> index_under(const StoreKey& old_key, const StoreKey& new_key, const fs::path& dir) {
    for (const StoreKey* key : {&old_key, &new_key}) {
        Loaded loaded = load_unlocked(*key, dir);
        if (!loaded.unusable_file && path_taken(dir / kIndexFile)) return std::move(loaded.index);
    }
    return std::nullopt;
}

}  // namespace

Status reseal_store(const StoreKey& old_key, const StoreKey& new_key, const fs::path& dir) {
    std::lock_guard guard(folder_lock(dir));
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool numbered = name.size() > 4 && name.ends_with(".msg") &&
                              std::all_of(name.begin(), name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
        if (numbered && it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec.value()));
    // The index goes first, marked: should this stop or fail half-way, the next sync opens every
    // copy and fetches again those still under the old key.
    std::optional<Index> index = index_under(old_key, new_key, dir);
    if (index) {
        index->recheck = new_id();
        TRY_STATUS(save_index(new_key, dir, *index));
    } else {
        (void)TRY(reseal_file(old_key, new_key, dir / kIndexFile));  // one we cannot read: its bytes as they are
    }
    bool all_read = true;
    for (const auto& path : files)
        if (!TRY(reseal_file(old_key, new_key, path))) all_read = all_read && opens_under(new_key, path);
    if (!index || !all_read) return {};
    index->recheck.clear();
    return save_index(new_key, dir, *index);
}

std::optional<Sealed> read_sealed_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    Result<Sealed> box = deserialize_sealed(std::string_view(text.view()));
    if (!box) return std::nullopt;
    return std::move(*box);
}

Status write_sealed_file(const fs::path& path, const Sealed& box) {
    make_private_dirs(path.parent_path());
    return write_file_atomic(path, sealed_text(box));
}

std::vector<StoredHead> remove_head_by_num(std::vector<StoredHead> heads, std::uint64_t num) {
    std::erase_if(heads, [num](const StoredHead& h) { return h.num == num; });
    return heads;
}

}  // namespace core::pop3
