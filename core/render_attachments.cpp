#include "core/render_attachments.h"

#include <string_view>

#include "core/gmime_ptr.h"
#include "core/render_html.h"

namespace core::render {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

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

// A nested message as its bytes. GMime writes it out again from what it parsed; with the line
// ending its headers were read with, that gives back the bytes as they stood in the message.
void write_nested_message(GMimeObject* part, GMimeStream* out) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (!inner) return;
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

// The length of what g_mime_data_wrapper_write_to_stream writes, by the same decoder steps but
// without its stream layers (most of the time of listing big attachments).
std::uint64_t decoded_size(GMimeDataWrapper* content) {
    GMimeStream* source = g_mime_data_wrapper_get_stream(content);
    if (!source) return 0;
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    const bool decode = encoding == GMIME_CONTENT_ENCODING_BASE64 ||
                        encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                        encoding == GMIME_CONTENT_ENCODING_UUENCODE;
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

}  // namespace

MessageLayout layout_of(GMimeMessage* message) {
    MessageLayout layout;
    GMimeObject* root = g_mime_message_get_mime_part(message);
    if (!root) return layout;
    std::vector<GMimeObject*> stack{root};
    while (!stack.empty()) {
        GMimeObject* obj = stack.back();
        stack.pop_back();
        if (GMIME_IS_MULTIPART(obj)) {
            auto* mp = GMIME_MULTIPART(obj);
            for (int k = g_mime_multipart_get_count(mp); k-- > 0;) {
                if (GMimeObject* child = g_mime_multipart_get_part(mp, k)) stack.push_back(child);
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
    }
    return layout;
}

std::string attachment_content_type(GMimeObject* part) {
    // The header as written: GMime would report text/plain for a missing one and
    // application/octet-stream for a type without subtype.
    const char* raw = g_mime_object_get_header(part, "Content-Type");
    if (!raw) return "";
    std::string_view v = raw;
    v = v.substr(0, v.find(';'));
    const std::size_t slash = v.find('/');
    const std::string_view type = trim(v.substr(0, slash));
    const std::string_view sub = slash == std::string_view::npos ? std::string_view{} : trim(v.substr(slash + 1));
    if (type.empty()) return "";
    return utf8_lossy(std::string(type) + "/" + std::string(sub));
}

std::string attachment_name(GMimeObject* part) {
    if (const char* fn = g_mime_object_get_content_disposition_parameter(part, "filename")) return utf8_lossy(fn);
    if (const char* n = g_mime_object_get_content_type_parameter(part, "name")) return utf8_lossy(n);
    return "Anhang";
}

AttachmentInfo attachment_info_of_part(GMimeObject* part) {
    AttachmentInfo info;
    info.content_type = attachment_content_type(part);
    info.name = attachment_name(part);
    if (GMIME_IS_MESSAGE_PART(part)) {
        GPtr<GMimeStream> counter{g_mime_stream_null_new()};
        write_nested_message(part, counter.get());
        info.size = static_cast<std::uint64_t>(GMIME_STREAM_NULL(counter.get())->written);
    } else if (GMIME_IS_PART(part)) {
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part))) info.size = decoded_size(content);
    }
    info.isImage = info.content_type.size() >= 6 && info.content_type.starts_with("image/");
    return info;
}

std::vector<AttachmentInfo> collect_attachment_infos(const MessageLayout& layout) {
    std::vector<AttachmentInfo> infos;
    infos.reserve(layout.attachments.size());
    for (GMimeObject* part : layout.attachments) infos.push_back(attachment_info_of_part(part));
    return infos;
}

Bytes decoded_content(GMimeObject* part) {
    GPtr<GMimeStream> mem{g_mime_stream_mem_new()};
    if (GMIME_IS_MESSAGE_PART(part)) {
        write_nested_message(part, mem.get());
    } else if (GMIME_IS_PART(part)) {
        if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part)))
            g_mime_data_wrapper_write_to_stream(content, mem.get());
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return Bytes(bytes->data, bytes->data + bytes->len);
}

std::string text_of_part(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return "";
    GPtr<GMimeStream> mem{g_mime_stream_mem_new()};
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    GPtr<GMimeFilter> convert;
    if (charset && !ascii_iequals(charset, "utf-8") && !ascii_iequals(charset, "us-ascii"))
        convert.reset(g_mime_filter_charset_new(charset, "UTF-8"));  // null for a charset iconv lacks
    if (convert) {
        GPtr<GMimeStream> filtered{g_mime_stream_filter_new(mem.get())};
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), convert.get());
        g_mime_data_wrapper_write_to_stream(content, filtered.get());
        g_mime_stream_flush(filtered.get());
    } else {
        g_mime_data_wrapper_write_to_stream(content, mem.get());
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len));
}

}  // namespace core::render
