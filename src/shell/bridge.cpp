/*
 * Turns a posted message into one answer text. handle reads the name line and answers the
 * notification, link and close commands itself; every other command goes to the dispatcher with a
 * settle that wraps its Reply through reply_text. An api_call whose route changes something is
 * also reported to the ChangeWatch when it begins and when it is answered.
 */
#include "src/shell/bridge.h"

#include <exception>
#include <memory>
#include <utility>

#include "src/lib/commands.h"

namespace shell {
namespace {

using app::Json;

// The command name: a JSON string on the first line. Anything else is refused before dispatch.
core::Result<std::string> command_name(std::string_view first_line) {
    // A parse error and a value that is not a string end in the same refusal, so no JSON exception
    // leaves here.
    try {
        Json name = Json::parse(first_line);
        if (name.is_string()) return name.get<std::string>();
    } catch (const std::exception&) {
    }
    return core::fail("Ungültige Befehlsnachricht");
}

}  // namespace

bool is_web_address(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme;
    for (char c : url.substr(0, colon)) scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (scheme != "http" && scheme != "https") return false;
    if (!url.substr(colon + 1).starts_with("//") || url.size() <= colon + 3) return false;
    // The whole address is checked: any blank, control character or DEL refuses it.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    return true;
}

std::string reply_text(const app::Reply& reply) {
    Json envelope = Json::object();
    if (reply)
        envelope["ok"] = *reply;
    else
        envelope["err"] = reply.error();
    return app::dump_json(envelope);
}

Bridge::Bridge(app::DesktopShell::Dispatcher dispatcher, Notifier* notifier, app::WorkerPool& pool,
               LinkOpener open_link, WindowCloser close_window, ChangeWatch changes)
    : dispatcher_(std::move(dispatcher)),
      notifier_(notifier),
      pool_(pool),
      open_link_(std::move(open_link)),
      close_window_(std::move(close_window)),
      changes_(std::move(changes)) {}

void Bridge::handle(std::string_view message, Settle settle) {
    const std::size_t nl = message.find('\n');
    auto name = command_name(message.substr(0, nl));
    if (!name) return settle(reply_text(core::fail(name.error())));
    // Without a line feed nl is npos, the whole message is the name, and the arguments default to
    // an empty object.
    std::string args = nl == std::string_view::npos ? std::string("{}") : std::string(message.substr(nl + 1));

    // Without a notifier these names fall through to the dispatcher.
    if (notifier_ &&
        (*name == kNotifyPermission || *name == kNotifyRequestPermission || *name == kNotifySend))
        return notification(*name, std::move(args), std::move(settle));

    if (open_link_ && *name == kOpenLink) return open_link(args, std::move(settle));
    if (close_window_ && *name == kCloseWindow) {
        // Answered first: the page that asked goes away with the window.
        settle(reply_text(app::Json(nullptr)));
        return close_window_();
    }

    // Shared so the plain answer and its change-tracking replacement capture the same settle.
    auto shared_settle = std::make_shared<Settle>(std::move(settle));
    std::function<void(app::Reply)> answer = [shared_settle](app::Reply r) { (*shared_settle)(reply_text(r)); };
    // Known here, before any worker runs it: a close that comes next already waits for it.
    if (changes_.began && *name == "api_call") {
        if (std::string_view text = app::api_call_change(args); !text.empty()) {
            // began runs here, on the calling thread; the answer is sent before ended fires.
            answer = [shared_settle, id = changes_.began(text), ended = changes_.ended](app::Reply r) {
                const bool failed = !r;
                (*shared_settle)(reply_text(r));
                if (ended) ended(id, failed);
            };
        }
    }
    app::CommandCall call{*name, std::move(args), std::move(answer)};
    // A call not taken is left as it was, its settle too (which ends a change it began).
    if (!dispatcher_ || !dispatcher_(call)) call.settle(core::fail("Unbekannter Befehl: " + *name));
}

void Bridge::open_link(const std::string& args_json, Settle settle) {
    // The immediately called lambda lets TRY return early from either the parse or the url lookup
    // into one Result.
    auto url = [&]() -> core::Result<std::string> {
        const std::string name(kOpenLink);
        app::Json args = TRY(app::parse_command_args(name, args_json));
        std::string text = TRY(app::text_arg(name, args, "url"));
        // The page only hands over web addresses; anything else never reaches the desktop.
        if (!is_web_address(text)) return core::fail(std::string(kNotAWebAddress));
        return text;
    }();
    if (!url) return settle(reply_text(core::fail(url.error())));
    // Answered once the desktop has tried: a browser that cannot be started is the page's error.
    open_link_(*url, [settle = std::move(settle)](core::Status opened) {
        settle(reply_text(opened ? app::Reply(nullptr) : app::Reply(core::fail(opened.error()))));
    });
}

void Bridge::notification(std::string_view name, std::string args_json, Settle settle) {
    // Captured by value, because the job runs later on a pool thread after this call's arguments
    // are gone.
    pool_.submit([notifier = notifier_, name = std::string(name), args_json = std::move(args_json),
                  settle = std::move(settle)] {
        auto reply = [&]() -> app::Reply {
            Json args = TRY(app::parse_command_args(name, args_json));
            if (name == kNotifyPermission) return Json(notifier->permission_granted());
            if (name == kNotifyRequestPermission) return Json(notifier->request_permission());
            std::string title = TRY(app::text_arg(name, args, "title"));
            std::string body;
            // An absent or null body stays empty; a present value must be text.
            if (auto it = args.find("body"); it != args.end() && !it->is_null())
                body = TRY(app::text_arg(name, args, "body"));
            TRY_STATUS(notifier->send(title, body));
            return Json(nullptr);
        }();
        settle(reply_text(reply));
    });
}

}  // namespace shell
