#include "core/render.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "core/gmime_ptr.h"
#include "core/pgp.h"
#include "core/render_attachments.h"
#include "core/render_html.h"

namespace core::render {
namespace {

Result<GPtr<GMimeMessage>> parse_message(std::string_view raw) {
    init_mime();
    GPtr<GMimeStream> stream{g_mime_stream_mem_new_with_buffer(raw.data(), raw.size())};
    GPtr<GMimeParser> parser{g_mime_parser_new_with_stream(stream.get())};
    GPtr<GMimeMessage> message{g_mime_parser_construct_message(parser.get(), nullptr)};
    if (!message) return fail(std::string(kUnreadable));
    return message;  // the message holds references to what it still needs of stream and parser
}

// Mailboxes of a list in order, members of groups in place of the group.
std::vector<InternetAddressMailbox*> mailboxes_of(InternetAddressList* list) {
    std::vector<InternetAddressMailbox*> out;
    if (!list) return out;
    std::vector<std::pair<InternetAddressList*, int>> stack{{list, 0}};
    while (!stack.empty()) {
        auto& [l, next] = stack.back();
        if (next >= internet_address_list_length(l)) {
            stack.pop_back();
            continue;
        }
        InternetAddress* a = internet_address_list_get_address(l, next++);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            out.push_back(INTERNET_ADDRESS_MAILBOX(a));
        } else if (INTERNET_ADDRESS_IS_GROUP(a) && stack.size() < 8) {
            if (InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)))
                stack.emplace_back(members, 0);
        }
    }
    return out;
}

std::string addr_of(InternetAddressMailbox* m) {
    const char* addr = internet_address_mailbox_get_addr(m);
    return addr ? utf8_lossy(addr) : std::string();
}

std::string first_address(InternetAddressList* list) {
    const auto boxes = mailboxes_of(list);
    if (boxes.empty()) return "";
    InternetAddressMailbox* m = boxes.front();
    const char* name = internet_address_get_name(INTERNET_ADDRESS(m));
    if (name && *name) return utf8_lossy(name) + " <" + addr_of(m) + ">";
    return addr_of(m);
}

void append_addresses(std::string& out, InternetAddressList* list) {
    for (InternetAddressMailbox* m : mailboxes_of(list)) {
        const std::string addr = addr_of(m);
        if (addr.empty()) continue;
        if (!out.empty()) out += ", ";
        out += addr;
    }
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

}  // namespace

void init_mime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

Result<RenderedMessage> render_message(const Account& account, std::uint32_t uid, std::string_view raw) {
    GPtr<GMimeMessage> message = TRY(parse_message(raw));
    RenderedMessage r;
    r.from = first_address(g_mime_message_get_from(message.get()));
    r.to = first_address(g_mime_message_get_to(message.get()));
    append_addresses(r.recipients, g_mime_message_get_to(message.get()));
    append_addresses(r.recipients, g_mime_message_get_cc(message.get()));
    if (const char* subject = g_mime_message_get_subject(message.get())) r.subject = utf8_lossy(subject);
    r.date = rfc3339_date(g_mime_message_get_date(message.get()));

    const MessageLayout layout = layout_of(message.get());
    std::string html_source;  // the HTML body before cleaning
    if (layout.html) html_source = text_of_part(layout.html);
    if (layout.text) {
        r.body = text_of_part(layout.text);
        if (!layout.html) html_source = text_to_html(r.body);
    }
    std::optional<HtmlDocument> document;  // parsed once for the text and the cleaned form
    if (!layout.text && layout.html) {
        document.emplace(html_source);
        // Past the parser's budget the plain tag stripping below still gives a readable text.
        r.body = document->text().value_or(std::string());
    }
    if (r.body.empty()) r.body = strip_tags_text(html_source);

    bool decrypted = false;
    if (account.pgp && pgp::contains_pgp_message(r.body)) {
        // A message that cannot be decrypted is shown as received; the reason is not reported.
        if (auto plain = pgp::decrypt_message(r.body, account.pgp->privateKeyArmored)) {
            r.body = utf8_lossy(*plain);
            decrypted = true;
        }
    }
    if (!decrypted && !html_source.empty()) {
        if (!document) document.emplace(html_source);
        r.html = document->sanitized();
    }
    r.attachments = collect_attachment_infos(layout);
    r.uid = uid;
    r.encrypted = decrypted;
    return r;
}

Result<AttachmentData> extract_attachment(std::string_view raw, std::uint64_t index) {
    GPtr<GMimeMessage> message = TRY(parse_message(raw));
    const MessageLayout layout = layout_of(message.get());
    if (index >= layout.attachments.size()) return fail(std::string(kNoSuchAttachment));
    GMimeObject* part = layout.attachments[static_cast<std::size_t>(index)];
    AttachmentData data;
    data.name = attachment_name(part);
    data.content_type = attachment_content_type(part);
    data.data = decoded_content(part);
    return data;
}

}  // namespace core::render
