#pragma once
// Records as the JSON values the page and the identity upload read: one writer per record, keys
// exactly as the page expects them, every key present (absent optionals as null). Objects sort
// their keys byte-wise by themselves (nlohmann's std::map), so the text order is the sorted one.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/accounts.h"
#include "core/calendar.h"
#include "core/imap.h"
#include "core/pop3.h"
#include "core/render.h"

namespace app::router {

using Json = nlohmann::json;

Json imap_test_to_json(const core::imap::ImapTestResult& r);
Json pop3_test_to_json(const core::pop3::Pop3TestResult& r);
Json message_summary_to_json(const core::imap::MessageSummary& m);
Json attachment_info_to_json(const core::render::AttachmentInfo& a);
// Takes the message: its texts move into the answer (an opened mail's are megabytes).
Json rendered_message_to_json(core::render::RenderedMessage m);
Json event_row_to_json(const core::cal::CalendarEventRow& e);
Json agenda_to_json(const core::cal::CalendarEventList& agenda);
Json host_port_to_json(const core::HostPort& hp);
Json auth_to_json(const core::Auth& a);
Json pgp_to_json(const core::Pgp& p);
// The full record, password and private key included: only for the sealed identity upload.
Json account_to_json(const core::Account& a);
Json calendar_to_json(const core::Calendar& c);
Json contact_to_json(const core::Contact& c);

Json list_to_json(const std::vector<std::string>& items);
Json list_to_json(const std::vector<core::render::AttachmentInfo>& items);
Json list_to_json(const std::vector<core::imap::MessageSummary>& items);
Json list_to_json(const std::vector<core::cal::CalendarEventRow>& items);
Json list_to_json(const std::vector<core::Account>& items);
Json list_to_json(const std::vector<core::Calendar>& items);
Json list_to_json(const std::vector<core::Contact>& items);

// {"accounts", "calendars", "contacts"} with the full records, for the identity keychain.
Json native_identity_to_json(const std::vector<core::Account>& accounts, const std::vector<core::Calendar>& calendars,
                             const std::vector<core::Contact>& contacts);

}  // namespace app::router
