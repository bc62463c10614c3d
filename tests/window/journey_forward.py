#!/usr/bin/python3
# fixtures: test_ca dovecot aiosmtpd
"""In the real window: a mail with two attachments is forwarded; the compose dialog lists both
files, and what arrives at the recording SMTP server carries them byte for byte."""

import base64
import email
import email.policy
import json
import os

from journey import enter_passphrase, main
from journey_mail import add_account, open_row, received_since
from journey_unlock import PASSPHRASE, shown, text
from peers import DovecotUser, read_env
from webdriver import wait_for

PDF = bytes((i * 11) & 255 for i in range(4000))


def invoice(sender, to):
    return "\r\n".join([
        "From: " + sender, "To: " + to, "Subject: Rechnungen Dezember", "Date: Tue, 15 Dec 2026 10:00:00 +0100",
        "Message-ID: <rechnung-1@example.org>", "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="b1"', "",
        "--b1", "Content-Type: text/plain; charset=utf-8", "", "Anbei beide Rechnungen.", "",
        "--b1", 'Content-Type: application/pdf; name="Rechnung.pdf"', 'Content-Disposition: attachment; filename="Rechnung.pdf"',
        "Content-Transfer-Encoding: base64", "", base64.encodebytes(PDF).decode().replace("\n", "\r\n"),
        "--b1", 'Content-Type: text/plain; charset=utf-8; name="Liste.txt"', 'Content-Disposition: attachment; filename="Liste.txt"',
        "", "Posten 1\r\nPosten 2", "--b1--", ""])


def journey(j):
    d = j.start()
    u = DovecotUser("window-fwd")
    u.save("INBOX", invoice("Buchhaltung <buchhaltung@example.org>", u.user))
    enter_passphrase(d, PASSPHRASE)
    wait_for("the main screen", lambda: shown(d, "app"), timeout=30)
    add_account(j, u, "Büro")
    open_row(d, "Rechnungen Dezember")
    wait_for("the reader's buttons", lambda: d.find("#a-forward"), timeout=30)
    j.check("the mail with two attachments is open")

    smtp_dir = read_env("aiosmtpd")["MAIL_DIR"]
    before = set(os.listdir(smtp_dir))
    d.click(d.find("#a-forward"))
    wait_for("the forwarded files", lambda: text(d, "c-attlist") == "📎 Rechnung.pdf, Liste.txt", timeout=30)
    assert d.prop(d.find("#c-subj"), "value") == "Fwd: Rechnungen Dezember"
    to = d.wait_element("#c-to")
    d.type(to, "steuer-%d@example.org" % os.getpid())
    j.screenshots("-compose")
    j.check("the forward lists both files")
    d.click(d.find("#c-send"))
    wait_for("the sent toast", lambda: text(d, "toast") == "Gesendet", timeout=60)
    names = wait_for("the mail at the SMTP server", lambda: received_since(before), timeout=30)
    got = [email.message_from_bytes(base64.b64decode(json.load(open(os.path.join(smtp_dir, n)))["content"]),
                                    policy=email.policy.default) for n in names]
    fwd = [m for m in got if m["Subject"] == "Fwd: Rechnungen Dezember"]
    assert len(fwd) == 1, [m["Subject"] for m in got]
    files = [(p.get_filename(), p.get_payload(decode=True)) for p in fwd[0].iter_attachments()]
    assert files == [("Rechnung.pdf", PDF), ("Liste.txt", b"Posten 1\r\nPosten 2")], [f[0] for f in files]
    j.check("the forward arrived with both attachments")


if __name__ == "__main__":
    main("window_journey_forward", journey)
