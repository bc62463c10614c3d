#include "core/render.h"

namespace core::render {

void init_mime() {}

Result<RenderedMessage> render_message(const Account&, std::uint32_t, std::string_view) {
    return fail(std::string(kUnreadable));
}

Result<AttachmentData> extract_attachment(std::string_view, std::uint64_t) {
    return fail(std::string(kUnreadable));
}

}  // namespace core::render
