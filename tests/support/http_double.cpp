/*
 * Runs the Python HTTP double as a child process for one test. The answers reach it as script.json
 * in a private temporary directory. The child reports its port through a file there and logs each
 * request as one JSON line, which requests() parses. The destructor stops and reaps the child.
 */
#include "tests/support/http_double.h"

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include "core/base64.h"

extern char** environ;

namespace testing_support {

namespace {

// ASCII case-insensitive comparison; the unsigned char casts keep tolower defined for bytes above
// 127.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Linear search, so the first of duplicate names wins.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) return v;
    return "";
}

bool RecordedRequest::has_header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) return true;
    return false;
}

HttpDouble::HttpDouble(std::vector<nlohmann::json> answers, bool tls, const std::string& cert) : tls_(tls) {
    // Written before the spawn so the child finds its script at start-up.
    write_file(dir_ / "script.json", nlohmann::json(answers).dump());
    std::vector<std::string> args = {"/usr/bin/python3", std::string(TAVIMO_SOURCE_DIR) + "/tests/servers/http_double.py",
                                     dir_.path().string()};
    if (tls) {
        args.push_back("--tls");
        args.push_back((testenv() / "ca" / (cert + ".crt")).string());
        args.push_back((testenv() / "ca" / (cert + ".key")).string());
    }
    std::vector<char*> argv;
    // posix_spawn needs a null-terminated array of non-const char pointers, hence data() on the
    // owned strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the HTTP double");
    // The double writes its port once it listens; a busy machine may take long to start Python.
    auto port_file = dir_ / "port";
    bool exited = false;
    // Also stops as soon as the child exits; exited records that it was already reaped. The 10 s
    // are scaled by time_factor, so 40 s by default.
    wait_until([&] { return std::filesystem::exists(port_file) || (exited = waitpid(pid_, nullptr, WNOHANG) == pid_); },
               std::chrono::seconds(10));
    if (!std::filesystem::exists(port_file)) {
        if (!exited) {
            // Killed and reaped so a stalled child does not outlive the failed test.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        throw std::runtime_error(exited ? "the HTTP double exited before it listened" : "the HTTP double did not start");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(read_file(port_file)));
}

HttpDouble::~HttpDouble() {
    // pid_ is positive only after a successful spawn; waitpid reaps the child after SIGTERM.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string HttpDouble::url(std::string_view path) const {
    // TLS uses the name localhost so the certificate matches; plain uses the address.
    return std::string(tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> HttpDouble::requests() const {
    std::vector<RecordedRequest> out;
    // Re-read on every call, so the result covers requests logged up to now.
    std::istringstream in(read_file(dir_ / "requests.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line);
        RecordedRequest r;
        r.method = j["method"];
        r.path = j["path"];
        // Keeps header order and duplicates as the double logged them.
        for (const auto& h : j["headers"]) r.headers.emplace_back(h[0], h[1]);
        auto body = core::base64_decode(j["body_b64"].get<std::string>());
        r.body.assign(body->begin(), body->end());
        out.push_back(std::move(r));
    }
    return out;
}

nlohmann::json json_answer(int status, const nlohmann::json& body) {
    // The body is stored as its serialized text, not as a nested object.
    return {{"status", status}, {"content_type", "application/json"}, {"body", body.dump()}};
}

}  // namespace testing_support
