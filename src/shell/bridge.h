#pragma once
// The native end of the page's command channel, without any toolkit: the window and the page test
// host both feed it what the page's bridge script posted and send back the text it answers.
//
// A message is the command name as a JSON string, a line feed, and the argument object as JSON
// text; only the name is read here, so a large request body is parsed on the worker that runs it.
// The answer is {"ok": <value>} or {"err": "<text>"}.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "src/lib/desktop_shell.h"
#include "src/lib/worker_pool.h"
#include "src/shell/notifier.h"

namespace shell {

inline constexpr std::string_view kNotifyPermission = "notification_permission";
inline constexpr std::string_view kNotifyRequestPermission = "notification_request_permission";
inline constexpr std::string_view kNotifySend = "notification_send";
// {"url": text}: an http(s) address of a mail's link, handed to the desktop's browser.
inline constexpr std::string_view kOpenLink = "open_link";
inline constexpr std::string_view kNotAWebAddress = "Nur http- und https-Adressen lassen sich öffnen";
// {}: the page lets the window close after it asked the user (see the window's close request).
inline constexpr std::string_view kCloseWindow = "window_close";

// Hands a web address to the desktop (main thread) and reports the outcome through `done`, at once
// or later from the main loop: the window waits for the desktop's launch of the default browser to
// finish; a test host records the address instead.
using LinkOpened = std::function<void(core::Status)>;
using LinkOpener = std::function<void(const std::string& url, LinkOpened done)>;
// Closes the window, which ends the program (main thread).
using WindowCloser = std::function<void()>;
// Hears of the `api_call` requests whose route changes something: `began` on the main thread as
// the request arrives, with the route's text, returning an id; `ended` once it is answered, after
// the answer went to `settle`, on the thread that answered (a worker's).
struct ChangeWatch {
    std::function<std::uint64_t(std::string_view text)> began;
    std::function<void(std::uint64_t id, bool failed)> ended;
};

// An absolute http or https address without blanks or control characters.
bool is_web_address(std::string_view url);

// The answer text the bridge script reads.
std::string reply_text(const app::Reply& reply);

class Bridge {
public:
    using Settle = std::function<void(std::string reply)>;

    // `notifier` may be null (no notification facility): its commands are then unknown. `pool`
    // runs the notifier's blocking calls. Both must outlive the bridge. Without `open_link` the
    // link command is unknown, without `close_window` the close command.
    Bridge(app::DesktopShell::Dispatcher dispatcher, Notifier* notifier, app::WorkerPool& pool,
           LinkOpener open_link = {}, WindowCloser close_window = {}, ChangeWatch changes = {});

    // Main thread. `settle` is called exactly once, possibly later and from another thread.
    void handle(std::string_view message, Settle settle);

private:
    void notification(std::string_view name, std::string args_json, Settle settle);
    void open_link(const std::string& args_json, Settle settle);

    app::DesktopShell::Dispatcher dispatcher_;
    Notifier* notifier_;
    app::WorkerPool& pool_;
    LinkOpener open_link_;
    WindowCloser close_window_;
    ChangeWatch changes_;
};

}  // namespace shell
