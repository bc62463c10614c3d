/*
 * Turns a SendRequest into an Internet message and passes it through the steps in SendSteps.
 * spec_of gathers sender, recipients, subject, attachments, Message-ID and threading headers.
 * send_mail_with then adds the signature and the optional encryption, builds the message, delivers
 * it and files a copy. build_draft shares spec_of but stops once the message is built. send_mail
 * supplies the real steps from real_send_steps, so each step can be replaced while the order of
 * the calls stays the same.
 */
#include "core/smtp_client.h"

#include "core/address.h"
#include "core/imap_folders.h"
#include "core/pgp.h"
#include "core/smtp_session.h"

namespace core::smtp {
namespace {

// The account address is checked first, so both sending and drafts fail with the address parser's
// text. A label that is empty or only white space leaves the From name unset.
Result<Mailbox> sender_of(const Account& account) {
    TRY_STATUS(check_address(account.address));
    Mailbox from;
    from.address = account.address;
    if (!trim_unicode(account.label).empty()) from.name = account.label;
    return from;
}

// Each entry may hold several mailboxes, and they are flattened in order. The first entry that
// does not parse ends the call with the parser's error.
Result<std::vector<Mailbox>> parsed_entries(const std::vector<std::string>& entries) {
    std::vector<Mailbox> out;
    for (const auto& e : entries) {
        std::vector<Mailbox> list = TRY(parse_mailbox_list(e));
        for (auto& m : list) out.push_back(std::move(m));
    }
    return out;
}

// Recipients, subject, text, attachments and threading shared by a send and a draft.
Result<MessageSpec> spec_of(const Account& account, SendRequest& request, std::vector<Mailbox> to,
                            const RandomFill& random) {
    // The request's subject and attachments are moved out here; afterwards, callers read only its
    // body, encrypt flag and key.
    MessageSpec spec;
    spec.from = TRY(sender_of(account));
    spec.to = std::move(to);
    spec.cc = TRY(parsed_entries(request.cc));
    spec.bcc = TRY(parsed_entries(request.bcc));
    spec.subject = std::move(request.subject);
    spec.attachments = std::move(request.attachments);
    // Uses the same random source that build_message is given later.
    spec.message_id = new_message_id(account.address, random);
    // RFC 5322 3.6.4: the parent's id answers; its references and then its id form the thread.
    const std::string parent = first_message_id(request.inReplyTo);
    // An inReplyTo with no msg-id leaves In-Reply-To unset, and reply_references then gets an
    // empty parent.
    if (!parent.empty()) spec.in_reply_to = {parent};
    spec.references = reply_references(request.references, parent);
    return spec;
}

}  // namespace

// Connects each step to its real implementation; send_mail uses these.
SendSteps real_send_steps() {
    SendSteps s;
    s.encrypt = [](std::span<const std::uint8_t> data, const std::vector<std::string>& keys) {
        return pgp::encrypt_for_recipients(data, keys);
    };
    s.deliver = smtp_send;
    s.file_copy = [](const Net& net, const Account& account, std::string_view role, std::string_view message) {
        return imap::imap_append_to_role(net, account, role, message);
    };
    s.random = crypto_random;
    return s;
}

Result<SendOutcome> send_mail(const Net& net, const Account& account, SendRequest request) {
    return send_mail_with(net, account, std::move(request), real_send_steps());
}

Result<SendOutcome> send_mail_with(const Net& net, const Account& account, SendRequest request,
                                   const SendSteps& steps) {
    // Checked before To, so a bad account address is reported ahead of a bad recipient, even
    // though spec_of checks it again.
    TRY_STATUS(sender_of(account));
    auto to = parse_mailbox_list(request.to);
    // A parse failure and an empty list both give kBadRecipient plus the raw To text, and the
    // parser's own message is dropped.
    if (!to || to->empty()) return fail(std::string(kBadRecipient) + request.to);
    MessageSpec spec = TRY(spec_of(account, request, std::move(*to), steps.random));

    std::string text = std::move(request.body);
    // The signature is appended after a blank line before encryption, so it ends up inside the
    // ciphertext.
    if (!trim_unicode(account.signature).empty()) text += "\n\n" + account.signature;
    if (request.encrypt) {
        // Without a key, the call fails before anything is built or sent.
        if (!request.recipientPublicKeyArmored) return fail(std::string(kNoRecipientKey));
        // The text is encrypted for the single armored key, and the armored output replaces the
        // text.
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        text = TRY(steps.encrypt(bytes, {*request.recipientPublicKeyArmored}));
    }
    spec.text = std::move(text);

    Message message = TRY(build_message(spec, net.now(), steps.random));
    spec.attachments.clear();  // the formatted copy is all we need from here on
    // If delivery fails, the call ends with the SMTP text and no sent copy is filed.
    TRY_STATUS(steps.deliver(net, account.smtp, account.auth, message.envelope, message.formatted));
    // The mail is out; a sent folder that cannot take the copy does not make it unsent.
    if (!account.is_pop3()) (void)steps.file_copy(net, account, "sent", message.formatted);
    return SendOutcome{true, request.encrypt};
}

Result<std::string> build_draft(const Net& net, const Account& account, SendRequest request) {
    // Here To is not checked for emptiness, and a parse error keeps the parser's text instead of
    // kBadRecipient.
    std::vector<Mailbox> to = TRY(parse_mailbox_list(request.to));
    MessageSpec spec = TRY(spec_of(account, request, std::move(to), crypto_random));
    spec.text = std::move(request.body);
    spec.bcc_header = true;
    Message message = TRY(build_message(spec, net.now(), crypto_random));
    return std::move(message.formatted);
}

}  // namespace core::smtp
