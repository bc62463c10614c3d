// One attachment of a message, fetched again by its position: as a data URI for the preview, or
// saved as a plain file into Downloads below $HOME.
#include <system_error>

#include "core/base64.h"
#include "core/imap.h"
#include "core/pop3_store.h"
#include "core/render.h"
#include "src/lib/router/attachment_file.h"
#include "src/lib/router/helpers.h"
#include "src/lib/router/list_helpers.h"
#include "src/lib/router/message_address.h"
#include "src/lib/router/routes.h"

namespace app::router {
namespace {

// Fetches the raw message again and picks the attachment from it. POP3 mail comes from the local
// sealed store, IMAP mail from the server's mailbox.
core::Result<core::render::AttachmentData> fetch_attachment(AppState& app, const ApiRequest& req) {
    const core::Account account = TRY(account_by_id(app, body_string(req.body, "id")));
    const auto uid = body_uid(req.body);
    if (!uid) return core::fail(kMissingUid);
    // An absent or unusable index means the first attachment, 0.
    const std::uint64_t index = body_unsigned(req.body, "index").value_or(0);
    std::string raw;
    if (account.is_pop3()) {
        const LocalStore store = TRY(local_store(app, account));
        raw = TRY(core::pop3::read_local_message(store.key, store.dir, *uid));
    } else {
        std::string mailbox = body_string(req.body, "mailbox");
        // An empty mailbox name falls back to INBOX.
        if (mailbox.empty()) mailbox = "INBOX";
        raw = TRY(core::imap::imap_raw_message(app.net, account, mailbox, *uid));
    }
    return core::render::extract_attachment(raw, index);
}

}  // namespace

ApiResult attachment_data(AppState& app, const ApiRequest& req) {
    const core::render::AttachmentData a = TRY(fetch_attachment(app, req));
    // Without a content type the URI still has a media type, for example
    // "data:application/octet-stream;base64,…".
    const std::string type = a.content_type.empty() ? "application/octet-stream" : a.content_type;
    return Json{{"dataUri", "data:" + type + ";base64," + core::base64_encode(a.data)}};
}

ApiResult attachment_save(AppState& app, const ApiRequest& req) {
    const core::render::AttachmentData a = TRY(fetch_attachment(app, req));
    // A name that is blank after cleaning becomes "anhang", so write_new_file always gets a name;
    // its numbering then applies as usual.
    std::string name = sanitize_file_name(a.name);
    if (is_blank(name)) name = "anhang";
    const std::filesystem::path folder = home_or_current_dir() / "Downloads";
    std::error_code ignored;
    // The error is ignored because a folder that is still missing makes the open in write_new_file
    // fail, and that OS text is returned.
    std::filesystem::create_directories(folder, ignored);  // a failure shows in the write below
    const std::filesystem::path path = TRY(write_new_file(folder, name, a.data));
    return Json{{"name", name}, {"ok", true}, {"path", utf8_lossy(path.string())}};
}

}  // namespace app::router
