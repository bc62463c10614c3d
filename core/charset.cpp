/*
 * Turns received mail text into valid UTF-8. Bytes already labelled as UTF-8 (or unlabelled, or
 * US-ASCII) go through utf8_lossy. Any other label is mapped by iconv_charset and converted by
 * iconv once init_mime has run. The converted text passes through utf8_lossy once more.
 */
#include "core/charset.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

#include <gmime/gmime.h>

#include "core/ascii.h"
#include "core/charset_labels.h"
#include "core/large_buffer.h"
#include "core/utf8.h"

namespace core {

void init_mime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_utf8_text(bytes)) {
        std::string out;
        reserve_large(out, bytes.size());
        out.append(bytes);
        return out;
    }
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

const char* iconv_charset(const char* label) {
    if (!label) return label;
    if (const char* name = charset_for_label(label)) return name;
    return label;
}

bool read_as_utf8(const char* charset) {
    return !charset || ascii_iequals(charset, "us-ascii") || ascii_iequals(iconv_charset(charset), "UTF-8");
}

std::string convert_to_utf8(std::string_view bytes, const char* charset) {
    if (read_as_utf8(charset)) return utf8_lossy(bytes);
    charset = iconv_charset(charset);
    init_mime();
    iconv_t cd = g_mime_iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);  // a charset iconv lacks: as sent
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char buffer[16 * 1024];
    char* in = const_cast<char*>(bytes.data());  // iconv's signature; it only reads
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* o = buffer;
        std::size_t o_left = sizeof buffer;
        // When iconv returns -1, errno says why it stopped; whatever it wrote before stopping is
        // appended first, so no converted text is lost.
        const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        const int err = r == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        // E2BIG only means the 16 KiB buffer filled up: the loop goes round with an empty buffer
        // and `in` already advanced.
        if (err == 0 || err == E2BIG) continue;
        // One bad byte becomes one U+FFFD and the rest is still converted; an incomplete
        // sequence at the very end becomes one U+FFFD.
        out += kReplacement;
        // For example, "A\xFF B" where 0xFF is invalid: "A" is appended, then U+FFFD, and skipping
        // the one byte leaves " B" to convert. Any other error (EINVAL, a truncated sequence)
        // stops the loop.
        if (err == EILSEQ) {
            ++in;
            --in_left;
        } else {
            break;
        }
    }
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    // Null input flushes any pending shift sequence into the buffer.
    iconv(cd, nullptr, nullptr, &o, &o_left);  // what a stateful converter still holds
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    g_mime_iconv_close(cd);
    // Whatever iconv produced, the result is guaranteed valid UTF-8.
    return utf8_lossy(out);
}

}  // namespace core
