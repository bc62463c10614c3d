// Contacts, calendar subscriptions, the agenda and event posting. Lists change and are saved under
// the vault lock; the feed check, the agenda's fetches and the posting run outside it, on copies.
#include <cstdint>
#include <limits>
#include <optional>

#include "core/calendar.h"
#include "core/calendar_post.h"
#include "src/lib/router/helpers.h"
#include "src/lib/router/json_forms.h"
#include "src/lib/router/list_helpers.h"
#include "src/lib/router/routes.h"

namespace app::router {

namespace {

constexpr int kAgendaDays = 45;
constexpr const char* kNeedNameAndUrl = "Name und gültige iCal-URL nötig";
constexpr const char* kNeedStart = "Startzeit fehlt";

Json ok_answer() {
    return Json{{"ok", true}};
}

// The change is already made in memory; a failed save is reported and the change stays.
ApiResult save_vault(Vault& vault, const AppState& app) {
    TRY(core::save_store_with_key(app.store_path, vault.key, vault.store));
    return ok_answer();
}

// DELETE of a list entry: an absent id is the empty text and removes only entries of that id.
template <class Remove>
ApiResult remove_and_save(AppState& app, const ApiRequest& req, Remove remove) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    remove(app.vault->store, body_string(req.body, "id"));
    return save_vault(*app.vault, app);
}

core::Result<std::vector<core::Calendar>> calendars_copy(AppState& app) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    return app.vault->store.calendars;
}

core::Contact* find_contact(std::vector<core::Contact>& contacts, std::string_view id) {
    for (core::Contact& c : contacts)
        if (c.id == id) return &c;
    return nullptr;
}

// A JSON integer that fits a signed 64-bit number; nlohmann keeps larger ones as unsigned.
std::optional<std::int64_t> body_i64(const Json& body, std::string_view key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

ApiResult contacts_list(AppState& app, const ApiRequest&) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    return Json{{"contacts", list_to_json(app.vault->store.contacts)}};
}

ApiResult contacts_save(AppState& app, const ApiRequest& req) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    std::string email = body_string(req.body, "email");
    if (is_blank(email)) return core::fail("E-Mail fehlt");
    std::string name = body_string(req.body, "name");
    const std::string id = body_string(req.body, "id");
    auto& contacts = app.vault->store.contacts;
    if (!id.empty()) {
        if (core::Contact* c = find_contact(contacts, id)) {
            c->name = std::move(name);
            c->email = std::move(email);
        }
    } else {
        contacts.push_back(core::Contact{core::new_id(), std::move(name), std::move(email)});
    }
    return save_vault(*app.vault, app);
}

ApiResult contacts_delete(AppState& app, const ApiRequest& req) {
    return remove_and_save(app, req, [](core::UnlockedStore& s, std::string_view id) {
        remove_contact_by_id(s.contacts, id);
    });
}

ApiResult calendars_list(AppState& app, const ApiRequest&) {
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    return Json{{"calendars", list_to_json(app.vault->store.calendars)}};
}

ApiResult calendars_add(AppState& app, const ApiRequest& req) {
    std::string name = body_string(req.body, "name");
    std::string url = body_string(req.body, "url");
    if (name.empty() || !(url.starts_with("http://") || url.starts_with("https://")))
        return core::fail(kNeedNameAndUrl);
    // The fetch runs before the lock is taken, so a locked vault answers only after it.
    const std::size_t events = TRY(core::cal::check_ical_feed(app.net, url));
    std::lock_guard lock(app.vault_mutex);
    if (!app.vault) return core::fail(kLocked);
    core::Calendar cal;
    cal.id = core::new_id();
    cal.name = std::move(name);
    cal.url = std::move(url);
    cal.color = std::string(core::cal::kDefaultColor);
    app.vault->store.calendars.push_back(cal);
    TRY(save_vault(*app.vault, app));
    return Json{{"calendar", calendar_to_json(cal)}, {"events", events}};
}

ApiResult calendars_delete(AppState& app, const ApiRequest& req) {
    return remove_and_save(app, req, [](core::UnlockedStore& s, std::string_view id) {
        remove_calendar_by_id(s.calendars, id);
    });
}

ApiResult agenda(AppState& app, const ApiRequest&) {
    const auto calendars = TRY(calendars_copy(app));
    return agenda_to_json(core::cal::calendar_agenda(app.net, calendars, kAgendaDays));
}

ApiResult calendar_event(AppState& app, const ApiRequest& req) {
    const auto calendars = TRY(calendars_copy(app));
    const std::string title = body_string(req.body, "title");
    const auto start = body_i64(req.body, "startMs");
    if (!start) return core::fail(kNeedStart);
    // A start so late that the default hour would pass the last instant is no usable start.
    const auto end = core::cal::event_end_ms(*start, body_i64(req.body, "endMs"));
    if (!end) return core::fail(kNeedStart);
    const std::string note = body_string(req.body, "note");
    const std::string name = TRY(core::cal::add_calendar_event(app.net, calendars, title, *start, *end, note,
                                                               core::cal::kDefaultEventZone));
    return Json{{"calendar", name}, {"ok", true}};
}

}  // namespace app::router
