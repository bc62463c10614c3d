#pragma once
// Received mails no one here wrote: one per hostile structure that a reader of mail could meet
// nested or repeated past what any sender writes. Shared by the engine's table (on a small stack)
// and the driver's table (through Dovecot), so both read the same bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct HostileMail {
    std::string name;     // also the Subject, unless the row is about the Subject
    std::string raw;
    std::optional<std::string> from;  // the opened message's `from`, when the row fixes it
    std::string subject;              // the opened message's `subject`
    std::size_t attachments = 0;      // how many the opened message lists
    std::string body_has;             // a text the body holds ("" to skip)
};

// `unit` repeated `n` times as one header field, folded before column 76.
inline std::string folded_field(std::string_view name, std::string_view unit, std::size_t n,
                                std::string_view tail = "") {
    std::string out = std::string(name) + ":";
    std::size_t column = out.size();
    for (std::size_t k = 0; k <= n; ++k) {
        const std::string_view piece = k < n ? unit : tail;
        if (piece.empty()) continue;
        if (column + piece.size() > 76) {
            out += "\r\n ";
            column = 1;
        }
        out += piece;
        column += piece.size();
    }
    return out + "\r\n";
}

inline std::string hostile_message(std::string_view subject, std::string_view headers,
                                   std::string_view content_type = "text/plain; charset=utf-8",
                                   std::string_view body = "Hallo\r\n") {
    std::string out(headers);
    if (out.find("From:") == std::string::npos && out.find("\nFrom:") == std::string::npos)
        out = "From: Bob <bob@example.org>\r\n" + out;
    if (!subject.empty()) out += "Subject: " + std::string(subject) + "\r\n";
    return out + "Date: Tue, 2 Jan 2024 09:05:07 +0100\r\nMIME-Version: 1.0\r\nContent-Type: " +
           std::string(content_type) + "\r\n\r\n" + std::string(body);
}

inline std::vector<HostileMail> hostile_mails() {
    std::vector<HostileMail> rows;
    const std::string anna = "Anna <anna@example.org>";
    // Group starts nested 80,000 deep in each address field, a mailbox at the innermost level.
    for (const char* field : {"From", "To", "Cc", "Bcc", "Reply-To", "Sender"}) {
        const std::string name = std::string("groups_") + field;
        std::string headers = folded_field(field, "a:", 80000, " " + anna + ";");
        if (std::string_view(field) != "From") headers = "From: Bob <bob@example.org>\r\n" + headers;
        rows.push_back({name, hostile_message(name, headers), std::string(field) == "From" ? anna : "Bob <bob@example.org>",
                        name, 0, "Hallo"});
    }
    {
        const std::string inner = hostile_message("innen", folded_field("From", "a:", 80000));
        rows.push_back({"groups_inner_From",
                        hostile_message("groups_inner_From", "", "multipart/mixed; boundary=b",
                                        "--b\r\nContent-Type: text/plain\r\n\r\nHallo\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n" +
                                            inner + "\r\n--b--\r\n"),
                        "Bob <bob@example.org>", "groups_inner_From", 1, "Hallo"});
    }
    // The same in a part's header block, and in a message that a digest's untyped part holds.
    rows.push_back({"groups_part_From",
                    hostile_message("groups_part_From", "", "multipart/mixed; boundary=b",
                                    "--b\r\nContent-Type: text/plain\r\n\r\nHallo\r\n--b\r\n" + folded_field("From", "a:", 80000) +
                                        "Content-Type: application/octet-stream\r\n\r\nx\r\n--b--\r\n"),
                    "Bob <bob@example.org>", "groups_part_From", 1, "Hallo"});
    rows.push_back({"groups_digest_From",
                    hostile_message("groups_digest_From", "", "multipart/digest; boundary=d",
                                    "--d\r\n\r\n" + hostile_message("innen", folded_field("From", "a:", 80000)) + "\r\n--d--\r\n"),
                    "Bob <bob@example.org>", "groups_digest_From", 1, ""});
    // Comments, angle brackets and quotes 100,000 deep in every address field.
    struct Deep { const char* name; const char* unit; };
    for (const Deep& d : {Deep{"comments", "("}, Deep{"angles", "<"}, Deep{"quotes", "\""}}) {
        std::string headers;
        for (const char* field : {"From", "To", "Cc", "Bcc", "Reply-To", "Sender"})
            headers += folded_field(field, d.unit, 100000);
        const std::string name = std::string("deep_") + d.name;
        rows.push_back({name, hostile_message(name, headers), std::nullopt, name, 0, "Hallo"});
    }
    {
        std::string open, close;
        for (int k = 0; k < 20000; ++k) {
            open += "--b" + std::to_string(k) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(k + 1) + "\r\n\r\n";
            close = "--b" + std::to_string(k) + "--\r\n" + close;
        }
        open += "--b20000\r\nContent-Type: text/plain\r\n\r\ntief\r\n--b20000--\r\n";
        // The parser stops at its own bound: what lies below is listed as one attachment.
        rows.push_back({"multipart_nesting", hostile_message("multipart_nesting", "", "multipart/mixed; boundary=b0", open + close),
                        "Bob <bob@example.org>", "multipart_nesting", 1, ""});
    }
    {
        std::string nested = hostile_message("innen", "", "text/plain", "tief\r\n");
        for (int k = 0; k < 5000; ++k) nested = "From: x@example.org\r\nContent-Type: message/rfc822\r\n\r\n" + nested;
        rows.push_back({"message_nesting",
                        hostile_message("message_nesting", "", "multipart/mixed; boundary=b",
                                        "--b\r\nContent-Type: text/plain\r\n\r\nHallo\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n" +
                                            nested + "\r\n--b--\r\n"),
                        "Bob <bob@example.org>", "message_nesting", 1, "Hallo"});
    }
    {
        std::string type = "Content-Type: application/octet-stream; name=a.bin";
        for (int k = 0; k < 100000; ++k) type += ";\r\n p" + std::to_string(k) + "=v";
        rows.push_back({"content_type_parameters",
                        hostile_message("content_type_parameters", "", "multipart/mixed; boundary=b",
                                        "--b\r\nContent-Type: text/plain\r\n\r\nHallo\r\n--b\r\n" + type + "\r\n\r\nx\r\n--b--\r\n"),
                        "Bob <bob@example.org>", "content_type_parameters", 1, "Hallo"});
    }
    {
        std::string disposition = "Content-Disposition: attachment";
        for (int k = 0; k < 50000; ++k) disposition += ";\r\n filename*" + std::to_string(k) + "*=a";
        rows.push_back({"rfc2231_continuations",
                        hostile_message("rfc2231_continuations", "", "multipart/mixed; boundary=b",
                                        "--b\r\nContent-Type: text/plain\r\n\r\nHallo\r\n--b\r\nContent-Type: application/octet-stream\r\n" +
                                            disposition + "\r\n\r\nx\r\n--b--\r\n"),
                        "Bob <bob@example.org>", "rfc2231_continuations", 1, "Hallo"});
    }
    {
        std::string fields;
        for (int k = 0; k < 200000; ++k) fields += "X-F" + std::to_string(k) + ": v\r\n";
        rows.push_back({"header_fields", hostile_message("header_fields", fields), "Bob <bob@example.org>", "header_fields", 0, "Hallo"});
    }
    {
        rows.push_back({"subject_words", hostile_message("", folded_field("Subject", " =?utf-8?q?a?=", 100000)), "Bob <bob@example.org>",
                        std::string(100000, 'a'), 0, "Hallo"});
    }
    {
        std::string html;
        for (int k = 0; k < 100000; ++k) html += k % 16 == 15 ? "<div>\r\n" : "<div>";  // lines a server takes
        rows.push_back({"html_nesting", hostile_message("html_nesting", "", "text/html; charset=utf-8", html + "tief\r\n"),
                        "Bob <bob@example.org>", "html_nesting", 0, "tief"});
    }
    // The growth bench's families of nesting in other forms: formatting elements never closed,
    // tables in cells, and parts side by side.
    struct Html { const char* name; const char* unit; };
    for (const Html& h : {Html{"html_formatting", "<b><i><u>"}, Html{"html_tables", "<td><table>"}}) {
        std::string html;
        for (int k = 0; k < 100000 / 3; ++k) html += k % 8 == 7 ? std::string(h.unit) + "\r\n" : h.unit;
        rows.push_back({h.name, hostile_message(h.name, "", "text/html; charset=utf-8", "<table>" + html + "tief\r\n"),
                        "Bob <bob@example.org>", h.name, 0, "tief"});
    }
    {
        std::string parts;
        for (int k = 0; k < 20000; ++k) parts += "--b\r\nContent-Type: application/octet-stream\r\n\r\nx\r\n";
        rows.push_back({"many_parts", hostile_message("many_parts", "", "multipart/mixed; boundary=b",
                                                      "--b\r\nContent-Type: text/plain\r\n\r\nHallo\r\n" + parts + "--b--\r\n"),
                        "Bob <bob@example.org>", "many_parts", 20000, "Hallo"});
    }
    return rows;
}

}  // namespace testing_support
