#include "core/mail_headers.h"

#include <string_view>
#include <utility>

#include "core/ascii.h"
#include "core/gmime_ptr.h"
#include "core/header_words.h"
#include "core/render_html.h"

namespace core {
namespace {

// The list parser decodes encoded words in names itself. It only sees "=?" as "#2" (and "#" as
// "#1"), which it keeps as plain text, so that the names come out undecoded.
std::string hide_words(std::string_view raw) {
    std::string out;
    out.reserve(raw.size() + 8);
    for (std::size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] == '#') {
            out += "#1";
        } else if (raw[k] == '=' && k + 1 < raw.size() && raw[k + 1] == '?') {
            out += "#2";
            ++k;
        } else {
            out.push_back(raw[k]);
        }
    }
    return out;
}

std::string unhide_words(const char* text) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '#' && (p[1] == '1' || p[1] == '2')) {
            out += p[1] == '1' ? "#" : "=?";
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

void collect(InternetAddressList* list, std::vector<HeaderMailbox>& out, int depth = 0) {
    if (!list || depth > 8) return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            out.push_back({decode_header_words(unhide_words(internet_address_get_name(a))),
                           render::utf8_lossy(unhide_words(
                               internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))))});
        }
    }
}

}  // namespace

std::vector<HeaderMailbox> header_mailboxes(GMimeMessage* message, const char* field) {
    std::vector<HeaderMailbox> out;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int n = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
        const char* name = g_mime_header_get_name(h);
        const char* raw = g_mime_header_get_raw_value(h);
        if (!name || !raw || !ascii_iequals(name, field)) continue;
        GPtr<InternetAddressList> list{internet_address_list_parse(nullptr, hide_words(raw).c_str())};
        collect(list.get(), out);
    }
    return out;
}

std::string unfolded_header(GMimeMessage* message, const char* field) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    GMimeHeader* h = headers ? g_mime_header_list_get_header(headers, field) : nullptr;
    const char* raw = h ? g_mime_header_get_raw_value(h) : nullptr;
    if (!raw) return {};
    std::string out;
    for (const char* p = raw; *p; ++p)
        if (*p != '\r' && *p != '\n') out += *p;
    const std::size_t b = out.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return out.substr(b, out.find_last_not_of(" \t") - b + 1);
}

std::string decoded_header(GMimeMessage* message, const char* field) {
    return decode_header_words(raw_header_as_utf8(unfolded_header(message, field)));
}

std::string raw_header_as_utf8(std::string_view text) {
    if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::string(text);
    GFreePtr<char> converted{g_mime_utils_decode_8bit(nullptr, text.data(), text.size())};
    return render::utf8_lossy(converted ? std::string_view(converted.get()) : text);
}

}  // namespace core
