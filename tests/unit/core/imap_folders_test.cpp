// Folder roles from attributes and names, and the role operations' session sequences.

#include <gtest/gtest.h>

#include "core/imap_folders.h"
#include "tests/unit/core/imap_script.h"

namespace {

using namespace core::imap;
using imap_testing::scripted_peer;
using imap_testing::Transcripts;
using imap_testing::wire;

// Every scripted session opens with this login as tag a1, so each later command's tag starts at
// a2.
const std::string kLogin = R"(a1 LOGIN "user@x" "pw")";

// An attribute naming a role decides, matched by containment as "\\SentMail" shows, and \\Archive
// wins over \\Trash; otherwise the name decides, and an unknown name such as plain "Entwürfe"
// gives an empty role.
TEST(FolderRole, AttributesFirstThenTheName) {
    struct Case {
        std::vector<std::string> attrs;
        std::string_view name;
        std::string_view want;
    };
    const Case cases[] = {
        {{"\\Sent"}, "Postausgang", "sent"},
        {{}, "Gesendete Objekte", "sent"},
        {{"\\HasNoChildren", "\\Trash"}, "Bin", "trash"},
        {{"\\Noselect", "\\Marked", "\\Junk"}, "X", "junk"},
        {{"\\SentMail"}, "X", "sent"},  // contained, not equal
        {{"\\Archive", "\\Trash"}, "X", "archive"},
        {{"\\HasChildren"}, "INBOX", "inbox"},
        {{}, "inbox", "inbox"},
        {{}, "INBOX/Drafts", "drafts"},
        {{}, "INBOX/Sent", "sent"},
        {{}, "Unsent", "sent"},
        {{}, "Entwürfe", ""},
        {{"\\Drafts"}, "Entwürfe", "drafts"},
        {{}, "Gelöscht", "trash"},
        {{}, "SPAM", "junk"},
        {{}, "Archive", "archive"},
        {{}, "Archiv/2024", "archive"},
        {{}, "Listen", ""},
        {{"\\Flagged"}, "Papierkorb", "trash"},  // an unrelated attribute leaves the name to decide
    };
    for (const Case& c : cases) EXPECT_EQ(folder_role(c.attrs, c.name), c.want) << c.name;
}

// One session of login, LIST "" * and logout yields a MailboxInfo per LIST reply in reply order:
// path, role, delimiter and shown name; the \\Noselect folder is kept and its NIL delimiter
// becomes "/".
TEST(ImapFolders, ListsEveryFolderInAnswerOrder) {
    // Each inner list is the server's side of one session: greeting, LOGIN reply, then replies to
    // the following commands in order.
    Transcripts t({{"* OK", "a1 OK in", R"(* LIST (\HasNoChildren) "/" INBOX)", R"(* LIST (\Noselect \HasChildren) NIL "Arch")",
                    R"(* LIST (\HasNoChildren \Sent) "/" "Gesendet")", R"(* LIST () "." "Archiv.2024")",
                    "a2 OK List completed.", "a3 OK"}});
    auto folders = imap_list_folders(scripted_peer(t));
    ASSERT_TRUE(folders) << folders.error();
    const std::vector<MailboxInfo> want = {{"INBOX", "inbox", "/", "INBOX"},
                                           {"Arch", "", "/", "Arch"},
                                           {"Gesendet", "sent", "/", "Gesendet"},
                                           {"Archiv.2024", "archive", ".", "Archiv.2024"}};
    EXPECT_EQ(*folders, want);
    EXPECT_EQ(t.sent[0], wire({kLogin, "a2 LIST \"\" *", "a3 LOGOUT"}));
    // The lookup returns the folder with the role, or an empty result when no listed folder has
    // it.
    EXPECT_EQ(find_folder_by_role(*folders, "archive")->name, "Archiv.2024");
    EXPECT_FALSE(find_folder_by_role(*folders, "junk"));
}

// Modified UTF-7 holds UTF-16 as base64 between "&" and "-", with "," for "/" and "&-" for "&";
// "&APY-" gives the 18 bits 0x00F6 plus two zero bits, ö. Any malformed run, stray 8-bit byte or
// control character makes the whole result nullopt.
TEST(ModifiedUtf7, DecodedOrNothing) {
    struct Case {
        std::string_view wire;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"INBOX", "INBOX"},
        {"Gel&APY-scht", "Gel\xC3\xB6scht"},
        {"Entw&APw-rfe", "Entw\xC3\xBC" "rfe"},
        {"&AMQ-rger &- Co", "\xC3\x84rger & Co"},
        {"&ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},           // three BMP characters
        {"&2D3eAA-", "\xF0\x9F\x98\x80"},                                     // a surrogate pair
        {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", "~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"", ""},
        {"Gel&APY", std::nullopt},        // run never closed
        {"Gel&AP-scht", std::nullopt},    // half a UTF-16 unit
        {"&APZ-", std::nullopt},          // padding bits not zero
        {"&2D0-", std::nullopt},          // a lone high surrogate
        {"&3gA-", std::nullopt},          // a lone low surrogate
        {"a&A/Y-b", std::nullopt},        // "/" is not modified base64
        {"Gel\xC3\xB6scht", std::nullopt},  // 8-bit: shown as listed
        {"tab\there", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_modified_utf7(c.wire), c.want) << c.wire;
}

// The path stays as listed for later commands while the shown name is decoded; an undecodable name
// like "Gel&APY" is shown as listed. "Gel&APY-scht" gets the trash role, as plain "Gelöscht" does
// in the role table.
TEST(ImapFolders, ShownNamesAreDecodedWhilePathsStayAsListed) {
    Transcripts t({{"* OK", "a1 OK in", R"(* LIST (\HasNoChildren) "/" "Gel&APY-scht")", R"(* LIST () "." "INBOX.Entw&APw-rfe.alt")",
                    R"(* LIST () "/" "Gel&APY")", R"(* LIST () "/" "&AMQ-rger")", "a2 OK", "a3 OK"}});
    auto folders = imap_list_folders(scripted_peer(t));
    ASSERT_TRUE(folders) << folders.error();
    const std::vector<MailboxInfo> want = {{"Gel&APY-scht", "trash", "/", "Gel\xC3\xB6scht"},
                                           {"INBOX.Entw&APw-rfe.alt", "", ".", "INBOX.Entw\xC3\xBC" "rfe.alt"},
                                           {"Gel&APY", "", "/", "Gel&APY"},
                                           {"&AMQ-rger", "", "/", "\xC3\x84rger"}};
    EXPECT_EQ(*folders, want);
}

// A prefix lacking a trailing delimiter gets the namespace's delimiter appended, so "INBOX" with
// "." gives "INBOX.Archiv"; an empty or absent prefix leaves the name at top level.
TEST(ImapFolders, RoleFoldersGoBelowThePersonalPrefix) {
    struct Case {
        NamespaceData ns;
        std::string want;
    };
    const Case cases[] = {
        {{std::nullopt, std::nullopt}, "Archiv"},
        {{"", "/"}, "Archiv"},
        {{"INBOX.", "."}, "INBOX.Archiv"},
        {{"INBOX", "."}, "INBOX.Archiv"},
        {{"INBOX/", std::nullopt}, "INBOX/Archiv"},
    };
    for (const Case& c : cases) EXPECT_EQ(under_namespace(c.ns, "Archiv"), c.want) << c.want;
}

// Wraps LIST replies into a first session: greeting and login, then OK for LIST (a2) and for
// LOGOUT (a3).
std::vector<std::string> listing(std::vector<std::string> lists) {
    std::vector<std::string> s = {"* OK", "a1 OK in"};
    s.insert(s.end(), lists.begin(), lists.end());
    s.push_back("a2 OK");
    s.push_back("a3 OK");
    return s;
}

// Three sessions: list, CREATE the target, then SELECT the source and UID MOVE; the target is the
// first listed folder of the role, "Alt" before "Archive", else a default name such as "Archiv" or
// "Papierkorb".
TEST(ImapMoveToRole, ListCreateMoveInThreeSessions) {
    struct Case {
        std::vector<std::string> lists;
        std::string_view role;
        std::string target;
    };
    const Case cases[] = {
        {{R"(* LIST () "/" INBOX)"}, "archive", "Archiv"},
        {{R"(* LIST (\Archive) "/" "Alt")", R"(* LIST (\Archive) "/" "Archive")"}, "archive", "Alt"},
        {{R"(* LIST (\Junk) "/" "Spamverdacht")"}, "junk", "Spamverdacht"},
        {{}, "trash", "Papierkorb"},
    };
    for (const Case& c : cases) {
        // The CREATE session answers ALREADYEXISTS, and the move still goes ahead, so a refused
        // CREATE does not stop it.
        Transcripts t({listing(c.lists),
                       {"* OK", "a1 OK in", "a2 NO [ALREADYEXISTS] Mailbox already exists", "a3 OK"},
                       {"* OK", "a1 OK in", "a2 OK selected", "a3 OK [COPYUID 1 5 1] Moved", "a4 OK"}});
        auto r = imap_move_to_role(scripted_peer(t), "INBOX", 5, c.role);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.target);
        // CREATE is sent even when the role folder was listed, as for "Alt" and "Spamverdacht".
        EXPECT_EQ(t.sent[1], wire({kLogin, "a2 CREATE \"" + c.target + "\"", "a3 LOGOUT"}));
        EXPECT_EQ(t.sent[2], wire({kLogin, "a2 SELECT \"INBOX\"", "a3 UID MOVE 5 \"" + c.target + "\"", "a4 LOGOUT"}));
    }
}

// Servers with their folders below INBOX refuse a top-level CREATE: the missing folder goes under
// the personal prefix NAMESPACE names; a listed one is used as listed.
TEST(ImapMoveToRole, AMissingFolderIsCreatedUnderTheNamespacePrefix) {
    // The login reply already announces NAMESPACE, so no CAPABILITY command precedes NAMESPACE
    // here.
    const std::string caps = "a1 OK [CAPABILITY IMAP4rev1 NAMESPACE MOVE] in";
    struct Case {
        std::vector<std::string> lists;
        std::string target;
    };
    const Case cases[] = {
        {{R"(* LIST (\HasChildren) "." INBOX)"}, "INBOX.Archiv"},
        {{R"(* LIST (\HasChildren) "." INBOX)", R"(* LIST () "." "INBOX.Archiv")"}, "INBOX.Archiv"},
        {{R"(* LIST () "." "INBOX.Alte &AMQ-rchive")"}, "INBOX.Archiv"},  // no "archiv" in it
        {{R"(* LIST () "." "INBOX.Archive")"}, "INBOX.Archive"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list = {"* OK", caps};
        list.insert(list.end(), c.lists.begin(), c.lists.end());
        // After the LIST lines: OK for LIST (a2), a NAMESPACE reply with personal prefix "INBOX."
        // and delimiter ".", its OK (a3) and the LOGOUT OK (a4).
        for (std::string_view l : {"a2 OK", R"(* NAMESPACE (("INBOX." ".")) NIL NIL)", "a3 OK", "a4 OK"}) list.emplace_back(l);
        Transcripts t({list, {"* OK", caps, "a2 OK", "a3 OK"}, {"* OK", caps, "a2 OK", "a3 OK", "a4 OK"}});
        auto r = imap_move_to_role(scripted_peer(t), "INBOX", 5, "archive");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.target);
        // NAMESPACE is asked right after LIST in the listing session, before logout.
        EXPECT_EQ(t.sent[0], wire({kLogin, "a2 LIST \"\" *", "a3 NAMESPACE", "a4 LOGOUT"}));
        EXPECT_EQ(t.sent[1], wire({kLogin, "a2 CREATE \"" + c.target + "\"", "a3 LOGOUT"}));
        EXPECT_EQ(t.sent[2], wire({kLogin, "a2 SELECT \"INBOX\"", "a3 UID MOVE 5 \"" + c.target + "\"", "a4 LOGOUT"}));
    }

    // Capabilities not announced at login are asked for; a refused NAMESPACE leaves the top level.
    Transcripts t({{"* OK", "a1 OK in", "a2 OK", "* CAPABILITY IMAP4rev1 NAMESPACE", "a3 OK", "a4 BAD no", "a5 OK"},
                   {"* OK", "a1 OK in", "a2 OK", "+ go", "a3 OK", "a4 OK"}});
    // The second session answers CREATE (a2), then "+" lets the client send the message literal,
    // and a3 and a4 acknowledge APPEND and LOGOUT.
    auto r = imap_append_to_role(scripted_peer(t), "sent", "x");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Sent");
    EXPECT_EQ(t.sent[0], wire({kLogin, "a2 LIST \"\" *", "a3 CAPABILITY", "a4 NAMESPACE", "a5 LOGOUT"}));
}

// sent, drafts, the capitalised "Junk" and the empty role are refused after listing; t.opened of 1
// shows no CREATE or MOVE session was opened.
TEST(ImapMoveToRole, OtherRolesFailAfterTheListAndChangeNothing) {
    for (std::string_view role : {"sent", "drafts", "Junk", ""}) {
        Transcripts t({listing({R"(* LIST (\Sent) "/" Sent)"})});
        auto r = imap_move_to_role(scripted_peer(t), "INBOX", 5, role);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Unbekannte Rolle: " + std::string(role));
        EXPECT_EQ(t.opened, 1u);
    }
}

// The CREATE session ends after login without a reply; that failure is ignored, and the MOVE
// refusal becomes the error, its text prefixed with "No Response: ".
TEST(ImapMoveToRole, ACreateThatDropsTheConnectionIsIgnoredAndTheMoveReports) {
    Transcripts t({listing({}), {"* OK", "a1 OK in"},
                   {"* OK", "a1 OK in", "a2 OK", "a3 NO [TRYCREATE] Mailbox doesn't exist: Junk"}});
    auto r = imap_move_to_role(scripted_peer(t), "INBOX", 5, "junk");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No Response: Mailbox doesn't exist: Junk");
}

// A draft is stored as a read \Draft, the copy of a sent mail as read; other roles get no flags.
TEST(ImapAppendToRole, ListThenCreateAndAppendWithTheRolesFlags) {
    // Appending takes any role, "whatever" falling back to "Sent"; CREATE and APPEND share one
    // session, so only two transcripts are needed.
    const std::string msg = "From: a@b\r\nSubject: d\r\n\r\nEntwurf\r\n";
    struct Case {
        std::vector<std::string> lists;
        std::string_view role;
        std::string target;
        std::string flags;
    };
    const Case cases[] = {
        {{}, "drafts", "Drafts", "(\\Seen \\Draft)"},
        {{R"(* LIST (\Drafts) "/" "Entwürfe")"}, "drafts", "Entwürfe", "(\\Seen \\Draft)"},
        {{R"(* LIST () "/" "Gesendete Elemente")"}, "sent", "Gesendete Elemente", "(\\Seen)"},
        {{}, "whatever", "Sent", "()"},
        {{}, "trash", "Papierkorb", "()"},
    };
    for (const Case& c : cases) {
        Transcripts t({listing(c.lists),
                       {"* OK", "a1 OK in", "a2 NO [ALREADYEXISTS] exists", "+ OK", "a3 OK [APPENDUID 1 4] Append completed.",
                        "a4 OK"}});
        auto r = imap_append_to_role(scripted_peer(t), c.role, msg);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.target);
        // The literal size counts the message bytes, here {34}; the message follows the server's
        // "+", then CRLF ends the command before LOGOUT.
        EXPECT_EQ(t.sent[1], wire({kLogin, "a2 CREATE \"" + c.target + "\"",
                                   "a3 APPEND \"" + c.target + "\" " + c.flags + " {" + std::to_string(msg.size()) + "}"}) +
                                 msg + "\r\n" + wire({"a4 LOGOUT"}));
    }
}

// A refused CREATE is passed over, but a refused APPEND ends the session without LOGOUT and
// reports a fixed message instead of the server's text.
TEST(ImapAppendToRole, RefusedAppendIsReportedWithoutLogout) {
    Transcripts t({listing({}), {"* OK", "a1 OK in", "a2 NO [CANNOT] nope", "a3 NO [TRYCREATE] Mailbox doesn't exist"}});
    auto r = imap_append_to_role(scripted_peer(t), "sent", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not append mail to mailbox");
    // The server's NO comes instead of "+", so the one-byte literal is never written and the
    // APPEND line is the last thing sent.
    EXPECT_TRUE(t.sent[1].ends_with("a3 APPEND \"Sent\" (\\Seen) {1}\r\n"));
}

}  // namespace
