#include "core/smtp_client.h"

#include "core/address.h"
#include "core/imap_folders.h"
#include "core/pgp.h"
#include "core/smtp_session.h"

namespace core::smtp {
namespace {

Result<Mailbox> sender_of(const Account& account) {
    TRY_STATUS(check_address(account.address));
    Mailbox from;
    from.address = account.address;
    if (!trim_unicode(account.label).empty()) from.name = account.label;
    return from;
}

std::optional<Mailbox> mailbox_or_none(std::string_view text) {
    auto m = parse_mailbox(trim_unicode(text));
    if (!m) return std::nullopt;
    return std::move(*m);
}

std::vector<Mailbox> parsed_entries(const std::vector<std::string>& entries) {
    std::vector<Mailbox> out;
    for (const auto& e : entries)
        if (auto m = mailbox_or_none(e)) out.push_back(std::move(*m));
    return out;
}

}  // namespace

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
    MessageSpec spec;
    spec.from = TRY(sender_of(account));
    auto to = parse_mailbox(trim_unicode(request.to));
    if (!to) return fail(std::string(kBadRecipient) + request.to);
    spec.to = std::move(*to);

    std::string text = std::move(request.body);
    if (!trim_unicode(account.signature).empty()) text += "\n\n" + account.signature;
    if (request.encrypt) {
        if (!request.recipientPublicKeyArmored) return fail(std::string(kNoRecipientKey));
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        text = TRY(steps.encrypt(bytes, {*request.recipientPublicKeyArmored}));
    }
    spec.text = std::move(text);
    spec.subject = std::move(request.subject);
    spec.cc = parsed_entries(request.cc);
    spec.bcc = parsed_entries(request.bcc);
    spec.attachments = std::move(request.attachments);

    Message message = TRY(build_message(spec, net.now(), steps.random));
    spec.attachments.clear();  // the formatted copy is all we need from here on
    TRY_STATUS(steps.deliver(net, account.smtp, account.auth, message.envelope, message.formatted));
    // The mail is out; a sent folder that cannot take the copy does not make it unsent.
    if (!account.is_pop3()) (void)steps.file_copy(net, account, "sent", message.formatted);
    return SendOutcome{true, request.encrypt};
}

Result<std::string> build_draft(const Net& net, const Account& account, std::string_view to,
                                const std::vector<std::string>& cc, std::string_view subject,
                                std::string_view body) {
    MessageSpec spec;
    spec.from = TRY(sender_of(account));
    spec.to = mailbox_or_none(to);
    spec.cc = parsed_entries(cc);
    spec.subject = std::string(subject);
    spec.text = std::string(body);
    Message message = TRY(build_message(spec, net.now(), crypto_random));
    return std::move(message.formatted);
}

}  // namespace core::smtp
