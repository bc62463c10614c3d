#pragma once
// The native end of the page's command channel, without any toolkit: the window and the page test
// host both feed it what the page's bridge script posted and send back the text it answers.
//
// A message is the command name as a JSON string, a line feed, and the argument object as JSON
// text; only the name is read here, so a large request body is parsed on the worker that runs it.
// The answer is {"ok": <value>} or {"err": "<text>"}.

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

// The answer text the bridge script reads.
std::string reply_text(const app::Reply& reply);

class Bridge {
public:
    using Settle = std::function<void(std::string reply)>;

    // `notifier` may be null (no notification facility): its commands are then unknown. `pool`
    // runs the notifier's blocking calls. Both must outlive the bridge.
    Bridge(app::DesktopShell::Dispatcher dispatcher, Notifier* notifier, app::WorkerPool& pool);

    // Main thread. `settle` is called exactly once, possibly later and from another thread.
    void handle(std::string_view message, Settle settle);

private:
    void notification(std::string_view name, std::string args_json, Settle settle);

    app::DesktopShell::Dispatcher dispatcher_;
    Notifier* notifier_;
    app::WorkerPool& pool_;
};

}  // namespace shell
