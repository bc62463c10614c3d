/*
 * Turns the page's native command calls into router requests. dispatch_command picks a handler by
 * exact name: account_logo answers on the calling thread, while api_call moves the argument text
 * and the settle callback into a job on the worker pool, where run_api_call_job parses and routes
 * it. Both paths first check that the shared state is registered, and every failure reaches the
 * page as a text through settle. api_call_change reads just enough of the same argument text on
 * the main thread to tell whether the route changes something.
 */
#include "src/lib/commands.h"

#include <exception>
#include <memory>
#include <utility>

#include "src/lib/router/router.h"

namespace app {
namespace {

// Shared by the SAX reader on the main thread and the full parse on the worker, so both stop at
// the same nesting; the error text in parse_command_args repeats the number 128.
constexpr int kMaxArgsDepth = 128;

// For example, ("api_call", "method", "fehlt") gives "Ungültiges Argument `method` für den Befehl
// api_call: fehlt".
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
    return "Ungültiges Argument `" + std::string(key) + "` für den Befehl " + std::string(command) + ": " +
           std::string(reason);
}

// Read before the router so that a missing registration is an argument error, not a crash.
core::Result<std::shared_ptr<AppState>> state_arg(std::string_view command, const SharedState& shared) {
    auto state = shared.get();
    if (!state) return core::fail(arg_error(command, "state", "der Anwendungszustand ist nicht registriert"));
    return state;
}

// The top level's `method` and `path` texts of an argument object, nothing else kept. Aborting the
// parse (returning false) once both are in is how nlohmann's SAX reader stops early.
struct RequestLine : Json::json_sax_t {
    std::string method, path;
    bool have_method = false, have_path = false;
    int depth = 0;
    // Records which top-level key the next value belongs to; every value resets it, so only a key
    // that is directly followed by its text counts.
    enum class Key { other, method, path } next = Key::other;

    bool done() const { return have_method && have_path; }
    bool value() {  // any value but a text: the key's value is not one we take
        next = Key::other;
        return true;
    }
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool string(string_t& s) override {
        // Depth 1 is the inside of the top-level object, so a "method" key in a nested object or
        // array is ignored; a repeated top-level key overwrites the earlier text.
        if (depth == 1 && next == Key::method) method = s, have_method = true;
        if (depth == 1 && next == Key::path) path = s, have_path = true;
        next = Key::other;
        // Returning false ends sax_parse without throwing, so done() has to be checked after the
        // parse returns.
        return !done();
    }
    bool nest() {  // the same depth bound as the parse on the worker
        next = Key::other;
        // A 129th level aborts the parse, and the request then counts as naming no route unless
        // both keys were already read.
        return ++depth <= kMaxArgsDepth;
    }
    bool unnest() {
        --depth;
        return true;
    }
    bool start_object(std::size_t) override { return nest(); }
    bool end_object() override { return unnest(); }
    bool start_array(std::size_t) override { return nest(); }
    bool end_array() override { return unnest(); }
    bool key(string_t& k) override {
        next = depth != 1 ? Key::other : k == "method" ? Key::method : k == "path" ? Key::path : Key::other;
        return true;
    }
    // Malformed JSON ends the parse without an exception; anything already read is kept.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::string_view api_call_change(std::string_view args_json) {
    RequestLine line;
    try {
        // Any exception from the reader counts as arguments that name no route.
        Json::sax_parse(args_json, &line);
    } catch (const std::exception&) {
        return {};
    }
    // A missing key, or a key whose value is not a text, gives the empty view.
    if (!line.done()) return {};
    return router::change_under_way(line.method, line.path);
}

RouterEntry default_router() {
    return {
        [](AppState& s, std::string_view m, std::string_view p, Json b) {
            return router::route_api(s, m, p, std::move(b));
        },
        [](AppState& s, std::string_view id) { return router::account_logo(s, id); },
    };
}

core::Result<Json> parse_command_args(std::string_view command, std::string_view args_json) {
    const std::string context = "Die Argumente des Befehls " + std::string(command);
    Json args;
    try {
        // The callback sees every parse event with its depth. length_error is caught on its own,
        // so the depth limit gets its own message instead of the parser's.
        args = Json::parse(args_json, [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxArgsDepth) throw std::length_error("zu tief verschachtelt");
            return true;
        });
    } catch (const std::length_error&) {
        return core::fail(context + " sind zu tief verschachtelt (mehr als 128 Ebenen)");
    } catch (const std::exception& e) {
        return core::fail(context + " sind kein gültiges JSON: " + e.what());
    }
    // Arrays, texts and numbers are valid JSON but are rejected here.
    if (!args.is_object()) return core::fail(context + " sind kein JSON-Objekt");
    return args;
}

core::Result<std::string> text_arg(std::string_view command, const Json& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end()) return core::fail(arg_error(command, key, "fehlt"));
    if (!it->is_string()) return core::fail(arg_error(command, key, "ist kein Text"));
    return it->get<std::string>();
}

std::string dump_json(const Json& value) {
    // Compact output, non-ASCII kept as UTF-8 rather than escaped, and invalid bytes replaced with
    // U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Commands::Commands(SharedState& shared, WorkerPool& pool, RouterEntry router)
    : shared_(shared), pool_(pool), router_(std::move(router)) {}

bool Commands::dispatch_command(CommandCall& call) {
    if (call.name == "account_logo") {
        account_logo(call);
        return true;
    }
    if (call.name == "api_call") {
        api_call(call);
        return true;
    }
    return false;
}

void Commands::account_logo(CommandCall& call) {
    // Moving the call out empties the caller's object, as dispatch_command promises. Each TRY
    // returns from the lambda only, so every error still reaches settle.
    CommandCall taken = std::move(call);
    auto answer = [&]() -> Reply {
        auto state = TRY(state_arg("account_logo", shared_));
        Json args = TRY(parse_command_args("account_logo", taken.args_json));
        std::string id = TRY(text_arg("account_logo", args, "id"));
        // Short: the router holds the vault lock only for the lookup.
        std::optional<std::string> logo = TRY(router_.account_logo(*state, id));
        // A missing logo is settled as JSON null, not as an error.
        if (!logo) return Json(nullptr);
        return Json(std::move(*logo));
    }();
    taken.settle(std::move(answer));
}

void Commands::api_call(CommandCall& call) {
    auto state = state_arg("api_call", shared_);
    if (!state) {
        call.settle(core::fail(state.error()));
        // Leaves the caller's call emptied on failure too, the same as on the submit path.
        call = {};
        return;
    }
    // The arguments are read on the worker: a body with attachments can be megabytes of JSON.
    pool_.submit([router = router_, state = std::move(*state), args = std::move(call.args_json),
                  settle = std::move(call.settle)]() mutable {
        Reply reply = run_api_call_job(router, *state, args);
        state.reset();  // a job holds the state only while it runs
        settle(std::move(reply));
    });
    call = {};
}

Reply Commands::run_api_call_job(const RouterEntry& router, AppState& state, std::string_view args_json) {
    try {
        Json args = TRY(parse_command_args("api_call", args_json));
        std::string method = TRY(text_arg("api_call", args, "method"));
        std::string path = TRY(text_arg("api_call", args, "path"));
        Json body = nullptr;
        // The body is optional: when absent it is null. It is moved out because args is dropped
        // after this call.
        if (auto it = args.find("body"); it != args.end()) body = std::move(*it);
        // A router failure is passed on unchanged; only exceptions are turned into texts below.
        return router.route_api(state, method, path, std::move(body));
    } catch (const std::exception& e) {
        // A broken invariant below ends this request only; the program keeps serving.
        return core::fail(std::string("Die Anfrage ist abgebrochen: ") + e.what());
    } catch (...) {
        return core::fail("Die Anfrage ist abgebrochen");
    }
}

}  // namespace app
