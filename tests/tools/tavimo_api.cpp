// tavimo-api: drives the router without a window, for tests. One JSON request per input line,
// {"method":…,"path":…,"body":…}; one line per request, {"ok":<answer>} or {"error":"<text>"}.
// Test-only: its options exist nowhere in the program. Every input line gets exactly one answer
// line, whatever it holds: it is read by the program's own command layer (same depth cap, same
// handling of bytes that are not UTF-8), and a NUL byte, which that layer's JSON reader would take
// for the end of the text, is refused. Like the program, it takes the data folder's lock first.
#include <cstring>
#include <future>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "src/lib/app_dirs.h"
#include "src/lib/app_state.h"
#include "src/lib/commands.h"
#include "src/lib/startup.h"
#include "src/lib/worker_pool.h"
#include "tests/tools/tool_net.h"

int main(int argc, char** argv) {
    std::string data_dir, trust_pem, identity_url;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "tavimo-api: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--data-dir") data_dir = value();
        else if (a == "--trust-pem") trust_pem = value();
        else if (a == "--identity-url") identity_url = value();
        else {
            std::cerr << "usage: tavimo-api --data-dir DIR [--trust-pem FILE] [--identity-url URL]\n";
            return 2;
        }
    }
    if (data_dir.empty()) {
        std::cerr << "tavimo-api: --data-dir is required\n";
        return 2;
    }
    app::prepare_process();
    app::AppState state;
    state.store_path = std::filesystem::path(data_dir) / "accounts.json";
    // As the program does: the folder first, so that the lock is taken in it before any write.
    app::create_private_dirs(data_dir);
    if (auto lock = app::lock_data_folder(data_dir); lock) {
        state.folder_lock = std::move(*lock);
    } else {
        std::cerr << "tavimo-api: " << lock.error() << "\n";
        return 3;
    }
    if (auto net = tools::make_test_net(trust_pem, identity_url); net) {
        state.net = std::move(*net);
    } else {
        std::cerr << "tavimo-api: " << net.error() << "\n";
        return 2;
    }

    const app::RouterEntry router = app::default_router();
    // Requests run on a worker thread as in the program, with the workers' stack.
    app::WorkerPool pool(1);
    std::string line;
    while (std::getline(std::cin, line)) {
        app::Reply reply = core::fail("Die Anfragezeile enthält ein NUL-Byte");
        if (line.find('\0') == std::string::npos) {
            std::promise<app::Reply> answer;
            pool.submit([&] {
                try {
                    answer.set_value(app::Commands::run_api_call_job(router, state, line));
                } catch (const std::exception& e) {
                    answer.set_value(core::fail(std::string(e.what())));
                }
            });
            reply = answer.get_future().get();
        }
        nlohmann::json out;
        if (reply) out["ok"] = std::move(*reply);
        else out["error"] = std::move(reply).error();
        // Invalid UTF-8 in an answer (a parser's text quoting the bad bytes) is written as U+FFFD.
        std::cout << app::dump_json(out) << std::endl;
    }
    return 0;
}
