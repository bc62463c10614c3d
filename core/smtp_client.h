#pragma once
// Sending and drafts: turns what the user wrote into an Internet message, optionally encrypts its
// text to one recipient key, delivers it over SMTP with the account's server and login, and keeps
// a copy in the account's sent folder. Synchronous; nothing is kept between calls, and every
// connection is closed before the call returns.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts.h"
#include "core/mime_builder.h"
#include "core/net/context.h"
#include "core/result.h"

namespace core::smtp {

struct SendRequest {
    std::string to;  // an address list (parse_mailbox_list)
    std::string subject;
    std::string body;
    std::vector<std::string> cc;   // each an address list; an entry that is no mailbox refuses
    std::vector<std::string> bcc;  // the same; envelope only (a draft keeps them as a header)
    std::string inReplyTo;         // the replied-to message's Message-ID header text
    // and its References header text, borrowed: it must stay alive for the call. A long thread's
    // text runs to megabytes, of which only the first and the newest ids are read.
    std::string_view references;
    std::vector<OutgoingAttachment> attachments;
    std::optional<std::string> recipientPublicKeyArmored;
    bool encrypt = false;
};

struct SendOutcome {
    bool ok = true;          // failures are error texts instead
    bool encrypted = false;  // the request's `encrypt`
};

inline constexpr std::string_view kBadRecipient = "Ungültige Empfängeradresse: ";
inline constexpr std::string_view kNoRecipientKey =
    "Verschlüsselt senden: kein öffentlicher Empfänger-Schlüssel vorhanden";

// Builds, optionally encrypts, delivers and files the message (the sent copy \\Seen). Errors,
// the first failing step ending the call with nothing sent: the address parser's text for the
// account's address; kBadRecipient + `to` unchanged when To holds no mailbox or one that is
// none; kInvalidEntry + the entry for Cc and Bcc; kNoRecipientKey; the encryption's text; the
// MIME builder's text; the SMTP client's text (core/smtp_session.h). A failing sent copy is
// ignored. POP3 accounts send without any IMAP connection. Every message gets a Message-ID; a
// reply threads by the first msg-id of `inReplyTo` and the msg-ids of `references`
// (reply_references: at most kMaxReferences).
Result<SendOutcome> send_mail(const Net& net, const Account& account, SendRequest request);

// The draft message (RFC 5322 bytes with CR LF line ends): what send_mail would send, with its
// Bcc as a header, without signature and never encrypted. Fails with the address parser's text
// for the account's address, kInvalidEntry + an entry that is no mailbox (To included), or
// kNoRecipient when there is no recipient at all.
Result<std::string> build_draft(const Net& net, const Account& account, SendRequest draft);

// What send_mail reaches outside itself. send_mail passes the real ones; tests replace a step
// to look at what would have gone out.
struct SendSteps {
    std::function<Result<std::string>(std::span<const std::uint8_t>, const std::vector<std::string>&)> encrypt;
    std::function<Status(const Net&, const HostPort&, const Auth&, const Envelope&, std::string_view)> deliver;
    std::function<Result<std::string>(const Net&, const Account&, std::string_view, std::string_view)> file_copy;
    RandomFill random;
};
SendSteps real_send_steps();
Result<SendOutcome> send_mail_with(const Net& net, const Account& account, SendRequest request,
                                   const SendSteps& steps);

}  // namespace core::smtp
