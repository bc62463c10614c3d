#include "core/imap_folders.h"

#include "core/ascii.h"
#include "core/imap.h"

namespace core::imap {

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

struct RoleFallback {
    std::string_view role;
    std::string_view when_moving;  // "" = moving there is not allowed
    std::string_view when_appending;
};

constexpr RoleFallback kFallbacks[] = {
    {"junk", "Junk", "Junk"},
    {"trash", "Papierkorb", "Papierkorb"},
    {"archive", "Archiv", "Archiv"},
    {"sent", "", "Sent"},
    {"drafts", "", "Drafts"},
};

const RoleFallback* fallback_for(std::string_view role) {
    for (const auto& f : kFallbacks)
        if (f.role == role) return &f;
    return nullptr;
}

std::string target_folder(const std::vector<MailboxInfo>& folders, std::string_view role, std::string_view fallback) {
    if (auto found = find_folder_by_role(folders, role)) return found->name;
    return std::string(fallback);
}

// CREATE in a session of its own; whatever it answers (the folder exists, a refused name, a lost
// connection) is left to the command that follows to report.
void create_quietly(ImapSession& s, std::string_view name) {
    if (auto q = quote(name)) (void)s.command("CREATE " + *q);
}

}  // namespace

std::string folder_role(const std::vector<std::string>& attributes, std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kAttr[] = {
        {"\\sent", "sent"}, {"\\drafts", "drafts"}, {"\\trash", "trash"}, {"\\junk", "junk"}, {"\\archive", "archive"},
    };
    for (const auto& a : attributes) {
        std::string lower = ascii_lower(a);
        if (lower == "\\noinferiors" || lower == "\\noselect" || lower == "\\marked" || lower == "\\unmarked") continue;
        for (const auto& [needle, role] : kAttr)
            if (contains(lower, needle)) return std::string(role);
    }
    std::string n = ascii_lower(name);
    if (n == "inbox") return "inbox";
    if (contains(n, "sent") || contains(n, "gesendet")) return "sent";
    if (contains(n, "draft") || contains(n, "entwurf")) return "drafts";
    if (contains(n, "trash") || contains(n, "papierkorb") || contains(n, "gelöscht")) return "trash";
    if (contains(n, "junk") || contains(n, "spam")) return "junk";
    if (contains(n, "archiv")) return "archive";
    return "";
}

std::optional<MailboxInfo> find_folder_by_role(const std::vector<MailboxInfo>& folders, std::string_view role) {
    for (const auto& f : folders)
        if (f.role == role) return f;
    return std::nullopt;
}

Result<std::vector<MailboxInfo>> imap_list_folders(const ImapPeer& peer) {
    return with_session(peer, std::nullopt, [&](ImapSession& s) -> Result<std::vector<MailboxInfo>> {
        std::vector<MailboxInfo> out;
        TRY(s.command("LIST \"\" *", [&](Response& r) {
            auto* l = std::get_if<ListData>(&r);
            if (!l) return;
            out.push_back(MailboxInfo{l->name, folder_role(l->attributes, l->name), l->delimiter.value_or("/")});
        }));
        return out;
    });
}

Result<std::string> imap_move_to_role(const ImapPeer& peer, std::string_view folder, std::uint32_t uid,
                                      std::string_view role) {
    std::vector<MailboxInfo> folders = TRY(imap_list_folders(peer));
    const RoleFallback* fb = fallback_for(role);
    if (!fb || fb->when_moving.empty()) return fail("Unbekannte Rolle: " + std::string(role));
    std::string target = target_folder(folders, role, fb->when_moving);
    // Created even when listed: the list may be stale by now, and an existing folder costs a NO.
    {
        ImapSession s = TRY(imap_connect(peer));
        create_quietly(s, target);
        s.logout();
    }
    TRY_STATUS(imap_move(peer, folder, uid, target));
    return target;
}

Result<std::string> imap_append_to_role(const ImapPeer& peer, std::string_view role, std::string_view message) {
    const RoleFallback* fb = fallback_for(role);
    std::string_view fallback = fb ? fb->when_appending : std::string_view("Sent");
    std::vector<MailboxInfo> folders = TRY(imap_list_folders(peer));
    std::string target = target_folder(folders, role, fallback);
    ImapSession s = TRY(imap_connect(peer));
    create_quietly(s, target);
    TRY(s.append("APPEND " + TRY(quote(target)) + " ()", message));
    s.logout();
    return target;
}

Result<std::vector<MailboxInfo>> imap_list_folders(const Net& net, const Account& account) {
    return imap_list_folders(imap_peer(net, account));
}
Result<std::string> imap_move_to_role(const Net& net, const Account& account, std::string_view folder,
                                      std::uint32_t uid, std::string_view role) {
    return imap_move_to_role(imap_peer(net, account), folder, uid, role);
}
Result<std::string> imap_append_to_role(const Net& net, const Account& account, std::string_view role,
                                        std::string_view message) {
    return imap_append_to_role(imap_peer(net, account), role, message);
}

}  // namespace core::imap
