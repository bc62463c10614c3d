// tavimo-api: drives the router without a window, for tests. One JSON request per input line,
// {"method":…,"path":…,"body":…}; one line per request, {"ok":<answer>} or {"error":"<text>"}.
// Test-only: its options exist nowhere in the program.
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "src/lib/app_state.h"
#include "src/lib/commands.h"
#include "src/lib/router/router.h"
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
    app::AppState state;
    state.store_path = std::filesystem::path(data_dir) / "accounts.json";
    if (auto net = tools::make_test_net(trust_pem, identity_url); net) {
        state.net = std::move(*net);
    } else {
        std::cerr << "tavimo-api: " << net.error() << "\n";
        return 2;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        nlohmann::json out;
        try {
            nlohmann::json req = nlohmann::json::parse(line);
            std::string method = req.value("method", "");
            std::string path = req.value("path", "");
            nlohmann::json body = req.contains("body") ? req["body"] : nlohmann::json(nullptr);
            auto r = app::router::route_api(state, method, path, body);
            if (r) out["ok"] = std::move(*r);
            else out["error"] = r.error();
        } catch (const std::exception& e) {
            out["error"] = std::string("bad request line: ") + e.what();
        }
        // Written like the window writes its answers: a server's invalid UTF-8 becomes U+FFFD.
        std::cout << app::dump_json(out) << std::endl;
    }
    return 0;
}
