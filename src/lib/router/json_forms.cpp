/*
 * Converts the core mail, calendar and configuration records into nlohmann JSON values. Each
 * record type has one writer, and each list_to_json overload runs that writer over a vector
 * through array_of, so nested lists such as capabilities, keywords, attachments and events reuse
 * the same writers. Configuration records are handed to core's own converters.
 * native_identity_to_json joins three of those lists into one object. The functions keep no state
 * and only read their inputs, except rendered_message_to_json, which moves the texts out of its
 * own copy.
 */
#include "src/lib/router/json_forms.h"

namespace app::router {
namespace {

// Calls the writer once per item, in order, and pushes each result. Space for items.size()
// elements is reserved first so the pushes do not reallocate. An empty vector yields [] and never
// null.
template <class T, class Writer>
Json array_of(const std::vector<T>& items, Writer write) {
    Json arr = Json::array();
    arr.get_ref<Json::array_t&>().reserve(items.size());
    for (const T& item : items) arr.push_back(write(item));
    return arr;
}

}  // namespace

Json imap_test_to_json(const core::imap::ImapTestResult& r) {
    // An empty capability list is written as [], so the key is always an array.
    return Json{{"ok", r.ok}, {"capabilities", list_to_json(r.capabilities)}};
}

Json pop3_test_to_json(const core::pop3::Pop3TestResult& r) { return Json{{"ok", r.ok}, {"count", r.count}}; }

Json message_summary_to_json(const core::imap::MessageSummary& m) {
    Json j = Json::object();
    j["uid"] = m.uid;
    j["from"] = m.from;
    j["from_email"] = m.from_email;
    j["subject"] = m.subject;
    j["date"] = m.date;
    j["seen"] = m.seen;
    j["answered"] = m.answered;
    j["flagged"] = m.flagged;
    j["keywords"] = list_to_json(m.keywords);
    return j;
}

Json attachment_info_to_json(const core::render::AttachmentInfo& a) {
    return Json{{"name", a.name}, {"content_type", a.content_type}, {"size", a.size}, {"isImage", a.isImage}};
}

// The message is taken by value so that its strings can be moved into the JSON rather than copied.
// The scalars uid and encrypted are plain copies.
Json rendered_message_to_json(core::render::RenderedMessage m) {
    Json j = Json::object();
    j["uid"] = m.uid;
    j["from"] = std::move(m.from);
    j["to"] = std::move(m.to);
    j["recipients"] = std::move(m.recipients);
    j["subject"] = std::move(m.subject);
    j["messageId"] = std::move(m.message_id);
    j["references"] = std::move(m.references);
    j["date"] = std::move(m.date);
    j["body"] = std::move(m.body);
    j["html"] = std::move(m.html);
    j["encrypted"] = m.encrypted;
    j["attachments"] = list_to_json(m.attachments);
    return j;
}

Json event_row_to_json(const core::cal::CalendarEventRow& e) {
    Json j = Json::object();
    j["calendar"] = e.calendar;
    j["color"] = e.color;
    j["title"] = e.title;
    j["location"] = e.location;
    j["allDay"] = e.allDay;
    j["start"] = e.start;
    // An absent end is written as an explicit null, so "end" is present on every row.
    j["end"] = e.end ? Json(*e.end) : Json(nullptr);
    return j;
}

Json agenda_to_json(const core::cal::CalendarEventList& agenda) {
    return Json{{"events", list_to_json(agenda.events)}, {"errors", list_to_json(agenda.errors)}};
}

Json host_port_to_json(const core::HostPort& hp) { return core::host_port_to_value(hp); }
Json auth_to_json(const core::Auth& a) { return core::to_json_value(a); }
Json pgp_to_json(const core::Pgp& p) { return core::to_json_value(p); }
Json account_to_json(const core::Account& a) { return core::to_json_value(a); }
Json calendar_to_json(const core::Calendar& c) { return core::to_json_value(c); }
Json contact_to_json(const core::Contact& c) { return core::to_json_value(c); }

Json list_to_json(const std::vector<std::string>& items) {
    return array_of(items, [](const std::string& s) { return Json(s); });
}
Json list_to_json(const std::vector<core::render::AttachmentInfo>& items) {
    return array_of(items, attachment_info_to_json);
}
Json list_to_json(const std::vector<core::imap::MessageSummary>& items) {
    return array_of(items, message_summary_to_json);
}
Json list_to_json(const std::vector<core::cal::CalendarEventRow>& items) { return array_of(items, event_row_to_json); }
Json list_to_json(const std::vector<core::Account>& items) { return array_of(items, account_to_json); }
Json list_to_json(const std::vector<core::Calendar>& items) { return array_of(items, calendar_to_json); }
Json list_to_json(const std::vector<core::Contact>& items) { return array_of(items, contact_to_json); }

Json native_identity_to_json(const std::vector<core::Account>& accounts, const std::vector<core::Calendar>& calendars,
                             const std::vector<core::Contact>& contacts) {
    // Each list goes through its element's full writer, so account records keep every field
    // core::to_json_value emits.
    return Json{{"accounts", list_to_json(accounts)},
                {"calendars", list_to_json(calendars)},
                {"contacts", list_to_json(contacts)}};
}

}  // namespace app::router
