#pragma once
// The folders of an IMAP account with their special-use roles (RFC 6154 attributes, else German
// and English words in the name), and the two operations that work on a role's folder, creating
// it first when it may be missing. Every server exchange runs in a session of its own, one after
// another; nothing is cached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.h"
#include "core/imap_session.h"
#include "core/net/context.h"
#include "core/result.h"

namespace core::imap {

struct MailboxInfo {
    // The server's name exactly as listed (modified UTF-7 not decoded), hierarchy included: the
    // only name ever sent back in a command (SELECT, MOVE, APPEND, ...), and the page's `path`.
    std::string name;
    std::string role;       // "inbox", "sent", "drafts", "trash", "junk", "archive" or ""
    std::string delimiter;  // as listed; "/" for NIL
    // The name to show: `name` decoded from modified UTF-7 ("Gel&APY-scht" -> "Gelöscht"), or
    // `name` unchanged when it is not valid modified UTF-7. The name roles are read from it.
    std::string display_name;
    // The role came from the server's special-use attribute, not from the name.
    bool role_from_attribute = false;
    bool operator==(const MailboxInfo&) const = default;
};

// RFC 3501 5.1.3: "&" opens a run of modified base64 (UTF-16BE, "," for "/") that "-" closes,
// "&-" stands for "&". Nothing when `wire` is not valid modified UTF-7 (8-bit bytes, an open or
// malformed run, a broken surrogate pair).
std::optional<std::string> decode_modified_utf7(std::string_view wire);

// The role a special-use attribute gives (the first attribute that names one), or "".
std::string attribute_role(const std::vector<std::string>& attributes);
// The role of a folder's name (the decoded one, so that "Gel&APY-scht" is the trash): only its
// whole last segment counts, without regard to case, so "Presentations" and "Archiv/2024" have
// none. "INBOX" is the inbox only as the whole name.
std::string name_role(std::string_view name, std::string_view delimiter = "/");
// The attribute's role, else the name's.
std::string folder_role(const std::vector<std::string>& attributes, std::string_view name,
                        std::string_view delimiter = "/");

// Where a role folder that has to be created goes: below the personal namespace's prefix (its
// delimiter added when the prefix lacks it), or the top level when the server announced no
// namespace or an empty prefix.
std::string under_namespace(const NamespaceData& ns, std::string_view name);

// The folder of a role: the first one whose special-use attribute gives it; failing that, of the
// folders whose name gives it, the one nearest the top level (the first listed among equals), so
// that the answer does not depend on the server's listing order.
std::optional<MailboxInfo> find_folder_by_role(const std::vector<MailboxInfo>& folders, std::string_view role);

// The role stays only on the folder find_folder_by_role gives for it; the look-alikes (another
// folder with the attribute, a name match further down) become the plain folders they are.
void keep_one_folder_per_role(std::vector<MailboxInfo>& folders);

// LIST "" * in answer order, \Noselect folders included; one folder per role, as above.
Result<std::vector<MailboxInfo>> imap_list_folders(const ImapPeer& peer);
// Roles "junk", "trash", "archive" only ("Unbekannte Rolle: <role>" otherwise, after the list was
// read). Three sessions: list (and NAMESPACE when the server has it), CREATE of the target
// (outcome ignored), move. A role folder missing from the list is made under the personal
// namespace's prefix, since servers with their folders below INBOX refuse a top-level CREATE.
// Returns the target.
Result<std::string> imap_move_to_role(const ImapPeer& peer, std::string_view folder, std::uint32_t uid,
                                      std::string_view role);
// Two sessions: list (and NAMESPACE), then CREATE (outcome ignored) and APPEND, with \Seen
// \Draft for "drafts", \Seen for "sent" and no flags otherwise.
// Unknown roles store into "Sent"; a missing folder goes under the personal prefix as above.
// Returns the folder the message went to.
Result<std::string> imap_append_to_role(const ImapPeer& peer, std::string_view role, std::string_view message);

Result<std::vector<MailboxInfo>> imap_list_folders(const Net& net, const Account& account);
Result<std::string> imap_move_to_role(const Net& net, const Account& account, std::string_view folder,
                                      std::uint32_t uid, std::string_view role);
Result<std::string> imap_append_to_role(const Net& net, const Account& account, std::string_view role,
                                        std::string_view message);

}  // namespace core::imap
