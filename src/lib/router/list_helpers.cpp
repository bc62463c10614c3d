/*
 * Reads recipient lists and attachments out of request bodies, and builds the row arrays of the
 * local POP3 list, the search and the folder list. It also lower-cases and trims text, removes
 * contacts or calendars by id, and rewrites file names. Parsers return a Result: the first
 * unreadable item fails the whole list, while absent or wrongly shaped containers give an empty
 * list. Text work goes through ICU, either on code points or on UnicodeString.
 */
#include "src/lib/router/list_helpers.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "core/address.h"
#include "core/base64.h"

namespace app::router {
namespace {

// Walks `text` code point by code point; an invalid sequence is one U+FFFD of one byte.
template <class F>
void for_each_code_point(std::string_view text, F f) {
    // ICU's U8 macros index with int32_t, so the pointer and length are recast for them.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < len) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // f gets the code point together with its byte range [start, i) in text, so a caller can
        // copy the original bytes unchanged.
        f(c, start, i);
    }
}

std::string to_utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string trim_unicode(std::string_view text) { return std::string(core::smtp::trim_unicode(text)); }

bool is_blank(std::string_view text) { return core::smtp::trim_unicode(text).empty(); }

std::string unicode_lower(std::string_view text) {
    // Lowering uses the root locale, so no language-specific tailoring applies.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    return to_utf8(u);
}

// The whole text stays one entry and is not split here. For example, " a@x, b@y " becomes ["a@x,
// b@y"].
std::vector<std::string> address_list_from_text(std::string_view text) {
    std::string entry = trim_unicode(text);
    if (entry.empty()) return {};
    return {std::move(entry)};
}

core::Result<std::vector<std::string>> address_list_from_array(const Json& items, std::string_view key) {
    std::vector<std::string> out;
    // A value that is not an array gives an empty list, not an error.
    if (!items.is_array()) return out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        // A number or an object would vanish while the send says ok: the whole list is refused.
        if (!items[k].is_string())
            return core::fail(std::string(kUnreadableRecipients) + std::string(key) + ", Eintrag " +
                              std::to_string(k + 1) + " ist kein Text");
        // Blank items are dropped silently, but they still count toward k. For example, [" a@x ",
        // "", 5] fails naming Eintrag 3.
        std::string entry = trim_unicode(items[k].get_ref<const std::string&>());
        if (!entry.empty()) out.push_back(std::move(entry));
    }
    return out;
}

core::Result<std::vector<std::string>> parse_address_list(const Json& body, std::string_view key) {
    // Checks run in a fixed order. A body that is not an object, a missing key and null all give
    // an empty list. A string is one list and an array is many. A number, boolean or object is
    // refused.
    if (!body.is_object()) return std::vector<std::string>{};
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::vector<std::string>{};
    if (it->is_string()) return address_list_from_text(it->get_ref<const std::string&>());
    if (it->is_array()) return address_list_from_array(*it, key);
    return core::fail(not_text_field(key));
}

std::string not_text_field(std::string_view key) {
    return std::string(kUnreadableRecipients) + std::string(key) + " ist kein Text";
}

core::Result<std::optional<core::smtp::OutgoingAttachment>> attachment_from_json(const Json& item,
                                                                                std::size_t place) {
    // A non-object element yields nullopt, which attachments_from_json skips without error.
    if (!item.is_object()) return std::nullopt;
    // A file whose content or name does not come through would go out missing while the send
    // says ok: refused instead, naming it, or its place when it has no name to show.
    const std::string unreadable_here = "Anhang nicht lesbar: Anhang " + std::to_string(place);
    // An empty or blank name is no name either: it would go out as filename="" and open nameless.
    auto name = item.find("name");
    if (name == item.end() || !name->is_string() || is_blank(name->get_ref<const std::string&>()))
        return core::fail(unreadable_here);
    // The name goes into the message untrimmed, exactly as sent.
    const std::string unreadable = "Anhang nicht lesbar: " + name->get<std::string>();
    auto b64 = item.find("base64");
    if (b64 == item.end() || !b64->is_string()) return core::fail(unreadable);
    auto type = item.find("contentType");
    // A missing or non-string contentType falls back to application/octet-stream. Any string is
    // accepted as given.
    std::string content_type = type != item.end() && type->is_string() ? type->get<std::string>()
                                                                        : std::string("application/octet-stream");
    std::string_view text = b64->get_ref<const std::string&>();
    // Only text after the last comma is decoded. For example, "data:image/png;base64,iVBOR"
    // becomes "iVBOR". Plain Base64 has no comma and passes unchanged.
    std::size_t comma = text.rfind(',');
    if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    auto data = core::base64_decode(text);
    if (!data) return core::fail(unreadable);
    return core::smtp::OutgoingAttachment{name->get<std::string>(), std::move(content_type), std::move(*data)};
}

core::Result<std::vector<core::smtp::OutgoingAttachment>> attachments_from_json(const Json& items) {
    std::vector<core::smtp::OutgoingAttachment> out;
    if (!items.is_array()) return out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        // TRY returns the first failure at once. Skipped elements still advance the place, so [5,
        // {}] fails as "Anhang 2".
        if (auto a = TRY(attachment_from_json(items[k], k + 1))) out.push_back(std::move(*a));
    }
    return out;
}

core::Result<std::vector<core::smtp::OutgoingAttachment>> parse_attachments(const Json& body) {
    if (!body.is_object()) return {};
    auto it = body.find("attachments");
    if (it == body.end() || !it->is_array()) return {};
    return attachments_from_json(*it);
}

bool head_matches_query(const core::pop3::StoredHead& head, std::string_view lowered_query) {
    // Both fields are lower-cased per head on each call, then searched bytewise for the
    // already-lowered query. A hit in from skips the subject.
    if (unicode_lower(head.from).find(lowered_query) != std::string::npos) return true;
    return unicode_lower(head.subject).find(lowered_query) != std::string::npos;
}

Json local_search_json(const std::vector<core::pop3::StoredHead>& heads, std::string_view lowered_query) {
    Json rows = Json::array();
    for (const auto& h : heads) {
        if (!head_matches_query(h, lowered_query)) continue;
        // Search rows carry no "answered" key, and "fromEmail" is always empty because stored
        // heads have no separate address.
        rows.push_back(Json{{"uid", h.num},
                            {"from", h.from},
                            {"fromEmail", ""},
                            {"subject", h.subject},
                            {"date", h.date},
                            {"seen", h.seen},
                            {"flagged", h.flagged}});
    }
    return rows;
}

Json local_list_json(std::vector<core::pop3::StoredHead> heads) {
    Json rows = Json::array();
    rows.get_ref<Json::array_t&>().reserve(heads.size());
    // Members emplaced one by one: a POP3 inbox lists every stored message, and the brace form
    // builds a temporary array per member first; in key order, each goes to the end without a
    // look-up. The texts move: each would be a copy to make and one more block to free.
    for (auto& h : heads) {
        // Keys are emplaced in byte-sorted order ("from" sorts before "fromEmail" as its prefix),
        // so each end() hint is right. A key added out of order would still land correctly, only
        // without the hint's benefit.
        Json row(Json::value_t::object);
        auto& o = row.get_ref<Json::object_t&>();
        o.emplace_hint(o.end(), "answered", false);
        o.emplace_hint(o.end(), "date", std::move(h.date));
        o.emplace_hint(o.end(), "flagged", h.flagged);
        o.emplace_hint(o.end(), "from", std::move(h.from));
        o.emplace_hint(o.end(), "fromEmail", "");
        o.emplace_hint(o.end(), "seen", h.seen);
        o.emplace_hint(o.end(), "subject", std::move(h.subject));
        o.emplace_hint(o.end(), "uid", h.num);
        rows.get_ref<Json::array_t&>().push_back(std::move(row));
    }
    return rows;
}

Json mailbox_list_json(const std::vector<core::imap::MailboxInfo>& folders) {
    // Roles are matched exactly against these lower-case names. An unknown or empty role leaves
    // specialUse null.
    static constexpr std::pair<std::string_view, std::string_view> kSpecialUse[] = {
        {"inbox", "\\Inbox"}, {"sent", "\\Sent"}, {"drafts", "\\Drafts"},
        {"trash", "\\Trash"}, {"junk", "\\Junk"}, {"archive", "\\Archive"},
    };
    Json rows = Json::array();
    for (const auto& f : folders) {
        Json special = nullptr;
        for (const auto& [role, use] : kSpecialUse) {
            if (f.role == role) special = std::string(use);
        }
        // The page shows `name` and sends `path` back: the server's own name, never the decoded one.
        const std::string& shown = f.display_name.empty() ? f.name : f.display_name;
        rows.push_back(Json{{"path", f.name}, {"name", shown}, {"specialUse", std::move(special)}});
    }
    return rows;
}

Json account_summaries_json(const std::vector<core::Account>& accounts) {
    Json rows = Json::array();
    for (const auto& a : accounts) rows.push_back(core::account_summary_json(a));
    return rows;
}

void remove_contact_by_id(std::vector<core::Contact>& contacts, std::string_view id) {
    // Every contact with the id is removed, duplicates included. An unknown id changes nothing.
    std::erase_if(contacts, [&](const core::Contact& c) { return c.id == id; });
}

void remove_calendar_by_id(std::vector<core::Calendar>& calendars, std::string_view id) {
    std::erase_if(calendars, [&](const core::Calendar& c) { return c.id == id; });
}

std::string sanitize_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for_each_code_point(name, [&](UChar32 c, int32_t start, int32_t end) {
        // c >= 0 rejects the negative value U8_NEXT gives for an ill-formed sequence. U+FFFD is
        // rejected too. A kept code point copies its original bytes, so "a/ü.txt" becomes
        // "a_ü.txt": a multi-byte rejected character still becomes a single '_'.
        bool keep = c >= 0 && c != 0xFFFD &&
                    (c == '-' || c == '.' || c == '_' || c == ' ' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                     u_charType(c) == U_DECIMAL_DIGIT_NUMBER || u_charType(c) == U_LETTER_NUMBER ||
                     u_charType(c) == U_OTHER_NUMBER);
        if (keep)
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        else
            out.push_back('_');
    });
    return out;
}

Json value_or_fallback(core::Result<Json> written, Json fallback) {
    // The written value is moved out of the Result, and the fallback is dropped.
    if (written) return std::move(*written);
    return fallback;
}

}  // namespace app::router
