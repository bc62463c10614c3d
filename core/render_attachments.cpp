#include "core/render_attachments.h"

#include <iconv.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "core/ascii.h"
#include "core/charset.h"
#include "core/gmime_ptr.h"
#include "core/mail_headers.h"
#include "core/render_html.h"
#include "core/utf8.h"

namespace core::render {
namespace {

std::string_view trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    const std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    const std::size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool is_attachment_disposition(GMimeObject* part) {
    GMimeContentDisposition* d = g_mime_object_get_content_disposition(part);
    return d && g_mime_content_disposition_is_attachment(d);
}

bool has_file_name(GMimeObject* part) {
    return g_mime_object_get_content_disposition_parameter(part, "filename") ||
           g_mime_object_get_content_type_parameter(part, "name");
}

// GMime falls back to text/plain for a missing Content-Type, as RFC 2045 says; for choosing the
// body that is right. (The attachment list shows the header as written instead.)
bool is_text_subtype(GMimeObject* part, std::string_view subtype) {
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    if (!ct) return false;
    const char* type = g_mime_content_type_get_media_type(ct);
    const char* sub = g_mime_content_type_get_media_subtype(ct);
    return type && sub && ascii_iequals(type, "text") && ascii_iequals(sub, subtype);
}

// A nested message written out again by GMime from what it parsed: only where its bytes cannot be
// found in the raw message (a nested message that came transfer-encoded).
void write_nested_message(GMimeMessage* inner, GMimeStream* out) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(inner));
    bool crlf = false;
    if (headers && g_mime_header_list_get_count(headers) > 0) {
        const char* raw = g_mime_header_get_raw_value(g_mime_header_list_get_header_at(headers, 0));
        crlf = raw && std::string_view(raw).ends_with("\r\n");
    }
    GMimeFormatOptions* format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    g_mime_object_write_to_stream(GMIME_OBJECT(inner), format, out);
    g_mime_format_options_free(format);
}

// The nested message's bytes as received: from its first header to the delimiter of the
// enclosing multipart (RFC 2046: the CRLF before "--boundary" belongs to the delimiter), or to
// the end for a message that is the whole body. nullopt when the header does not stand there.
std::optional<std::string_view> nested_bytes(GMimeMessage* inner, std::string_view raw, const std::string& boundary) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(inner));
    if (!headers || g_mime_header_list_get_count(headers) == 0) return std::nullopt;
    GMimeHeader* first = g_mime_header_list_get_header_at(headers, 0);
    const gint64 offset = g_mime_header_get_offset(first);
    const char* name = g_mime_header_get_name(first);
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= raw.size() || !name) return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(offset);
    if (raw.compare(start, std::strlen(name), name) != 0) return std::nullopt;
    std::size_t end = raw.size();
    if (!boundary.empty()) {
        const std::string delimiter = "\n--" + boundary;
        const std::size_t at = raw.find(delimiter, start);
        if (at != std::string_view::npos) end = at > start && raw[at - 1] == '\r' ? at - 1 : at;
    }
    return raw.substr(start, end - start);
}

// Whether g_mime_data_wrapper_write_to_stream changes the bytes of this transfer encoding.
bool decodes(GMimeContentEncoding encoding) {
    return encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
           encoding == GMIME_CONTENT_ENCODING_UUENCODE;
}

// The content's bytes as they stand (transfer encoding still on), when they are a stretch of the
// parsed memory: a large part is then read without a copy in between.
std::optional<std::string_view> content_in_place(GMimeDataWrapper* content) {
    GMimeStream* source = g_mime_data_wrapper_get_stream(content);
    if (!source || !GMIME_IS_STREAM_MEM(source)) return std::nullopt;
    GByteArray* whole = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(source));
    const gint64 length = g_mime_stream_length(source);
    if (!whole || length < 0 || g_mime_stream_reset(source) == -1) return std::nullopt;
    const gint64 start = g_mime_stream_tell(source);  // a substream tells its place in the whole
    if (start < 0 || static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(length) > whole->len)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(whole->data) + start, static_cast<std::size_t>(length));
}

// The decoded length of Base64 in its plain form: lines of the alphabet, at most "==" at the end,
// nothing else; what the decoder gives for it, without decoding. nullopt for any other form,
// which only the decoder can tell.
std::optional<std::uint64_t> plain_base64_size(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0 && (s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
    std::size_t pads = 0;
    while (end > 0 && s[end - 1] == '=' && pads < 2) {
        --end;
        ++pads;
    }
    bool bad = false;
    std::size_t breaks = 0, k = 0;
#ifdef __SSE2__
    MaskCounter vector_breaks;
    // Sixteen bytes at a time: a megabyte picture costs a fraction of its decoding.
    const __m128i lower = _mm_set1_epi8(0x20), shift_a = _mm_set1_epi8(static_cast<char>(0x80 - 'a')),
                  shift_0 = _mm_set1_epi8(static_cast<char>(0x80 - '0')),
                  letters_end = _mm_set1_epi8(static_cast<char>(0x80 + 26)),
                  digits_end = _mm_set1_epi8(static_cast<char>(0x80 + 10)), plus = _mm_set1_epi8('+'),
                  slash = _mm_set1_epi8('/'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; k + 16 <= end && !bad; k += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + k));
        const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(c, lower), shift_a), letters_end);
        const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(c, shift_0), digits_end);
        const __m128i line_break = _mm_or_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(c, lf));
        const __m128i ok = _mm_or_si128(_mm_or_si128(letter, digit),
                                        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, plus), _mm_cmpeq_epi8(c, slash)),
                                                     line_break));
        bad = _mm_movemask_epi8(ok) != 0xFFFF;
        vector_breaks.add(line_break);
    }
    breaks = vector_breaks.total();
#endif
    for (; k < end && !bad; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        const bool line_break = c == '\r' || c == '\n';
        bad = !(static_cast<unsigned char>((c | 0x20) - 'a') < 26 || static_cast<unsigned char>(c - '0') < 10 ||
                c == '+' || c == '/' || line_break);
        breaks += line_break;
    }
    const std::size_t letters = end - breaks;
    if (bad || (letters + pads) % 4 != 0) return std::nullopt;
    return letters / 4 * 3 + (pads == 0 ? 0 : 3 - pads);
}

// The length of what g_mime_data_wrapper_write_to_stream writes, by the same decoder steps but
// without its stream layers (most of the time of listing big attachments).
std::uint64_t decoded_size(GMimeDataWrapper* content) {
    GMimeStream* source = g_mime_data_wrapper_get_stream(content);
    if (!source) return 0;
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    const bool decode = decodes(encoding);
    if (auto bytes = content_in_place(content)) {
        if (!decode) return bytes->size();
        if (encoding == GMIME_CONTENT_ENCODING_BASE64)
            if (auto size = plain_base64_size(*bytes)) return *size;
    }
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, decode ? encoding : GMIME_CONTENT_ENCODING_BASE64);
    constexpr std::size_t kChunk = 64 * 1024;
    std::vector<char> in(kChunk);
    std::vector<char> out(decode ? g_mime_encoding_outlen(&state, kChunk) + 64 : 0);
    if (g_mime_stream_reset(source) == -1) return 0;
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = g_mime_stream_read(source, in.data(), kChunk);
        if (n <= 0) break;
        total += decode ? g_mime_encoding_step(&state, in.data(), static_cast<std::size_t>(n), out.data())
                        : static_cast<std::uint64_t>(n);
    }
    if (decode) total += g_mime_encoding_flush(&state, in.data(), 0, out.data());
    g_mime_stream_reset(source);
    return total;
}

// A multipart without parts whose text the library kept unread (its prologue): nothing else.
const char* unread_text(GMimeObject* obj) {
    auto* mp = GMIME_MULTIPART(obj);
    if (g_mime_multipart_get_count(mp) != 0) return nullptr;
    const char* prologue = g_mime_multipart_get_prologue(mp);
    return prologue && *prologue ? prologue : nullptr;
}

}  // namespace

MessageLayout layout_of(GMimeMessage* message, std::string_view raw) {
    MessageLayout layout;
    layout.raw = raw;
    GMimeObject* root = g_mime_message_get_mime_part(message);
    if (!root) return layout;
    std::vector<std::pair<GMimeObject*, std::string>> stack{{root, ""}};
    while (!stack.empty()) {
        auto [obj, boundary] = std::move(stack.back());
        stack.pop_back();
        if (GMIME_IS_MULTIPART(obj) && obj != root && unread_text(obj)) {
            // The library stops at its nesting bound and keeps what is below as text: listed
            // as an attachment of that text, never dropped.
            layout.attachments.push_back(obj);
            layout.boundaries.push_back(std::move(boundary));
            continue;
        }
        if (GMIME_IS_MULTIPART(obj)) {
            auto* mp = GMIME_MULTIPART(obj);
            const char* b = g_mime_multipart_get_boundary(mp);
            for (int k = g_mime_multipart_get_count(mp); k-- > 0;) {
                if (GMimeObject* child = g_mime_multipart_get_part(mp, k)) stack.emplace_back(child, b ? b : "");
            }
            continue;
        }
        if (GMIME_IS_PART(obj) && !is_attachment_disposition(obj) && !has_file_name(obj)) {
            if (!layout.text && is_text_subtype(obj, "plain")) {
                layout.text = GMIME_PART(obj);
                continue;
            }
            if (!layout.html && is_text_subtype(obj, "html")) {
                layout.html = GMIME_PART(obj);
                continue;
            }
        }
        layout.attachments.push_back(obj);
        layout.boundaries.push_back(std::move(boundary));
    }
    return layout;
}

bool is_subtype_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
    });
}

std::string attachment_content_type(GMimeObject* part) {
    // A missing header or subtype as written: GMime would report text/plain for a missing one and
    // application/octet-stream for a type without subtype. Otherwise the parser's type and
    // subtype, without the comments and blanks a header may carry ("image/png (Logo)").
    const char* raw = g_mime_object_get_header(part, "Content-Type");
    if (!raw) return "";
    std::string_view v = raw;
    v = v.substr(0, v.find(';'));
    const std::size_t slash = v.find('/');
    const std::string_view type = trim(v.substr(0, slash));
    const std::string_view sub = slash == std::string_view::npos ? std::string_view{} : trim(v.substr(slash + 1));
    if (type.empty()) return "";
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    const char* parsed_type = ct ? g_mime_content_type_get_media_type(ct) : nullptr;
    const char* parsed_sub = ct ? g_mime_content_type_get_media_subtype(ct) : nullptr;
    if (sub.empty() || !parsed_type || !parsed_sub) return utf8_lossy(std::string(type) + "/" + std::string(sub));
    return utf8_lossy(std::string(parsed_type) + "/" + parsed_sub);
}

std::string attachment_name(GMimeObject* part) {
    if (auto fn = decoded_parameter(part, "Content-Disposition", "filename")) return visible_format_chars(*fn, true);
    if (auto n = decoded_parameter(part, "Content-Type", "name")) return visible_format_chars(*n, true);
    // A nameless picture the HTML shows by its Content-ID: named after its type.
    const std::string type = attachment_content_type(part);
    if (g_mime_object_get_content_id(part) && type.starts_with("image/") && type.size() > 6) {
        const std::string sub = type.substr(6);
        if (is_subtype_token(sub)) return "Anhang." + sub;
    }
    return "Anhang";
}

AttachmentInfo attachment_info_of_part(const MessageLayout& layout, std::size_t index) {
    GMimeObject* part = layout.attachments[index];
    AttachmentInfo info;
    info.content_type = attachment_content_type(part);
    info.name = attachment_name(part);
    if (GMIME_IS_MESSAGE_PART(part) || GMIME_IS_MULTIPART(part)) {
        info.size = decoded_content(layout, index).size();
    } else if (GMIME_IS_PART(part)) {
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part))) info.size = decoded_size(content);
    }
    info.isImage = info.content_type.size() >= 6 && info.content_type.starts_with("image/");
    return info;
}

std::vector<AttachmentInfo> collect_attachment_infos(const MessageLayout& layout) {
    std::vector<AttachmentInfo> infos;
    infos.reserve(layout.attachments.size());
    for (std::size_t k = 0; k < layout.attachments.size(); ++k) infos.push_back(attachment_info_of_part(layout, k));
    return infos;
}

Bytes decoded_content(const MessageLayout& layout, std::size_t index) {
    GMimeObject* part = layout.attachments[index];
    GPtr<GMimeStream> mem{g_mime_stream_mem_new()};
    if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (!inner) return {};
        if (auto bytes = nested_bytes(inner, layout.raw, layout.boundaries[index]))
            return Bytes(bytes->begin(), bytes->end());
        write_nested_message(inner, mem.get());
    } else if (GMIME_IS_PART(part)) {
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part)))
            g_mime_data_wrapper_write_to_stream(content, mem.get());
    } else if (GMIME_IS_MULTIPART(part)) {
        if (const char* text = unread_text(part))
            return Bytes(reinterpret_cast<const std::uint8_t*>(text), reinterpret_cast<const std::uint8_t*>(text) + std::strlen(text));
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return Bytes(bytes->data, bytes->data + bytes->len);
}

std::optional<std::string_view> text_in_place(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content || decodes(g_mime_data_wrapper_get_encoding(content))) return std::nullopt;
    if (!read_as_utf8(g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset"))) return std::nullopt;
    const std::optional<std::string_view> bytes = content_in_place(content);
    if (!bytes || !is_utf8_text(*bytes)) return std::nullopt;
    return bytes;
}

std::string text_of_part(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return "";
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    if (auto bytes = content_in_place(content); bytes && !decodes(g_mime_data_wrapper_get_encoding(content)))
        return convert_to_utf8(*bytes, charset);
    GPtr<GMimeStream> mem{g_mime_stream_mem_new()};
    g_mime_data_wrapper_write_to_stream(content, mem.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return convert_to_utf8(std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len),
                           g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset"));
}

}  // namespace core::render
