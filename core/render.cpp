#include "core/render.h"

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/ascii.h"
#include "core/base64.h"
#include "core/gmime_ptr.h"
#include "core/header_words.h"
#include "core/mail_headers.h"
#include "core/mime_builder.h"
#include "core/pgp.h"
#include "core/render_attachments.h"
#include "core/render_html.h"

namespace core::render {
namespace {

Result<GPtr<GMimeMessage>> parse_message(std::string_view raw) {
    // The message reads `raw` in place: both live until the rendering is done.
    GPtr<GMimeMessage> message = parse_received_message_in_place(raw);
    if (!message) return fail(std::string(kUnreadable));
    return message;
}

std::string shown_mailbox(const HeaderMailbox& m) {
    if (!m.name.empty()) return m.name + " <" + m.addr + ">";
    return m.addr;
}

void append_addresses(std::string& out, const std::vector<HeaderMailbox>& boxes) {
    for (const HeaderMailbox& m : boxes) {
        if (m.addr.empty()) continue;
        if (!out.empty()) out += ", ";
        out += m.addr;
    }
}

// The first mailbox of `field` as shown ("Name <>" for a lone name without address).
std::string first_address(const std::vector<HeaderMailbox>& boxes) {
    return boxes.empty() ? std::string() : shown_mailbox(boxes.front());
}

// What follows the header block of the raw message: the text a message shows when the parser
// found no body in it (a missing or wrong boundary, no empty line after the headers).
std::string text_after_headers(std::string_view raw) {
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t nl = raw.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? raw.size() : nl + 1;
        std::string_view line = raw.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) return utf8_lossy(raw.substr(end));
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        const std::size_t colon = line.find(':');
        bool field = colon != std::string_view::npos && colon > 0;
        for (std::size_t k = 0; field && k < colon; ++k) {
            const unsigned char c = static_cast<unsigned char>(line[k]);
            field = c > 32 && c < 127;
        }
        if (!continuation && !field) return utf8_lossy(raw.substr(pos));
        pos = end;
    }
    return "";
}

// The parser found no part with content: a multipart without parts, or a single part (the empty
// line after the headers missing). A multipart whose parts are all empty does not count.
bool parts_lost(GMimeMessage* message) {
    GMimeObject* root = g_mime_message_get_mime_part(message);
    if (!root) return true;
    return !GMIME_IS_MULTIPART(root) || g_mime_multipart_get_count(GMIME_MULTIPART(root)) == 0;
}

std::string two_digits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// RFC 3339 in the header's own local time: "Z" for offset zero, else ±hh:mm.
std::string rfc3339_date(GDateTime* date) {
    if (!date) return "";
    std::string year = std::to_string(g_date_time_get_year(date));
    while (year.size() < 4) year.insert(0, "0");
    std::string out = year + "-" + two_digits(g_date_time_get_month(date)) + "-" +
                      two_digits(g_date_time_get_day_of_month(date)) + "T" + two_digits(g_date_time_get_hour(date)) +
                      ":" + two_digits(g_date_time_get_minute(date)) + ":" + two_digits(g_date_time_get_second(date));
    const long long offset_min = g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE;
    if (offset_min == 0) return out + "Z";
    const long long a = std::llabs(offset_min);
    return out + (offset_min < 0 ? "-" : "+") + two_digits(static_cast<int>(a / 60)) + ":" +
           two_digits(static_cast<int>(a % 60));
}

// Whether the part may stand in a data URI: an image with a subtype token.
bool is_showable_image(GMimeObject* part) {
    if (!GMIME_IS_PART(part)) return false;
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    const char* type = ct ? g_mime_content_type_get_media_type(ct) : nullptr;
    const char* sub = ct ? g_mime_content_type_get_media_subtype(ct) : nullptr;
    return type && sub && ascii_iequals(type, "image") && is_subtype_token(ascii_lower(sub));
}

// By lower-case Content-ID, the image a cid URL names: the first part with that Content-ID, when
// it is an image that may stand in a data URI (nullopt when it is not).
std::unordered_map<std::string, std::optional<std::size_t>> images_by_content_id(const MessageLayout& layout) {
    std::unordered_map<std::string, std::optional<std::size_t>> out;
    for (std::size_t k = 0; k < layout.attachments.size(); ++k) {
        GMimeObject* part = layout.attachments[k];
        if (!GMIME_IS_PART(part)) continue;
        const char* id = g_mime_object_get_content_id(part);
        if (!id) continue;
        auto [named, fresh] = out.try_emplace(ascii_lower(id));
        if (fresh && is_showable_image(part)) named->second = k;
    }
    return out;
}

constexpr std::string_view kDataUriStart = "data:image/";

// The message's own image parts by Content-ID, as data URIs of their parser type. Each part is
// decoded and encoded at most once per opening, and a lookup is one map access, found or not.
// Everything written stays within the message's size plus kImageRepeatAllowance, which leaves
// room for the repeats newsletters make; a mention that would pass the bound costs a comparison.
InlineImages inline_images(const MessageLayout& layout) {
    struct Seen {
        std::size_t budget = 0;
        std::optional<std::unordered_map<std::string, std::optional<std::size_t>>> part_of;  // made at first use
        std::unordered_map<std::size_t, std::string> uri_of;  // by attachment index
    };
    auto seen = std::make_shared<Seen>();
    seen->budget = layout.raw.size() + kImageRepeatAllowance;
    return [&layout, seen](std::string_view cid) -> std::optional<std::string> {
        if (seen->budget < kDataUriStart.size()) return std::nullopt;
        if (!seen->part_of) seen->part_of = images_by_content_id(layout);
        // RFC 2392: a cid URL is the Content-ID without its brackets, with %hh escapes.
        const auto named = seen->part_of->find(ascii_lower(percent_decoded(cid)));
        if (named == seen->part_of->end() || !named->second) return std::nullopt;
        const std::size_t k = *named->second;
        auto [uri, first] = seen->uri_of.try_emplace(k);
        if (first) {
            GMimeContentType* ct = g_mime_object_get_content_type(layout.attachments[k]);
            uri->second = std::string(kDataUriStart) + ascii_lower(g_mime_content_type_get_media_subtype(ct)) +
                          ";base64," + base64_encode(decoded_content(layout, k));
        }
        if (uri->second.size() > seen->budget) return std::nullopt;
        seen->budget -= uri->second.size();
        return uri->second;
    };
}

// A header's text as it stands: unfolded, trimmed, never decoded.
std::string header_text(GMimeMessage* m, const char* name) { return utf8_lossy(unfolded_header(m, name)); }

// `owned`, when given, holds the bytes `raw` views and may become the body.
Result<RenderedMessage> render(const Account& account, std::uint32_t uid, std::string_view raw, std::string* owned) {
    GPtr<GMimeMessage> message = TRY(parse_message(raw));
    RenderedMessage r;
    const std::vector<HeaderMailbox> to = header_mailboxes(message.get(), "To");
    r.from = first_address(header_mailboxes(message.get(), "From"));
    r.to = first_address(to);
    append_addresses(r.recipients, to);
    append_addresses(r.recipients, header_mailboxes(message.get(), "Cc"));
    r.subject = decoded_header(message.get(), "Subject");
    r.message_id = header_text(message.get(), "Message-ID");
    r.references = smtp::parent_thread(header_text(message.get(), "References"),
                                       header_text(message.get(), "In-Reply-To"));
    r.date = rfc3339_date(g_mime_message_get_date(message.get()));

    const MessageLayout layout = layout_of(message.get(), raw);
    std::string html_source;      // an HTML body from the message, before cleaning
    bool html_of_text = false;    // the HTML body is the text body's own markup (never parsed)
    if (layout.html) html_source = text_of_part(layout.html);
    bool in_raw = false;          // the text body is body_in_raw, where it stands in `owned`
    std::string_view body_in_raw;
    if (layout.text) {
        if (std::optional<std::string_view> t = owned ? text_in_place(layout.text) : std::nullopt) {
            body_in_raw = *t;
            in_raw = true;
        }
        if (!in_raw) r.body = text_of_part(layout.text);
        html_of_text = !layout.html;
    }
    const auto body = [&]() -> std::string_view { return in_raw ? body_in_raw : std::string_view(r.body); };
    std::optional<HtmlDocument> document;  // parsed once for the text and the cleaned form
    if (!layout.text && layout.html) {
        document.emplace(html_source);
        // Past the parser's budget the plain tag stripping below still gives a readable text.
        r.body = document->text().value_or(std::string());
    }
    if (body().empty() && !html_of_text) {
        in_raw = false;
        r.body = strip_tags_text(html_source);
    }
    // A message whose text the parser did not place in any part still shows that text.
    if (body().empty() && !layout.html && layout.attachments.empty() && parts_lost(message.get())) {
        in_raw = false;
        r.body = text_after_headers(raw);
        html_of_text = !r.body.empty();
    }

    bool decrypted = false;
    if (account.pgp && pgp::contains_pgp_message(body())) {
        // A message that cannot be decrypted is shown as received; the reason is not reported.
        if (auto plain = pgp::decrypt_message(body(), account.pgp->privateKeyArmored)) {
            in_raw = false;
            r.body = utf8_lossy(*plain);
            decrypted = true;
        }
    }
    if (!decrypted && html_of_text) {
        r.html = text_to_sanitized_html(body());
    } else if (!decrypted && !html_source.empty()) {
        if (!document) document.emplace(html_source);
        r.html = document->sanitized(inline_images(layout));
    }
    r.attachments = collect_attachment_infos(layout);
    r.uid = uid;
    r.encrypted = decrypted;
    if (in_raw) {
        const auto at = static_cast<std::size_t>(body_in_raw.data() - owned->data());
        const std::size_t size = body_in_raw.size();
        message.reset();  // it reads the bytes in place up to here
        owned->erase(0, at);
        owned->resize(size);
        r.body = std::move(*owned);
    }
    return r;
}

}  // namespace

Result<RenderedMessage> render_message(const Account& account, std::uint32_t uid, std::string_view raw) {
    return render(account, uid, raw, nullptr);
}

Result<RenderedMessage> render_message(const Account& account, std::uint32_t uid, std::string&& raw) {
    return render(account, uid, raw, &raw);
}

Result<AttachmentData> extract_attachment(std::string_view raw, std::uint64_t index) {
    GPtr<GMimeMessage> message = TRY(parse_message(raw));
    const MessageLayout layout = layout_of(message.get(), raw);
    if (index >= layout.attachments.size()) return fail(std::string(kNoSuchAttachment));
    GMimeObject* part = layout.attachments[static_cast<std::size_t>(index)];
    AttachmentData data;
    data.name = attachment_name(part);
    data.content_type = attachment_content_type(part);
    data.data = decoded_content(layout, static_cast<std::size_t>(index));
    return data;
}

}  // namespace core::render
