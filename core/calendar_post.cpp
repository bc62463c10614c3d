/*
 * Posts a new event to the first subscription whose lower-cased feed URL contains "/ical/" and
 * ends in ".ics". The request goes to that URL with ".ics" cut off and "/event" added, carrying a
 * compact JSON body. The answer counts as success only when the status is 200 and the body is a
 * JSON object whose "ok" is boolean true; otherwise the service's "error" string or a status text
 * is returned.
 */
#include "core/calendar_post.h"

#include "core/ascii.h"
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json/value.h"
#include "core/net/http.h"

namespace core::cal {
namespace {

bool is_writable(const Calendar& c) {
    // Lower-casing lets ".ICS" match too; the four-byte cut in add_calendar_event depends on this
    // suffix test having passed.
    const std::string url = ascii_lower(c.url);
    return url.find("/ical/") != std::string::npos && url.ends_with(".ics");
}

}  // namespace

const Calendar* writable_calendar(const std::vector<Calendar>& calendars) {
    for (const Calendar& c : calendars)
        if (is_writable(c)) return &c;
    return nullptr;
}

std::string event_body(std::string_view title, std::int64_t startMs, std::int64_t endMs, std::string_view note,
                       std::string_view tz) {
    const nlohmann::json body = {
        {"endMs", endMs},
        {"note", note},
        {"startMs", startMs},
        {"title", title},
        {"tz", tz.empty() ? kDefaultEventZone : tz},
    };
    // Invalid UTF-8 in title or note is replaced rather than thrown; the default object keeps keys
    // sorted.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::int64_t> event_end_ms(std::int64_t startMs, std::optional<std::int64_t> endMs) {
    // An end equal to the start is not later, so it also falls back to start plus one hour.
    if (endMs && *endMs > startMs) return endMs;
    // Example: a start of INT64_MAX minus 1000 exceeds INT64_MAX minus 3'600'000, so nothing is
    // returned.
    if (startMs > std::numeric_limits<std::int64_t>::max() - kDefaultEventDurationMs) return std::nullopt;
    return startMs + kDefaultEventDurationMs;
}

Result<std::string> add_calendar_event(const Net& net, const std::vector<Calendar>& calendars, std::string_view title,
                                       std::int64_t startMs, std::int64_t endMs, std::string_view note,
                                       std::string_view tz) {
    const Calendar* target = writable_calendar(calendars);
    if (!target)
        return fail("Kein schreibbarer Kalender abonniert. Abonniere zuerst deinen Familienkalender-Link (📅 Kalender).");

    net::HttpRequest request;
    request.method = "POST";
    // The URL ends in ".ics" (ASCII), so cutting four bytes cuts exactly those four characters.
    request.url = target->url.substr(0, target->url.size() - 4) + "/event";
    request.content_type = "application/json";
    request.body = event_body(title, startMs, endMs, note, tz);
    request.schemes = net::HttpSchemes::web;
    request.fail_on_error_status = true;
    request.drop_oversized_body = true;  // an unreadable answer counts as an empty one
    net::HttpResponse answer = TRY(net::http_exchange(net, request));

    nlohmann::json parsed;  // null: no JSON answer
    // A body that is not UTF-8 leaves `parsed` null and ends at the status text.
    if (net::is_utf8(answer.body))
        if (auto v = json::parse_value(answer.body)) parsed = std::move(*v);
    if (answer.status == 200 && parsed.is_object()) {
        auto ok = parsed.find("ok");
        if (ok != parsed.end() && ok->is_boolean() && ok->get<bool>()) return target->name;
    }
    if (parsed.is_object()) {
        auto error = parsed.find("error");
        if (error != parsed.end() && error->is_string()) return fail(error->get<std::string>());
    }
    // Also reached on 200, e.g. {"ok":false} without "error" gives "Kalender-Fehler 200".
    return fail("Kalender-Fehler " + std::to_string(answer.status));
}

}  // namespace core::cal
