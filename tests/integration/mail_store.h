#pragma once
// What the sending tests look at outside our client: a Dovecot user's Maildir folders as the server
// wrote them, and GnuPG opening a message with a private key.

#include <gmime/gmime.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/accounts.h"
#include "tests/support/test_env.h"

namespace mail_store {

// One folder of the account's Maildir below the `dovecot` fixture.
inline std::filesystem::path maildir(const core::Account& a, const std::string& name) {
    std::string local = a.address.substr(0, a.address.find('@'));
    return testing_support::testenv() / "dovecot" / "home" / local / "Maildir" / ("." + name);
}

// The messages of one folder of the account's Maildir, oldest first, line ends as CR LF.
inline std::vector<std::string> folder(const core::Account& a, const std::string& name) {
    std::filesystem::path dir = maildir(a, name);
    std::vector<std::pair<std::string, std::string>> found;
    for (const char* sub : {"new", "cur"}) {
        if (!std::filesystem::exists(dir / sub)) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir / sub))
            found.emplace_back(e.path().filename().string(), testing_support::read_file(e.path()));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [n, text] : found) {
        std::string crlf;
        for (char c : text) {
            if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
            crlf += c;
        }
        out.push_back(crlf);
    }
    return out;
}

// The IMAP flags Dovecot keeps for each message of the folder, oldest first, as the letters of
// the Maildir name ("S" seen, "D" draft, …; "" for a message without flags).
inline std::vector<std::string> folder_flags(const core::Account& a, const std::string& name) {
    std::filesystem::path dir = maildir(a, name);
    std::vector<std::pair<std::string, std::string>> found;
    for (const char* sub : {"new", "cur"}) {
        if (!std::filesystem::exists(dir / sub)) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir / sub)) {
            std::string file = e.path().filename().string();
            std::size_t info = file.find(":2,");
            found.emplace_back(file, info == std::string::npos ? "" : file.substr(info + 3));
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

// A message as Python's email package reads it (tests/tools/mail_read.py): headers, the
// mailboxes of the address fields ([name, address] pairs), and the leaf parts.
inline nlohmann::json python_read(const std::string& raw) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "m.eml", raw);
    std::string out;
    int rc = testing_support::run_command("/usr/bin/python3 '" + std::string(TAVIMO_SOURCE_DIR) +
                                              "/tests/tools/mail_read.py' '" + (dir / "m.eml").string() + "'",
                                          &out);
    if (rc != 0) return nullptr;
    return nlohmann::json::parse(out);
}

// GnuPG's plaintext of an armored message, in a key ring of its own; "" when it cannot decrypt.
inline std::string gpg_decrypt(const std::string& private_key_armored, const std::string& armored) {
    testing_support::TempDir home;
    ::chmod(home.path().c_str(), 0700);
    testing_support::write_file(home / "key.asc", private_key_armored);
    testing_support::write_file(home / "msg.asc", armored);
    std::string gpg = "GNUPGHOME='" + home.path().string() + "' gpg --batch --no-tty ";
    std::string plain;
    if (testing_support::run_command(gpg + "--import '" + (home / "key.asc").string() + "' 2>/dev/null") != 0 ||
        testing_support::run_command(gpg + "--decrypt '" + (home / "msg.asc").string() + "' 2>/dev/null", &plain) != 0)
        plain.clear();
    testing_support::run_command("GNUPGHOME='" + home.path().string() + "' gpgconf --kill all");
    return plain;
}

// A received or stored message as GMime reads it; part(i) of a multipart, else the one part.
struct Parsed {
    GMimeMessage* msg = nullptr;
    explicit Parsed(const std::string& raw) {
        static const bool once = (g_mime_init(), true);
        (void)once;
        GMimeStream* s = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
        GMimeParser* p = g_mime_parser_new_with_stream(s);
        msg = g_mime_parser_construct_message(p, nullptr);
        g_object_unref(p);
        g_object_unref(s);
    }
    ~Parsed() {
        if (msg) g_object_unref(msg);
    }
    std::string subject() const { return g_mime_message_get_subject(msg); }
    GMimeObject* part(int i) const {
        GMimeObject* top = g_mime_message_get_mime_part(msg);
        return GMIME_IS_MULTIPART(top) ? g_mime_multipart_get_part(GMIME_MULTIPART(top), i) : top;
    }
    std::string content(int i) const {
        GMimeStream* mem = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part(i))), mem);
        GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
        std::string out(reinterpret_cast<const char*>(arr->data), arr->len);
        g_object_unref(mem);
        return out;
    }
};

}  // namespace mail_store
