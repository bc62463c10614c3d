// Hostile received mail through the headless driver (the program's command layer, workers and
// router) against Dovecot: over POP3 each is stored with its neighbours and opens from the store;
// over IMAP each opens from the server.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dovecot_users.h"
#include "tests/support/hostile_mail.h"
#include "tests/support/test_env.h"

namespace {

using nlohmann::json;
using testing_support::DovecotUser;

// One driver process: every request a line, every answer a line. The process must end normally.
std::vector<json> drive(const std::filesystem::path& data, const std::vector<json>& requests) {
    // This temporary directory holds the driver's standard input and output files for this one
    // run.
    testing_support::TempDir io;
    std::string lines;
    for (const json& r : requests) lines += r.dump() + "\n";
    testing_support::write_file(io / "in", lines);
    // The shell command runs the driver with the data folder and the test CA as trust PEM,
    // redirecting stdin and stdout to the files. Paths are wrapped in single quotes, so none of
    // them may contain a single quote.
    const std::string cmd = std::string("'") + TAVIMO_BINARY_DIR + "/tavimo-api' --data-dir '" + data.string() +
                            "' --trust-pem '" + (testing_support::testenv() / "ca" / "ca.crt").string() + "' < '" +
                            (io / "in").string() + "' > '" + (io / "out").string() + "'";
    const int status = testing_support::run_command(cmd);
    // A bad exit status is reported but does not stop the function. The answers that were written
    // are still parsed and returned.
    EXPECT_EQ(status, 0) << "the driver ended abnormally";
    std::vector<json> out;
    std::istringstream in(testing_support::read_file(io / "out"));
    // Each output line is parsed as one JSON answer. A line that is not JSON makes json::parse
    // throw, which fails the test.
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    EXPECT_EQ(out.size(), requests.size());
    // Resizing pads missing answers with null and drops extra ones. Callers can then index by
    // request position, and a padded entry fails their contains("ok") check.
    out.resize(requests.size());
    return out;
}

// The "body" key is added only when a body is given, because the default null is left out.
json req(const char* method, const std::string& path, json body = nullptr) {
    json r{{"method", method}, {"path", path}};
    if (!body.is_null()) r["body"] = std::move(body);
    return r;
}

// Both accounts use the same user and address. The first reads over POP3S and leaves messages on
// the server. The second has no protocol key and is used for IMAP listing.
json accounts(const DovecotUser& u) {
    return json::array({
        {{"address", u.user}, {"protocol", "pop3"}, {"pop3LeaveOnServer", true},
         {"pop3", {{"host", "localhost"}, {"port", u.pop3s_port}, {"secure", true}}},
         {"imap", {{"host", "localhost"}, {"port", u.imaps_port}}}, {"smtp", {{"host", "localhost"}}},
         {"auth", {{"user", u.user}, {"pass", u.pass}}}},
        {{"address", u.user}, {"imap", {{"host", "localhost"}, {"port", u.imaps_port}}},
         {"smtp", {{"host", "localhost"}}}, {"auth", {{"user", u.user}, {"pass", u.pass}}}},
    });
}

// Every driver run is a new process, so each request list below starts with this unlock.
const json kUnlock = req("POST", "/api/unlock", {{"passphrase", "geheim"}});

// A data folder with the user's POP3 and IMAP accounts saved by one driver run: their ids.
std::pair<std::string, std::string> saved_accounts(const std::filesystem::path& data, const DovecotUser& u) {
    const json list = accounts(u);
    // Answer 0 is the unlock; answers 1 and 2 carry the ids of the POP3 and IMAP accounts.
    const std::vector<json> got = drive(data, {kUnlock, req("POST", "/api/accounts", list[0]), req("POST", "/api/accounts", list[1])});
    for (const json& g : got) EXPECT_TRUE(g.contains("ok")) << g.dump();
    return {got[1]["ok"]["account"]["id"], got[2]["ok"]["account"]["id"]};
}

std::string plain(const std::string& subject) {
    return "From: Seed <seed@example.org>\r\nSubject: " + subject + "\r\nDate: Tue, 2 Jan 2024 09:05:07 +0100\r\n\r\nHallo\r\n";
}

TEST(HostileMail, EachOpensAndEachSyncStoresItAndItsNeighbours) {
    const DovecotUser user = testing_support::add_dovecot_user("hostile");
    const std::vector<testing_support::HostileMail> mails = testing_support::hostile_mails();
    // The hostile mails sit between two plain mails. A hostile one that stopped or derailed the
    // sync would then show up as a missing neighbour.
    testing_support::dovecot_save(user, "INBOX", plain("davor"));
    for (const auto& m : mails) testing_support::dovecot_save(user, "INBOX", m.raw);
    testing_support::dovecot_save(user, "INBOX", plain("danach"));
    testing_support::TempDir data;
    const auto [pop_id, imap_id] = saved_accounts(data.path(), user);
    const std::vector<json> got = drive(data.path(), {kUnlock, req("POST", "/api/pop3/sync", {{"id", pop_id}}),
                                                      req("POST", "/api/pop3/sync", {{"id", pop_id}}),  // a later sync
                                                      req("GET", "/api/inbox?id=" + pop_id),
                                                      req("GET", "/api/inbox?id=" + imap_id)});
    for (const json& g : got) ASSERT_TRUE(g.contains("ok")) << g.dump().substr(0, 300);
    // The first sync counts every saved message: each hostile mail plus the two neighbours.
    // Because mail is left on the server, the second sync must find nothing new, which shows
    // already stored messages are recognised.
    EXPECT_EQ(got[1]["ok"]["new"], mails.size() + 2);
    EXPECT_EQ(got[2]["ok"]["new"], 0);

    // Every stored row and every server row, by subject: the neighbours and each hostile mail.
    auto uids_by_subject = [](const json& rows) {
        std::map<std::string, std::uint64_t> out;
        // Rows are keyed by subject, and a repeated subject keeps its last uid. The hostile mails
        // therefore need distinct subjects.
        for (const json& r : rows) out[r["subject"].get<std::string>()] = r["uid"].get<std::uint64_t>();
        return out;
    };
    // The inbox answer is accepted either as a bare array or as an object with a "messages" array.
    const json& pop_rows = got[3]["ok"].is_array() ? got[3]["ok"] : got[3]["ok"]["messages"];
    const json& imap_rows = got[4]["ok"].is_array() ? got[4]["ok"] : got[4]["ok"]["messages"];
    const auto pop = uids_by_subject(pop_rows), imap = uids_by_subject(imap_rows);
    EXPECT_TRUE(pop.contains("davor") && pop.contains("danach"));
    // All opens go into one more driver run, again starting with the unlock. For each mail the
    // POP3 open is queued first, then the IMAP open.
    std::vector<json> opens{kUnlock};
    for (const auto& m : mails) {
        ASSERT_TRUE(pop.contains(m.subject)) << m.name << " not stored";
        opens.push_back(req("GET", "/api/message?id=" + pop_id + "&uid=" + std::to_string(pop.at(m.subject))));
        if (imap.contains(m.subject))
            opens.push_back(req("GET", "/api/message?id=" + imap_id + "&uid=" + std::to_string(imap.at(m.subject))));
        else
            ADD_FAILURE() << m.name << " not listed over IMAP";
    }
    const std::vector<json> opened = drive(data.path(), opens);
    // k starts at 1 to skip the unlock answer. It then walks the answers in the order the opens
    // were queued.
    std::size_t k = 1;
    for (const auto& m : mails) {
        for (const char* via : {"pop3", "imap"}) {
            // This guards the index when fewer than two opens per mail were queued.
            if (k >= opened.size()) break;
            const json& o = opened[k++];
            ASSERT_TRUE(o.contains("ok")) << m.name << " via " << via << ": " << o.dump().substr(0, 300);
            const json& message = o["ok"]["message"];
            EXPECT_EQ(message["subject"], m.subject) << m.name << " via " << via;
            // The sender is compared only when the hostile mail names the one it expects.
            if (m.from) EXPECT_EQ(message["from"], *m.from) << m.name << " via " << via;
            EXPECT_EQ(message["attachments"].size(), m.attachments) << m.name << " via " << via;
            // One line per successful open is printed, as a record of which mails opened by which
            // route.
            std::printf("%-24s %-5s opens\n", m.name.c_str(), via);
        }
    }
}

// Nothing in the driver set the MIME library up before the first list: a raw 8-bit Subject
// ended it there.
TEST(HostileMail, TheDriversFirstListShowsARaw8BitSubject) {
    const DovecotUser user = testing_support::add_dovecot_user("raw8bit");
    // The Subject carries unencoded 8-bit bytes, not an encoded word.
    testing_support::dovecot_save(user, "INBOX",
                                  "From: a@example.org\r\nSubject: Gr\xfc\xdf" "e aus K\xf6ln\r\n\r\nHallo\r\n");
    testing_support::TempDir data;
    // Only the IMAP account is used, so the row comes straight from the server listing.
    const std::string imap_id = saved_accounts(data.path(), user).second;
    // A fresh driver: unlocking reaches no MIME code, the list is the first request that does.
    const std::vector<json> got = drive(data.path(), {kUnlock, req("GET", "/api/inbox?id=" + imap_id)});
    ASSERT_TRUE(got[1].contains("ok")) << got[1].dump();
    const json& rows = got[1]["ok"].is_array() ? got[1]["ok"] : got[1]["ok"]["messages"];
    ASSERT_EQ(rows.size(), 1u) << got[1].dump();
    // The raw header bytes must come back as this UTF-8 text, not be dropped or end the driver.
    EXPECT_EQ(rows[0]["subject"], "Grüße aus Köln");
}

}  // namespace
