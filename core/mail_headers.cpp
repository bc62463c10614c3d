#include "core/mail_headers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/address_syntax.h"
#include "core/ascii.h"
#include "core/charset.h"
#include "core/gmime_ptr.h"
#include "core/header_words.h"
#include "core/received_fields.h"

namespace core {
namespace {

// Bytes the list parser reads as syntax; inside an encoded word they are the word's text
// ("=?utf-8?q?x(y)z?=" holds no comment), hidden as "#a", "#b", ...
constexpr std::string_view kWordSpecials = "()<>,;:@\"\\[]";
constexpr std::string_view kHex = "0123456789abcdef";

// The list parser decodes encoded words in names itself. It only sees "=?" as "#2" (and "#" as
// "#1", the syntax bytes inside a word as kWordSpecials says), which it keeps as plain text, so
// that the names come out undecoded.
std::string hide_words(std::string_view raw) {
    const auto spans = encoded_word_spans(raw);
    std::size_t w = 0;
    std::string out;
    out.reserve(raw.size() + 8);
    for (std::size_t k = 0; k < raw.size(); ++k) {
        while (w < spans.size() && spans[w].second <= k) ++w;
        const bool in_word = w < spans.size() && spans[w].first <= k;
        const std::size_t special = in_word ? kWordSpecials.find(raw[k]) : std::string_view::npos;
        if (raw[k] == '#') {
            out += "#1";
        } else if (raw[k] == '=' && k + 1 < raw.size() && raw[k + 1] == '?') {
            out += "#2";
            ++k;
        } else if (special != std::string_view::npos) {
            out += '#';
            out += static_cast<char>('a' + special);
        } else {
            out.push_back(raw[k]);
        }
    }
    return out;
}

// "<>", "<@>", "<a@>", "<@b.org>": an address the list parser drops with its whole entry, so the
// sender of "Name <>, Other <o@example.org>" would be Other. Its text is handed over as "#0", its
// bytes in hex and "#", which the parser keeps as an address of its own. Runs on hide_words' output
// (no other "#0" in it).
std::string hide_broken_addresses(std::string_view hidden) {
    std::string out;
    out.reserve(hidden.size());
    AddressScanner scan(hidden, {.domain_literals = false});
    std::size_t copied = 0;
    std::optional<std::size_t> open;  // just after the "<" of the angle address being read
    while (scan.next()) {
        if (scan.kind() != AddressToken::Text) continue;
        const char c = scan.byte();
        if (c == '<') open = scan.pos() + 1;
        if (c != '>' || !open) continue;
        std::string_view inner = hidden.substr(*open, scan.pos() - *open);
        const std::size_t b = inner.find_first_not_of(" \t");
        inner = b == std::string_view::npos ? std::string_view() : inner.substr(b, inner.find_last_not_of(" \t") - b + 1);
        const std::size_t at = inner.rfind('@');
        const bool broken = inner.empty() || (at != std::string_view::npos &&
                                              (at + 1 == inner.size() || (at == 0 && inner.find(':') == std::string_view::npos)));
        if (broken) {
            out.append(hidden.substr(copied, *open - copied));
            out += "#0";
            for (unsigned char ch : inner) {
                out += kHex[ch >> 4];
                out += kHex[ch & 15];
            }
            out += '#';
            copied = scan.pos();
        }
        open.reset();
    }
    out.append(hidden.substr(copied));
    return out;
}

std::string unhide_words(const char* text) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; ++p) {
        if (p[0] != '#') {
            out.push_back(*p);
        } else if (p[1] == '1' || p[1] == '2') {
            out += p[1] == '1' ? "#" : "=?";
            ++p;
        } else if (p[1] >= 'a' && static_cast<std::size_t>(p[1] - 'a') < kWordSpecials.size()) {
            out += kWordSpecials[static_cast<std::size_t>(p[1] - 'a')];
            ++p;
        } else if (p[1] == '0') {
            std::string inner;
            const char* q = p + 2;
            for (; kHex.find(q[0]) != std::string_view::npos && q[0] && q[1] && kHex.find(q[1]) != std::string_view::npos;
                 q += 2)
                inner += static_cast<char>(kHex.find(q[0]) << 4 | kHex.find(q[1]));
            if (*q != '#') {
                out.push_back(*p);
                continue;
            }
            out += unhide_words(inner.c_str());
            p = q;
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

// without_name_comments' pass: appends `list` to `out` with its name comments removed (with
// `comments` false no "(" opens one and parentheses outside quotes are dropped). Gives where the
// outermost comment that never closes opens, if one does.
std::optional<std::size_t> strip_name_comments(std::string_view list, bool comments, std::string& out) {
    const auto spans = encoded_word_spans(list);
    std::size_t w = 0;
    std::string entry, bare;  // the entry as written, and without its comments
    bool angled = false, after_comment = false;
    std::size_t opened = 0;  // where the outermost comment last opened
    auto flush = [&] {
        out += angled ? bare : entry;
        entry.clear();
        bare.clear();
        angled = after_comment = false;
    };
    AddressScanner scan(list, {.comments = comments, .domain_literals = false});
    while (scan.next()) {
        const char c = scan.byte();
        if (scan.kind() == AddressToken::Text) {
            while (w < spans.size() && spans[w].first < scan.pos()) ++w;
            if (w < spans.size() && spans[w].first == scan.pos()) {
                const std::string_view word = list.substr(spans[w].first, spans[w].second - spans[w].first);
                entry += word;
                bare += word;
                after_comment = false;
                scan.skip_to(spans[w].second);
                continue;
            }
        }
        const std::string_view token = list.substr(scan.pos(), scan.size());
        switch (scan.kind()) {
            case AddressToken::CommentOpen: opened = scan.pos(); [[fallthrough]];
            case AddressToken::Commented: entry += token; continue;
            case AddressToken::CommentClose:
                entry += token;
                while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.pop_back();
                bare += ' ';
                after_comment = true;
                continue;
            default: break;
        }
        if (!comments && scan.kind() == AddressToken::Text && (c == '(' || c == ')')) continue;
        entry += token;
        if (after_comment && (c == ' ' || c == '\t')) continue;
        after_comment = false;
        bare += token;
        if (scan.kind() != AddressToken::Text) continue;
        if (c == '<') angled = true;
        if (c == ',' || c == ';' || c == ':') flush();
    }
    if (scan.comment_depth() > 0) return opened;
    flush();
    return std::nullopt;
}

// Comments are no part of a display name (RFC 5322 3.4): in every entry that has an
// "<address>", each comment before it goes, with the blanks around it, for one blank. An entry
// without angle brackets keeps its comments: "a@b (Anna)" names its mailbox by one. An encoded
// word is one word: a "(" in it opens no comment. A comment that never closes would take the rest
// with it: where an "<address>" follows, its "(" is dropped and the rest read without comments,
// its parentheses dropped, so the sender shows as far as it can be read; else it is dropped as
// the trailing comment it is.
std::string without_name_comments(std::string_view list) {
    std::string out;
    if (auto open = strip_name_comments(list, true, out)) {
        out.clear();
        strip_name_comments(list.substr(0, *open), true, out);
        const std::string_view rest = list.substr(*open + 1);
        if (rest.find('<') != std::string_view::npos) strip_name_comments(rest, false, out);
    }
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
            out.push_back({visible_format_chars(shown_header_text(unhide_words(internet_address_get_name(a))), true),
                           visible_format_chars(utf8_lossy(unhide_words(internet_address_mailbox_get_addr(
                                                    INTERNET_ADDRESS_MAILBOX(a)))),
                                                false)});
        }
    }
}

std::string trimmed_blanks(std::string_view s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

// The neutralised fields of a parsed message: their value as the library holds it, to the value
// as received.
using NeutralisedFields = std::unordered_map<std::string, std::string>;
constexpr const char* kNeutralisedFields = "neutralised-address-fields";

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
        init_mime();
        GMimeParserOptions* o = g_mime_parser_options_new();
        g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_STRICT);
        return o;
    }();
    return options;
}

namespace {

// Where the body starts when the header block is in its plain form: fields whose names are
// letters, digits and "-" followed at once by ":", continuation lines, and an empty line (LF or
// CR LF) that ends the block. nullopt for anything else (an mbox "From " line, a line that is no
// field, no empty line at all), which is left to GMime's own reading.
std::optional<std::size_t> plain_header_block_end(std::string_view raw) {
    for (std::size_t line = 0; line < raw.size();) {
        const std::size_t nl = raw.find('\n', line);
        if (nl == std::string_view::npos) return std::nullopt;
        const std::size_t length = nl - line;
        if (length == 0 || (length == 1 && raw[line] == '\r')) return nl + 1;
        const char first = raw[line];
        if (first != ' ' && first != '\t') {
            std::size_t k = line;
            const auto name_char = [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            };
            while (k < nl && name_char(raw[k])) ++k;
            if (k == line || k == nl || raw[k] != ':') return std::nullopt;
        } else if (line == 0) {
            return std::nullopt;
        }
        line = nl + 1;
    }
    return std::nullopt;
}

// A message of one part, read with GMime's parser given only its header block: the part's
// content is the rest of the bytes, in place. GMime's parser would read a whole content line by
// line for boundaries that a single part cannot have, most of the time of opening a large text
// mail. nullptr when the message is not a single part (or its header block not plain): then the
// whole message is read by the parser.
GPtr<GMimeMessage> single_part_message(GMimeStream* stream, std::string_view bytes) {
    const std::optional<std::size_t> body = plain_header_block_end(bytes);
    if (!body) return nullptr;
    GPtr<GMimeStream> head{g_mime_stream_substream(stream, 0, static_cast<gint64>(*body))};
    GPtr<GMimeParser> parser{g_mime_parser_new_with_stream(head.get())};
    GPtr<GMimeMessage> message{g_mime_parser_construct_message(parser.get(), message_parser_options())};
    GMimeObject* root = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    if (!root || !GMIME_IS_PART(root)) return nullptr;
    GMimePart* part = GMIME_PART(root);
    GPtr<GMimeStream> content{
        g_mime_stream_substream(stream, static_cast<gint64>(*body), static_cast<gint64>(bytes.size()))};
    GPtr<GMimeDataWrapper> wrapper{
        g_mime_data_wrapper_new_with_stream(content.get(), g_mime_part_get_content_encoding(part))};
    g_mime_part_set_content(part, wrapper.get());
    return message;
}

GPtr<GMimeMessage> parse_received(std::string_view raw, bool in_place) {
    init_mime();
    std::optional<NeutralisedMail> guarded = neutralise_nested_groups(raw);
    const std::string_view bytes = guarded ? std::string_view(guarded->bytes) : raw;
    // Neutralised bytes end with this call: the stream keeps its own copy of them.
    GPtr<GMimeStream> stream{in_place && !guarded ? stream_over(bytes)
                                                  : g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size())};
    if (in_place && !guarded)
        if (GPtr<GMimeMessage> single = single_part_message(stream.get(), bytes)) return single;
    GPtr<GMimeParser> parser{g_mime_parser_new_with_stream(stream.get())};
    GPtr<GMimeMessage> message{g_mime_parser_construct_message(parser.get(), message_parser_options())};
    if (message && guarded) {
        auto* fields = new NeutralisedFields;
        for (NeutralisedField& f : guarded->fields) fields->emplace(std::move(f.neutral), std::move(f.original));
        g_object_set_data_full(G_OBJECT(message.get()), kNeutralisedFields, fields,
                               [](gpointer p) { delete static_cast<NeutralisedFields*>(p); });
    }
    return message;  // the message holds references to what it still needs of stream and parser
}

}  // namespace

GPtr<GMimeMessage> parse_received_message(std::string_view raw) { return parse_received(raw, false); }

GPtr<GMimeMessage> parse_received_message_in_place(std::string_view raw) { return parse_received(raw, true); }

std::vector<HeaderMailbox> mailboxes_of_text(std::string_view list) {
    std::vector<HeaderMailbox> out;
    std::string name, addr, bare;  // the phrase (quotes resolved), the text in "<>", the entry
    bool angled = false;
    auto reset = [&] {
        name.clear();
        addr.clear();
        bare.clear();
        angled = false;
    };
    auto finish = [&] {
        std::string address = angled ? trimmed_blanks(addr) : trimmed_blanks(bare);
        if (!address.empty())
            out.push_back({angled ? visible_format_chars(shown_header_text(trimmed_blanks(name)), true) : "",
                           visible_format_chars(utf8_lossy(address), false)});
        reset();
    };
    AddressScanner scan(list);
    while (scan.next()) {
        const std::string_view token = list.substr(scan.pos(), scan.size());
        const char c = scan.byte();
        const bool in_angle = scan.in_angle() && !(scan.kind() == AddressToken::Text && c == '<');
        switch (scan.kind()) {
            case AddressToken::CommentOpen:
            case AddressToken::Commented: continue;
            case AddressToken::CommentClose:
                if (!in_angle) name += ' ';
                continue;
            case AddressToken::Text: break;
            default:
                if (in_angle) {
                    addr += token;
                } else if (!angled) {
                    bare += token;
                    const bool delimiter = scan.kind() == AddressToken::QuoteOpen || scan.kind() == AddressToken::QuoteClose;
                    if (!delimiter) name += token.back();  // a quoted pair gives the byte it escapes
                }
                continue;
        }
        if (in_angle) {
            addr += c;
        } else if (c == '<') {
            angled = true;
        } else if (c == ',' || c == ';') {
            finish();
        } else if (c == ':') {
            reset();  // a group's name: its members follow in its place
        } else if (!angled) {
            name += c;
            bare += c;
        }
    }
    if (!scan.in_quotes()) finish();  // a quote left open swallowed the entry: nothing to read
    return out;
}

std::vector<HeaderMailbox> header_mailboxes(GMimeMessage* message, const char* field) {
    std::vector<HeaderMailbox> out;
    const auto* neutralised =
        static_cast<const NeutralisedFields*>(g_object_get_data(G_OBJECT(message), kNeutralisedFields));
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int n = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
        const char* name = g_mime_header_get_name(h);
        const char* raw = g_mime_header_get_raw_value(h);
        if (!name || !raw || !ascii_iequals(name, field)) continue;
        if (neutralised) {
            if (auto it = neutralised->find(trimmed_blanks(unfolded(raw))); it != neutralised->end()) {
                std::vector<HeaderMailbox> boxes = mailboxes_of_text(it->second);
                out.insert(out.end(), std::make_move_iterator(boxes.begin()), std::make_move_iterator(boxes.end()));
                continue;
            }
        }
        const std::string text = without_name_comments(unfolded(raw));
        GPtr<InternetAddressList> list{
            internet_address_list_parse(nullptr, hide_broken_addresses(hide_words(text)).c_str())};
        const std::size_t before = out.size();
        collect(list.get(), out);
        if (out.size() > before) continue;
        if (std::string lone = name_with_empty_address(text); !lone.empty())
            out.push_back({visible_format_chars(lone, true), ""});
    }
    return out;
}

std::optional<HeaderMailbox> first_sender(std::string_view header_bytes) {
    GPtr<GMimeMessage> message = parse_received_message(header_bytes);
    if (!message) return std::nullopt;
    std::vector<HeaderMailbox> from = header_mailboxes(message.get(), "From");
    if (from.empty()) return std::nullopt;
    return std::move(from.front());
}

std::string visible_format_chars(std::string_view text, bool keep_joiners) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    UChar32 before = 0;  // the character before, 0 at the start
    for (int32_t i = 0; i < len;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0 || u_charType(c) != U_FORMAT_CHAR) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            before = c;
            continue;
        }
        if (keep_joiners && (c == 0x200C || c == 0x200D) && before >= 0x80 && i < len) {
            int32_t k = i;
            UChar32 after;
            U8_NEXT(p, k, len, after);
            if (after >= 0x80 && u_charType(after) != U_FORMAT_CHAR) {
                out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
                continue;
            }
        }
        char mark[16];
        std::snprintf(mark, sizeof mark, "[U+%04X]", static_cast<unsigned>(c));
        out += mark;
        before = c;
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
    init_mime();
    GFreePtr<char> converted{g_mime_utils_decode_8bit(nullptr, text.data(), text.size())};
    return utf8_lossy(converted ? std::string_view(converted.get()) : text);
}

}  // namespace core
