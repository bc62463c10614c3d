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
    std::string name;       // as listed (modified UTF-7 not decoded), hierarchy included
    std::string role;       // "inbox", "sent", "drafts", "trash", "junk", "archive" or ""
    std::string delimiter;  // as listed; "/" for NIL
    bool operator==(const MailboxInfo&) const = default;
};

// The role of one listed folder: the first attribute that names a role decides, else the name.
std::string folder_role(const std::vector<std::string>& attributes, std::string_view name);

// The first folder whose role equals `role` exactly.
std::optional<MailboxInfo> find_folder_by_role(const std::vector<MailboxInfo>& folders, std::string_view role);

// LIST "" * in answer order, \Noselect folders included.
Result<std::vector<MailboxInfo>> imap_list_folders(const ImapPeer& peer);
// Roles "junk", "trash", "archive" only ("Unbekannte Rolle: <role>" otherwise, after the list was
// read). Three sessions: list, CREATE of the target (outcome ignored), move. Returns the target.
Result<std::string> imap_move_to_role(const ImapPeer& peer, std::string_view folder, std::uint32_t uid,
                                      std::string_view role);
// Two sessions: list, then CREATE (outcome ignored) and APPEND with no flags. Unknown roles store
// into "Sent". Returns the folder the message went to.
Result<std::string> imap_append_to_role(const ImapPeer& peer, std::string_view role, std::string_view message);

Result<std::vector<MailboxInfo>> imap_list_folders(const Net& net, const Account& account);
Result<std::string> imap_move_to_role(const Net& net, const Account& account, std::string_view folder,
                                      std::uint32_t uid, std::string_view role);
Result<std::string> imap_append_to_role(const Net& net, const Account& account, std::string_view role,
                                        std::string_view message);

}  // namespace core::imap
