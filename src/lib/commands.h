#pragma once
// The page's two native commands. `api_call` carries every request of the page to the router on a
// worker thread; `account_logo` is answered at once on the main thread. Every rejection is a text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "src/lib/app_state.h"
#include "src/lib/desktop_shell.h"
#include "src/lib/worker_pool.h"

namespace app {

using Json = nlohmann::json;

// The router as the dispatcher sees it; production passes the real one (src/lib/router).
struct RouterEntry {
    std::function<core::Result<Json>(AppState&, std::string_view method, std::string_view path, Json body)>
        route_api;
    std::function<core::Result<std::optional<std::string>>(AppState&, std::string_view id)> account_logo;
};
RouterEntry default_router();

// Parses a command's argument text: it must be a JSON object (at most 128 levels deep). The error
// names the command.
core::Result<Json> parse_command_args(std::string_view command, std::string_view args_json);
// A required text argument; the error names the key and the command.
core::Result<std::string> text_arg(std::string_view command, const Json& args, std::string_view key);

// What the window shows while this `api_call` is under way, when its route changes something (the
// router's table says which do); empty for a reading request and for arguments that do not name a
// route. Main thread: reads only the top level's `method` and `path`, and stops once it has both,
// so a body of megabytes that follows them is not parsed here.
std::string_view api_call_change(std::string_view args_json);

// Writes a JSON value as the page receives it: keys in byte order (the value type keeps them so),
// invalid UTF-8 replaced instead of failing.
std::string dump_json(const Json& value);

class Commands {
public:
    Commands(SharedState& shared, WorkerPool& pool, RouterEntry router = default_router());

    // Main thread. Takes the call (moving it out) and returns true for "api_call" and
    // "account_logo", compared exactly; leaves any other call untouched and returns false.
    bool dispatch_command(CommandCall& call);

    // The body of one request job on a worker thread: reads the arguments, runs the router.
    static Reply run_api_call_job(const RouterEntry& router, AppState& state, std::string_view args_json);

private:
    void account_logo(CommandCall& call);
    void api_call(CommandCall& call);

    SharedState& shared_;
    WorkerPool& pool_;
    RouterEntry router_;
};

}  // namespace app
