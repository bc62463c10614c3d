#include "core/mail_headers.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/address_syntax.h"
#include "core/ascii.h"
#include "core/charset.h"
#include "core/gmime_ptr.h"
#include "core/header_words.h"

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

std::string unfolded(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// Comments are no part of a display name (RFC 5322 3.4): in every entry that has an
// "<address>", each comment before it goes, with the blanks around it, for one blank. An entry
// without angle brackets keeps its comments: "a@b (Anna)" names its mailbox by one.
std::string without_name_comments(std::string_view list) {
    std::string out, entry, bare;  // the entry as written, and without its comments
    bool angled = false, after_comment = false;
    auto flush = [&] {
        out += angled ? bare : entry;
        entry.clear();
        bare.clear();
        angled = after_comment = false;
    };
    AddressScanner scan(list, {.domain_literals = false});
    while (scan.next()) {
        const std::string_view token = list.substr(scan.pos(), scan.size());
        const char c = scan.byte();
        entry += token;
        switch (scan.kind()) {
            case AddressToken::CommentOpen:
            case AddressToken::Commented: continue;
            case AddressToken::CommentClose:
                while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.pop_back();
                bare += ' ';
                after_comment = true;
                continue;
            default: break;
        }
        if (after_comment && (c == ' ' || c == '\t')) continue;
        after_comment = false;
        bare += token;
        if (scan.kind() != AddressToken::Text) continue;
        if (c == '<') angled = true;
        if (c == ',' || c == ';' || c == ':') flush();
    }
    flush();
    return out;
}

// "Mail Delivery System <>": GMime drops an entry without address, so such a header is read
// here. Only a whole header of that form counts; "" otherwise.
std::string name_with_empty_address(std::string_view h) {
    const std::size_t lt = h.rfind('<');
    if (lt == std::string_view::npos) return "";
    std::string_view rest = h.substr(lt + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with('>')) return "";
    rest.remove_prefix(1);
    if (rest.find_first_not_of(" \t") != std::string_view::npos) return "";
    std::string_view name = h.substr(0, lt);
    const char* blanks = " \t";
    name.remove_prefix(std::min(name.size(), name.find_first_not_of(blanks)));
    name = name.substr(0, name.find_last_not_of(blanks) + 1);
    std::string out;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        name = name.substr(1, name.size() - 2);
        for (std::size_t k = 0; k < name.size(); ++k) {
            if (name[k] == '\\' && k + 1 < name.size()) ++k;
            out.push_back(name[k]);
        }
    } else {
        out = std::string(name);
    }
    return shown_header_text(out);
}

void collect(InternetAddressList* list, std::vector<HeaderMailbox>& out, int depth = 0) {
    if (!list || depth > 8) return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            out.push_back({shown_header_text(unhide_words(internet_address_get_name(a))),
                           utf8_lossy(unhide_words(
                               internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))))});
        }
    }
}

std::string unfolded_field(GMimeObject* object, const char* field) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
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

GMimeParamList* parameters_of(GMimeObject* part, bool content_type) {
    if (content_type) {
        GMimeContentType* ct = g_mime_object_get_content_type(part);
        return ct ? g_mime_content_type_get_parameters(ct) : nullptr;
    }
    GMimeContentDisposition* d = g_mime_object_get_content_disposition(part);
    return d ? g_mime_content_disposition_get_parameters(d) : nullptr;
}

// The value as written, encoded words undecoded: the raw header parsed again with its words hidden.
std::optional<std::string> undecoded_value(GMimeObject* part, const char* field, const char* param, bool content_type) {
    const std::string hidden = hide_words(raw_header_as_utf8(unfolded_field(part, field)));
    GMimeParamList* params = nullptr;
    GPtr<GMimeContentType> ct;
    GPtr<GMimeContentDisposition> d;
    if (content_type) {
        ct.reset(g_mime_content_type_parse(nullptr, hidden.c_str()));
        if (ct) params = g_mime_content_type_get_parameters(ct.get());
    } else {
        d.reset(g_mime_content_disposition_parse(nullptr, hidden.c_str()));
        if (d) params = g_mime_content_disposition_get_parameters(d.get());
    }
    GMimeParam* p = params ? g_mime_param_list_get_parameter(params, param) : nullptr;
    const char* value = p ? g_mime_param_get_value(p) : nullptr;
    if (!value) return std::nullopt;
    return unhide_words(value);
}

}  // namespace

GMimeParserOptions* message_parser_options() {
    // Made once and never freed: parsed messages may refer to it for their whole life.
    static GMimeParserOptions* const options = [] {
        GMimeParserOptions* o = g_mime_parser_options_new();
        g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_STRICT);
        return o;
    }();
    return options;
}

std::vector<HeaderMailbox> header_mailboxes(GMimeMessage* message, const char* field) {
    std::vector<HeaderMailbox> out;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int n = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
        const char* name = g_mime_header_get_name(h);
        const char* raw = g_mime_header_get_raw_value(h);
        if (!name || !raw || !ascii_iequals(name, field)) continue;
        const std::string text = without_name_comments(unfolded(raw));
        GPtr<InternetAddressList> list{internet_address_list_parse(nullptr, hide_words(text).c_str())};
        const std::size_t before = out.size();
        collect(list.get(), out);
        if (out.size() > before) continue;
        if (std::string lone = name_with_empty_address(text); !lone.empty()) out.push_back({std::move(lone), ""});
    }
    return out;
}

std::string name_or_address(const HeaderMailbox& mailbox) {
    return mailbox.name.empty() ? mailbox.addr : mailbox.name;
}

std::string unfolded_header(GMimeMessage* message, const char* field) {
    return unfolded_field(GMIME_OBJECT(message), field);
}

std::string decoded_header(GMimeMessage* message, const char* field) {
    return shown_header_text(unfolded_header(message, field));
}

std::string shown_header_text(std::string_view raw) {
    return decode_header_words(raw_header_as_utf8(unfolded(raw)));
}

std::optional<std::string> decoded_parameter(GMimeObject* part, const char* field, const char* param) {
    const bool content_type = ascii_iequals(field, "Content-Type");
    GMimeParamList* params = parameters_of(part, content_type);
    GMimeParam* p = params ? g_mime_param_list_get_parameter(params, param) : nullptr;
    const char* value = p ? g_mime_param_get_value(p) : nullptr;
    if (!value) return std::nullopt;
    // An RFC 2231 value with its charset: percent-decoded and converted. Any other value the
    // library read through its own word decoder, which ran over the whole header.
    if (g_mime_param_get_encoding_method(p) == GMIME_PARAM_ENCODING_METHOD_RFC2231 && g_mime_param_get_charset(p))
        return utf8_lossy(value);
    if (auto raw = undecoded_value(part, field, param, content_type)) return decode_header_words(*raw);
    return utf8_lossy(value);
}

std::string raw_header_as_utf8(std::string_view text) {
    if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::string(text);
    GFreePtr<char> converted{g_mime_utils_decode_8bit(nullptr, text.data(), text.size())};
    return utf8_lossy(converted ? std::string_view(converted.get()) : text);
}

}  // namespace core
