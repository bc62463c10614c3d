#pragma once
// The router's list-shaped work: recipient and attachment lists of a request body, the POP3 local
// search, rows of list answers, removal by id, the saved file name, and the account test's
// fallback answer. Plain functions: no state, no files, no locks; only an unreadable attachment
// is an error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/accounts.h"
#include "core/imap_folders.h"
#include "core/mime_builder.h"
#include "core/pop3_store.h"
#include "core/result.h"

namespace app::router {

using Json = nlohmann::json;

// Unicode White_Space removed at both ends only (core::smtp::trim_unicode as a text of its own).
std::string trim_unicode(std::string_view text);
bool is_blank(std::string_view text);
// Full Unicode lower-case mapping (final sigma included), nothing else folded or normalised.
std::string unicode_lower(std::string_view text);

// A text as one address list, trimmed; nothing for blanks. The mail engine reads the list
// (commas inside quotes and brackets belong to their entry).
std::vector<std::string> address_list_from_text(std::string_view text);
inline constexpr std::string_view kUnreadableRecipients = "Empfänger nicht lesbar: ";
// The text items of the JSON array of body member `key`, trimmed, blanks dropped; each is an
// address list of its own. An item of another type refuses the list: kUnreadableRecipients, the
// key, its place (from 1) and "ist kein Text".
core::Result<std::vector<std::string>> address_list_from_array(const Json& items, std::string_view key);
// One body member: a text or an array of texts; missing or null is empty; any other type refuses
// with not_text_field(key).
core::Result<std::vector<std::string>> parse_address_list(const Json& body, std::string_view key);
// kUnreadableRecipients, the key and " ist kein Text".
std::string not_text_field(std::string_view key);

// One element of an attachments array, the `place`-th (from 1): nothing for an element that is
// no object; "Anhang nicht lesbar: Anhang " + `place` for an object without a text `name`;
// "Anhang nicht lesbar: " + the name (the place again when the name is empty) when its `base64`
// (the part after the last ",", so a data URL works too) is missing, no text or no canonical
// Base64.
core::Result<std::optional<core::smtp::OutgoingAttachment>> attachment_from_json(const Json& item,
                                                                                std::size_t place);
// The elements in order; the first unreadable one fails the whole list with its text.
core::Result<std::vector<core::smtp::OutgoingAttachment>> attachments_from_json(const Json& items);
// The body's "attachments" array; anything else is empty.
core::Result<std::vector<core::smtp::OutgoingAttachment>> parse_attachments(const Json& body);

// `lowered_query` is already lower-cased by the caller and not blank.
bool head_matches_query(const core::pop3::StoredHead& head, std::string_view lowered_query);
Json local_search_json(const std::vector<core::pop3::StoredHead>& heads, std::string_view lowered_query);
Json local_list_json(std::vector<core::pop3::StoredHead> heads);
Json mailbox_list_json(const std::vector<core::imap::MailboxInfo>& folders);
Json account_summaries_json(const std::vector<core::Account>& accounts);

void remove_contact_by_id(std::vector<core::Contact>& contacts, std::string_view id);
void remove_calendar_by_id(std::vector<core::Calendar>& calendars, std::string_view id);

// One character in, one character out: letters, numbers, '-', '.', '_' and space stay, the rest
// becomes '_'. The caller replaces a blank result by "anhang".
std::string sanitize_file_name(std::string_view name);

// The written test answer, or the fallback when writing it failed.
Json value_or_fallback(core::Result<Json> written, Json fallback);

}  // namespace app::router
