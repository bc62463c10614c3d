// libFuzzer target: any bytes through render_message and extract_attachment. Beyond "no crash,
// no hang, no leak" it checks what the page relies on: every text is valid UTF-8 (the JSON writer
// refuses anything else), and the attachment list and the extraction agree.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <glib.h>

#include "core/render.h"

namespace {

void require_utf8(const std::string& s) {
    if (!g_utf8_validate_len(s.data(), s.size(), nullptr)) {
        // g_utf8_validate refuses NUL, which JSON can carry; check the rest around it.
        std::size_t start = 0;
        while (start <= s.size()) {
            std::size_t nul = s.find('\0', start);
            if (nul == std::string::npos) nul = s.size();
            if (!g_utf8_validate_len(s.data() + start, nul - start, nullptr)) std::abort();
            start = nul + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const auto r = core::render::render_message(core::Account{}, 42, raw);
    if (!r) {
        if (r.error() != core::render::kUnreadable) std::abort();
        return 0;
    }
    if (r->uid != 42 || r->encrypted) std::abort();
    for (const std::string* s : {&r->from, &r->to, &r->recipients, &r->subject, &r->date, &r->body, &r->html})
        require_utf8(*s);
    const std::size_t n = r->attachments.size();
    for (std::size_t k = 0; k < n && k < 4; ++k) {
        const auto& info = r->attachments[k];
        require_utf8(info.name);
        require_utf8(info.content_type);
        const auto a = core::render::extract_attachment(raw, k);
        if (!a || a->name != info.name || a->content_type != info.content_type || a->data.size() != info.size)
            std::abort();
    }
    const auto past = core::render::extract_attachment(raw, n);
    if (past || past.error() != core::render::kNoSuchAttachment) std::abort();
    return 0;
}
