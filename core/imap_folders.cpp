/*
 * Lists the account's IMAP folders, gives each folder a role, and moves or appends messages to the
 * folder that holds a role. Folder names come from LIST in modified UTF-7 and are decoded for
 * display. A folder's role comes from its special-use attribute, or else from the last part of its
 * name matched against known words. find_folder_by_role picks one folder per role, and
 * keep_one_folder_per_role clears the role on every other folder. A move or an append first lists
 * the folders and the namespace, then picks the role's folder or a fallback name, CREATEs it, and
 * only then moves or appends.
 */
#include "core/imap_folders.h"

#include <cstdint>
#include <unicode/unistr.h>
#include <algorithm>
#include <set>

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

// A role missing from this table is refused by imap_move_to_role, and imap_append_to_role falls
// back to "Sent" for it.
constexpr RoleFallback kFallbacks[] = {
    {"junk", "Junk", "Junk"},
    {"trash", "Papierkorb", "Papierkorb"},
    {"archive", "Archiv", "Archiv"},
    {"sent", "", "Sent"},
    {"drafts", "", "Drafts"},
};

// A linear search; gives nullptr for any role that is not in kFallbacks.
const RoleFallback* fallback_for(std::string_view role) {
    for (const auto& f : kFallbacks)
        if (f.role == role) return &f;
    return nullptr;
}

// A folder found by role keeps its wire name. Otherwise the fallback goes under the personal
// namespace: with prefix "INBOX" and delimiter ".", "Junk" becomes "INBOX.Junk".
std::string target_folder(const std::vector<MailboxInfo>& folders, const NamespaceData& ns, std::string_view role,
                          std::string_view fallback) {
    if (auto found = find_folder_by_role(folders, role)) return found->name;
    return under_namespace(ns, fallback);
}

// name stays in wire form for commands, and shown falls back to it when it does not decode. A NIL
// delimiter becomes "/". The name-based role is matched against the decoded name, and only when no
// attribute gave a role.
MailboxInfo mailbox_info(const ListData& l) {
    std::string shown = decode_modified_utf7(l.name).value_or(l.name);
    const std::string delimiter = l.delimiter.value_or("/");
    std::string role = attribute_role(l.attributes);
    const bool from_attribute = !role.empty();
    if (!from_attribute) role = name_role(shown, delimiter);
    return MailboxInfo{l.name, std::move(role), delimiter, std::move(shown), from_attribute};
}

struct FoldersAndNamespace {
    std::vector<MailboxInfo> folders;
    NamespaceData ns;  // no prefix when the server has no NAMESPACE
};

// The folder list for a role operation, and in the same session the personal namespace when the
// server announces NAMESPACE. A NAMESPACE that fails leaves the top level, as without it.
Result<FoldersAndNamespace> list_for_role(const ImapPeer& peer) {
    return with_session(peer, std::nullopt, [&](ImapSession& s) -> Result<FoldersAndNamespace> {
        FoldersAndNamespace out;
        TRY(s.command("LIST \"\" *", [&](Response& r) {
            if (auto* l = std::get_if<ListData>(&r)) out.folders.push_back(mailbox_info(*l));
        }));
        // CAPABILITY is sent only when the session has no capabilities recorded yet, so
        // has_capability has something to check.
        if (s.capabilities().empty()) TRY(s.command("CAPABILITY"));
        if (s.has_capability("NAMESPACE")) {
            NamespaceData got;
            auto answered = s.command("NAMESPACE", [&](Response& r) {
                if (auto* n = std::get_if<NamespaceData>(&r)) got = std::move(*n);
            });
            // got is taken only when the command succeeded, so an answer cut short by a failure
            // never becomes the namespace.
            if (answered) out.ns = std::move(got);
        }
        return out;
    });
}

// CREATE in a session of its own; whatever it answers (the folder exists, a refused name, a lost
// connection) is left to the command that follows to report.
void create_quietly(ImapSession& s, std::string_view name) {
    // When the name cannot be quoted, no CREATE is sent; the later quote(target) in the move or
    // append then fails and reports it.
    if (auto q = quote(name)) (void)s.command("CREATE " + *q);
}

// The modified base64 of IMAP folder names uses ',' where standard base64 has '/' and has no '='
// padding, so any other character gives -1 and the run is refused.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// Takes code points up to 0x10FFFF. decode_run never passes a lone surrogate, because it refuses
// them before calling here.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// One run between "&" and "-": base64 of UTF-16BE, whole units only, padding bits zero.
bool decode_run(std::string_view run, std::string& out) {
    // bits holds the nbits leftover bits, always fewer than 16 after each unit is taken. For "AOQ"
    // (values 0, 14, 16) the bits reach 912 at 18 bits, unit = 912 >> 2 = 0xE4 ("ä"), and 0 is
    // left in 2 bits.
    std::uint32_t bits = 0;
    int nbits = 0;
    std::uint32_t high = 0;  // a high surrogate waiting for its low half
    for (char c : run) {
        int v = base64_value(c);
        if (v < 0) return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        nbits += 6;
        if (nbits < 16) continue;
        nbits -= 16;
        std::uint32_t unit = (bits >> nbits) & 0xFFFF;
        bits &= (1u << nbits) - 1;
        if (high) {
            if (unit < 0xDC00 || unit > 0xDFFF) return false;
            // A surrogate pair joins like this: high 0xD83D and low 0xDE00 give 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            high = 0;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            high = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        } else {
            append_utf8(out, unit);
        }
    }
    // The run is refused when a high surrogate is still waiting, when a whole base64 character is
    // left over (6 or more bits), when the padding bits are not zero, or when the run is empty.
    return !high && nbits < 6 && bits == 0 && !run.empty();
}

}  // namespace

std::optional<std::string> decode_modified_utf7(std::string_view wire) {
    std::string out;
    out.reserve(wire.size());
    std::size_t i = 0;
    while (i < wire.size()) {
        char c = wire[i];
        // Any byte outside printable ASCII means the name is not modified UTF-7; mailbox_info then
        // shows the raw name.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
        if (c != '&') {
            out.push_back(c);
            ++i;
            continue;
        }
        // "&-" stands for a literal "&". An "&" with no closing "-" makes the whole name
        // undecodable.
        std::size_t end = wire.find('-', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == i + 1) {
            out.push_back('&');
        } else if (!decode_run(wire.substr(i + 1, end - i - 1), out)) {
            return std::nullopt;
        }
        i = end + 1;
    }
    return out;
}

// With no prefix, or an empty one, the name is returned unchanged. The delimiter is added only
// when the prefix does not already end with it, so "INBOX." and "INBOX" with "." both give
// "INBOX.Sent".
std::string under_namespace(const NamespaceData& ns, std::string_view name) {
    if (!ns.prefix || ns.prefix->empty()) return std::string(name);
    std::string out = *ns.prefix;
    if (ns.delimiter && !ns.delimiter->empty() && !out.ends_with(*ns.delimiter)) out += *ns.delimiter;
    return out + std::string(name);
}

// Matching is lower case and by substring. The first attribute, in server order, that holds a
// special-use name decides the role; an empty result means no attribute role.
std::string attribute_role(const std::vector<std::string>& attributes) {
    static constexpr std::pair<std::string_view, std::string_view> kAttr[] = {
        {"\\sent", "sent"}, {"\\drafts", "drafts"}, {"\\trash", "trash"}, {"\\junk", "junk"}, {"\\archive", "archive"},
    };
    for (const auto& a : attributes) {
        std::string lower = ascii_lower(a);
        if (lower == "\\noinferiors" || lower == "\\noselect" || lower == "\\marked" || lower == "\\unmarked") continue;
        for (const auto& [needle, role] : kAttr)
            if (contains(lower, needle)) return std::string(role);
    }
    return "";
}

// "inbox" is matched against the whole name. Other roles use only the part after the last
// delimiter, case-folded with ICU: "INBOX.Gelöschte Objekte" with "." gives "gelöschte objekte",
// which is trash.
std::string name_role(std::string_view name, std::string_view delimiter) {
    if (ascii_lower(name) == "inbox") return "inbox";
    std::string_view last = name;
    if (!delimiter.empty())
        if (const std::size_t at = name.rfind(delimiter); at != std::string_view::npos)
            last = name.substr(at + delimiter.size());
    std::string folded;
    icu::UnicodeString::fromUTF8(icu::StringPiece(last.data(), static_cast<std::int32_t>(last.size())))
        .foldCase()
        .toUTF8String(folded);
    // The words with the forms mail programs give these folders (plurals, "… Objekte").
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"sent", "sent"},           {"sent items", "sent"},        {"sent messages", "sent"},
        {"sent mail", "sent"},      {"gesendet", "sent"},          {"gesendete", "sent"},
        {"gesendete objekte", "sent"}, {"gesendete elemente", "sent"}, {"gesendete nachrichten", "sent"},
        {"draft", "drafts"},        {"drafts", "drafts"},          {"entwurf", "drafts"},
        {"entwürfe", "drafts"},     {"trash", "trash"},            {"papierkorb", "trash"},
        {"gelöscht", "trash"},      {"gelöschte", "trash"},        {"gelöschte objekte", "trash"},
        {"gelöschte elemente", "trash"}, {"gelöschte nachrichten", "trash"}, {"junk", "junk"},
        {"junk e-mail", "junk"},    {"junk-e-mail", "junk"},       {"spam", "junk"},
        {"archiv", "archive"},      {"archive", "archive"},
    };
    for (const auto& [word, role] : kNames)
        if (folded == word) return std::string(role);
    return "";
}

// Reaches the same role as mailbox_info, without recording whether an attribute gave it.
std::string folder_role(const std::vector<std::string>& attributes, std::string_view name, std::string_view delimiter) {
    std::string role = attribute_role(attributes);
    return role.empty() ? name_role(name, delimiter) : role;
}

// The first folder whose role came from an attribute wins at once. Otherwise the folder with the
// fewest delimiters in its wire name wins, and on a tie the earlier one: "Trash" (depth 0) beats
// "INBOX/Trash" (depth 1).
std::optional<MailboxInfo> find_folder_by_role(const std::vector<MailboxInfo>& folders, std::string_view role) {
    const MailboxInfo* best = nullptr;
    std::size_t best_depth = 0;
    for (const auto& f : folders) {
        if (f.role != role) continue;
        if (f.role_from_attribute) return f;
        std::size_t depth = 0;
        if (!f.delimiter.empty())
            for (std::size_t at = f.name.find(f.delimiter); at != std::string::npos;
                 at = f.name.find(f.delimiter, at + f.delimiter.size()))
                ++depth;
        if (!best || depth < best_depth) best = &f, best_depth = depth;
    }
    if (!best) return std::nullopt;
    return *best;
}

void keep_one_folder_per_role(std::vector<MailboxInfo>& folders) {
    std::set<std::string> roles;
    for (const auto& f : folders)
        if (!f.role.empty()) roles.insert(f.role);
    for (const std::string& role : roles) {
        // find_folder_by_role always finds a folder here, because the role was collected from this
        // same list.
        const std::string chosen = find_folder_by_role(folders, role)->name;
        for (auto& f : folders) {
            // Folders are compared by wire name, so two entries with the chosen name both keep the
            // role.
            if (f.role != role || f.name == chosen) continue;
            f.role.clear();
            f.role_from_attribute = false;
        }
    }
}

Result<std::vector<MailboxInfo>> imap_list_folders(const ImapPeer& peer) {
    return with_session(peer, std::nullopt, [&](ImapSession& s) -> Result<std::vector<MailboxInfo>> {
        std::vector<MailboxInfo> out;
        TRY(s.command("LIST \"\" *", [&](Response& r) {
            auto* l = std::get_if<ListData>(&r);
            if (!l) return;
            out.push_back(mailbox_info(*l));
        }));
        // Gives the caller at most one folder per role, the same one that move and append would
        // pick.
        keep_one_folder_per_role(out);
        return out;
    });
}

Result<std::string> imap_move_to_role(const ImapPeer& peer, std::string_view folder, std::uint32_t uid,
                                      std::string_view role) {
    // The listing happens before the role is checked, so an unknown role still costs one session.
    FoldersAndNamespace listed = TRY(list_for_role(peer));
    const RoleFallback* fb = fallback_for(role);
    if (!fb || fb->when_moving.empty()) return fail("Unbekannte Rolle: " + std::string(role));
    std::string target = target_folder(listed.folders, listed.ns, role, fb->when_moving);
    // Created even when listed: the list may be stale by now, and an existing folder costs a NO.
    {
        // The CREATE runs in a session of its own. imap_move then opens another session on the
        // source folder, because it has to select that folder.
        ImapSession s = TRY(imap_connect(peer));
        create_quietly(s, target);
        s.logout();
    }
    TRY_STATUS(imap_move(peer, folder, uid, target));
    return target;
}

Result<std::string> imap_append_to_role(const ImapPeer& peer, std::string_view role, std::string_view message) {
    const RoleFallback* fb = fallback_for(role);
    // For a role outside kFallbacks, no listed folder can carry it, so the message goes to "Sent"
    // under the namespace.
    std::string_view fallback = fb ? fb->when_appending : std::string_view("Sent");
    FoldersAndNamespace listed = TRY(list_for_role(peer));
    std::string target = target_folder(listed.folders, listed.ns, role, fallback);
    ImapSession s = TRY(imap_connect(peer));
    create_quietly(s, target);
    // A draft is marked as one (and read: it is our own text); so is our copy of a sent mail.
    const std::string_view flags = role == "drafts" ? "(\\Seen \\Draft)" : role == "sent" ? "(\\Seen)" : "()";
    TRY(s.append("APPEND " + TRY(quote(target)) + " " + std::string(flags), message));
    s.logout();
    return target;
}

// These account overloads only build the peer from the account and hand over to the peer versions.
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
