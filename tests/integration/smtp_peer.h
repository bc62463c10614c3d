#pragma once
// The recording aiosmtpd of the `aiosmtpd` fixture as the tests see it: its ports and login, and
// the messages it stored. Every test sends to recipients of its own, so parallel tests never
// read each other's mail.

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/accounts.h"
#include "core/base64.h"
#include "tests/support/test_env.h"

namespace smtp_peer {

struct Record {
    std::string variant, login, mail_from;
    std::vector<std::string> mail_options, rcpt_tos;
    std::string content;  // the DATA as received, dots unstuffed
};

inline std::map<std::string, std::string> env() {
    return testing_support::read_env_file(testing_support::testenv() / "aiosmtpd" / "env");
}

inline std::uint16_t port(const std::string& variant) {
    return static_cast<std::uint16_t>(std::stoi(env().at(variant + "_PORT")));
}

inline core::Auth login() { return {env().at("USER"), env().at("PASS")}; }

// Every stored message that went to `rcpt`, oldest first.
inline std::vector<Record> received_by(const std::string& rcpt) {
    std::vector<std::pair<std::string, Record>> found;
    std::filesystem::path dir = env().at("MAIL_DIR");
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".json") continue;
        auto j = nlohmann::json::parse(testing_support::read_file(e.path()));
        std::vector<std::string> to = j.at("rcpt_tos").get<std::vector<std::string>>();
        if (std::find(to.begin(), to.end(), rcpt) == to.end()) continue;
        Record r;
        r.variant = j.at("variant").get<std::string>();
        r.login = j.at("login").is_string() ? j.at("login").get<std::string>() : "";
        r.mail_from = j.at("mail_from").get<std::string>();
        r.mail_options = j.at("mail_options").get<std::vector<std::string>>();
        r.rcpt_tos = to;
        auto bytes = core::base64_decode(j.at("content").get<std::string>());
        r.content = std::string(bytes->begin(), bytes->end());
        found.emplace_back(e.path().filename().string(), std::move(r));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Record> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

// A recipient address no other test uses.
inline std::string unique_rcpt(const std::string& tag) {
    static int n = 0;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(now) + "-" + std::to_string(++n) +
           "@example.org";
}

}  // namespace smtp_peer
