// Test-only page host (never installed): serves the embedded page and the shell's bridge script
// over HTTP on 127.0.0.1 so that a real browser can drive the page against the real router.
//
//   tavimo-page-host --data-dir DIR [--trust-pem FILE] [--identity-url URL] [--seed-vault PASSPHRASE]
//                    [--link-error TEXT]
//
// --seed-vault writes an empty vault under that passphrase first, so a test starts with a vault
// file as a returning user has one. --link-error makes every web address fail to open with that
// text, as a desktop without a browser does. The other options are those of tavimo-api.
// Prints "LISTENING http://127.0.0.1:<port>/" once ready. Routes:
//   GET  /__shell/bridge.js       the window's bridge script, behind a stand-in for WebKit's
//                                 script-message channel (a POST to /__shell/invoke)
//   POST /__shell/invoke          one bridge message; answers the bridge's reply text
//   GET  /__shell/notifications   the notifications the page sent, as a JSON list
//   GET  /__shell/links           the web addresses the page handed over to open, as a JSON list
//   GET  anything else            the embedded page, resolved as the window resolves it
// A request whose Host is not 127.0.0.1:<port>, or whose Origin is foreign, gets 403: no other
// site and no rebound name can reach the router through it. Ends on SIGTERM or SIGINT.

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/lib/commands.h"
#include "src/lib/desktop_shell.h"
#include "src/lib/worker_pool.h"
#include "src/shell/assets.h"
#include "src/shell/bridge.h"
#include "tests/tools/tool_net.h"

namespace {

constexpr std::string_view kChannelStandIn =
    "// Page host only: WebKit's script-message channel, carried over HTTP to the same origin.\n"
    "window.webkit = { messageHandlers: { tavimo: { postMessage: (text) =>\n"
    "  fetch('/__shell/invoke', { method: 'POST', body: text }).then((r) => r.text()) } } };\n";

class RecordingNotifier final : public shell::Notifier {
public:
    bool permission_granted() override { return true; }
    std::string request_permission() override { return "granted"; }
    core::Status send(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({{"body", body}, {"title", title}});
        return {};
    }
    std::string sent_json() {
        std::lock_guard lock(mutex_);
        return app::dump_json(sent_);
    }

private:
    std::mutex mutex_;
    nlohmann::json sent_ = nlohmann::json::array();
};

struct Host {
    std::string authority;  // "127.0.0.1:<port>"
    std::unique_ptr<shell::Bridge> bridge;
    RecordingNotifier* notifier = nullptr;
    nlohmann::json links = nlohmann::json::array();  // main loop only, as the bridge's link command
    std::string link_error;                           // when set, every link fails to open with it
};

void respond(SoupServerMessage* msg, int status, const char* type, std::string_view body) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

bool trusted(Host& host, SoupServerMessage* msg) {
    SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
    const char* authority = soup_message_headers_get_one(h, "Host");
    const char* origin = soup_message_headers_get_one(h, "Origin");
    if (!authority || host.authority != authority) return false;
    return !origin || std::string("http://") + host.authority == origin;
}

void invoke(Host& host, SoupServerMessage* msg) {
    SoupMessageBody* request = soup_server_message_get_request_body(msg);
    GBytes* bytes = soup_message_body_flatten(request);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string message(data ? data : "", size);
    g_bytes_unref(bytes);

    soup_server_message_pause(msg);
    g_object_ref(msg);
    host.bridge->handle(message, [msg](std::string reply) {
        // Back on the main loop, where libsoup lives.
        auto* job = new std::pair<SoupServerMessage*, std::string>(msg, std::move(reply));
        g_idle_add(
            [](gpointer p) -> gboolean {
                std::unique_ptr<std::pair<SoupServerMessage*, std::string>> job(
                    static_cast<std::pair<SoupServerMessage*, std::string>*>(p));
                respond(job->first, 200, "application/json", job->second);
                soup_server_message_unpause(job->first);
                g_object_unref(job->first);
                return G_SOURCE_REMOVE;
            },
            job);
    });
}

void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    Host& host = *static_cast<Host*>(data);
    if (!trusted(host, msg)) return respond(msg, 403, "text/plain", "forbidden");
    const std::string method = soup_server_message_get_method(msg);
    const std::string_view p = path;
    if (method == "POST" && p == "/__shell/invoke") return invoke(host, msg);
    if (method != "GET") return respond(msg, 405, "text/plain", "method not allowed");
    if (p == "/__shell/bridge.js")
        return respond(msg, 200, "text/javascript",
                       std::string(kChannelStandIn) + std::string(shell::bridge_script()));
    if (p == "/__shell/notifications")
        return respond(msg, 200, "application/json", host.notifier->sent_json());
    if (p == "/__shell/links") return respond(msg, 200, "application/json", app::dump_json(host.links));
    const app::Asset* asset = shell::resolve_asset(shell::embedded::page_assets(), p);
    if (!asset) return respond(msg, 404, "text/plain", "not found");
    respond(msg, 200, std::string(asset->content_type).c_str(), asset->body());
}

}  // namespace

int main(int argc, char** argv) {
    std::string data_dir, trust_pem, identity_url, seed_passphrase, link_error;
    bool seed = false;
    const char* usage =
        "usage: tavimo-page-host --data-dir DIR [--trust-pem FILE] [--identity-url URL] [--seed-vault "
        "PASSPHRASE] [--link-error TEXT]\n";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fputs(usage, stderr);
            return 2;
        }
        if (a == "--data-dir")
            data_dir = argv[++i];
        else if (a == "--trust-pem")
            trust_pem = argv[++i];
        else if (a == "--identity-url")
            identity_url = argv[++i];
        else if (a == "--seed-vault")
            seed = true, seed_passphrase = argv[++i];
        else if (a == "--link-error")
            link_error = argv[++i];
        else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (data_dir.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    std::signal(SIGPIPE, SIG_IGN);
    auto state = std::make_shared<app::AppState>();
    state->store_path = std::filesystem::path(data_dir) / "accounts.json";
    auto net = tools::make_test_net(trust_pem, identity_url);
    if (!net) {
        std::fprintf(stderr, "tavimo-page-host: %s\n", net.error().c_str());
        return 2;
    }
    state->net = std::move(*net);
    if (seed) {
        core::UnlockedStore empty;
        empty.salt = core::random_salt();
        if (auto saved = core::save_store(state->store_path, seed_passphrase, empty); !saved) {
            std::fprintf(stderr, "tavimo-page-host: --seed-vault: %s\n", saved.error().c_str());
            return 2;
        }
    }
    app::SharedState shared;
    shared.manage(state);
    auto* pool = new app::WorkerPool();  // lives until the process ends, like the program's
    auto* commands = new app::Commands(shared, *pool);
    auto* notifier = new RecordingNotifier();

    Host host;
    host.notifier = notifier;
    host.link_error = link_error;
    host.bridge = std::make_unique<shell::Bridge>(
        [commands](app::CommandCall& call) { return commands->dispatch_command(call); }, notifier, *pool,
        [&host](const std::string& url, shell::LinkOpened done) {
            if (!host.link_error.empty()) return done(core::fail(host.link_error));
            host.links.push_back(url);
            done({});
        });

    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, handle, &host, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GError* error = nullptr;
    if (!soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error)) {
        std::fprintf(stderr, "tavimo-page-host: %s\n", error->message);
        return 1;
    }
    g_object_unref(address);
    g_object_unref(loopback);
    GSList* uris = soup_server_get_uris(server);
    const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    host.authority = "127.0.0.1:" + std::to_string(port);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    std::printf("LISTENING http://%s/\n", host.authority.c_str());
    std::fflush(stdout);
    g_main_loop_run(loop);
    std::fflush(nullptr);
    std::_Exit(0);  // requests still running are dropped, as in the program
}
