#!/usr/bin/python3
# fixtures: test_ca dovecot aiosmtpd
"""In the real window, against Dovecot and the recording SMTP server, each behind a relay that can
stall it: the window manager's close while a send or a draft is under way waits for it, saying so
on the window, and then ends the program; the mail has arrived, its copy is in Sent, the draft in
Drafts, nothing was asked. A second close while it waits ends the program at once."""

import base64
import email
import email.policy
import json
import os

from journey import main
from journey_close import Program, question_shown, running
from journey_mail import open_row, received_since
from journey_unlock import unlock_with_account
from peers import DovecotUser, HeldRelay, read_env
from webdriver import wait_for

PASSPHRASE = "Warten bis es gesendet ist 7"
SUBJECT = "Pläne Dezember"
SENDER = "bauleitung-%d@example.org" % os.getpid()
FILES = [("Plan-%02d.txt" % i, ("Geschoss %d\r\n" % i).encode() * 150) for i in range(1, 31)]


def plans(to):
    parts = ["From: Bauleitung <%s>" % SENDER, "To: " + to, "Subject: =?utf-8?q?Pl=C3=A4ne_Dezember?=",
             "Date: Wed, 16 Dec 2026 09:00:00 +0100", "Message-ID: <plaene-%d@example.org>" % os.getpid(),
             "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="b1"', "",
             "--b1", "Content-Type: text/plain; charset=utf-8", "", "Alle Pläne im Anhang.", ""]
    for name, data in FILES:
        parts += ["--b1", 'Content-Type: text/plain; charset=utf-8; name="%s"' % name,
                  'Content-Disposition: attachment; filename="%s"' % name, "Content-Transfer-Encoding: base64", "",
                  base64.encodebytes(data).decode().replace("\n", "\r\n")]
    return "\r\n".join(parts + ["--b1--", ""])


class Peers:
    def __init__(self):
        self.user = DovecotUser("window-wait")
        self.user.save("INBOX", plans(self.user.user))
        self.imap = HeldRelay(self.user.imaps_port)
        self.smtp = HeldRelay(int(read_env("aiosmtpd")["IMPLICIT_PORT"]))
        self.form = self.user.account_form(label="Bau")
        self.form["imap"]["port"] = str(self.imap.port)
        self.form["smtp"] = {"host": "localhost", "port": str(self.smtp.port), "secure": True}
        self.smtp_dir = read_env("aiosmtpd")["MAIL_DIR"]

    def arrived(self, before, subject):
        for n in received_since(before):
            with open(os.path.join(self.smtp_dir, n)) as f:
                m = email.message_from_bytes(base64.b64decode(json.load(f)["content"]), policy=email.policy.default)
            if m["Subject"] == subject:
                return m
        return None

    def stop(self):
        self.imap.stop()
        self.smtp.stop()


def waiting_text(d):
    return d.execute("""const n = document.getElementById('closing');
        return n && !n.classList.contains('hidden') && getComputedStyle(n).display !== 'none'
          ? n.textContent.replace(/\s+/g, ' ').trim() : null""")


def open_compose(j, peers, button):
    d = j.start("--seed-vault", PASSPHRASE)
    unlock_with_account(d, PASSPHRASE, peers.form)
    open_row(d, SUBJECT)
    j.opened = peers.imap.opened()
    d.click(d.wait_element(button, timeout=30))
    return d.wait_element("#c-to")


def files_read(peers, opened):
    """Each forwarded file is read on an IMAP connection of its own: all of them opened since
    `opened` and closed again."""
    wait_for("the forwarded files read", lambda: peers.imap.opened() >= opened + len(FILES) and peers.imap.active == 0,
             timeout=30)


def forward(j, peers):
    d = j.driver
    names = ", ".join(name for name, _ in FILES)
    wait_for("the forwarded files", lambda: d.execute(
        "return document.getElementById('c-attlist').textContent") == "📎 " + names, timeout=30)
    d.type(d.find("#c-to"), "architektur-%d@example.org" % os.getpid())
    files_read(peers, j.opened)


def forward_sent(peers, before):
    m = wait_for("the forward at the SMTP server", lambda: peers.arrived(before, "Fwd: " + SUBJECT), timeout=30)
    files = [(p.get_filename(), p.get_payload(decode=True)) for p in m.iter_attachments()]
    assert files == FILES, [f[0] for f in files]
    assert peers.user.doveadm("search", "mailbox", "Sent", "subject", "Fwd: " + SUBJECT).strip(), "no copy in Sent"


def reply_sent(peers, before):
    m = wait_for("the reply at the SMTP server", lambda: peers.arrived(before, "Re: " + SUBJECT), timeout=30)
    assert m["To"].addresses[0].addr_spec == SENDER, m["To"]
    assert peers.user.doveadm("search", "mailbox", "Sent", "subject", "Re: " + SUBJECT).strip(), "no copy in Sent"


def draft_stored(peers, before):
    found = peers.user.doveadm("fetch", "text", "mailbox", "Drafts", "subject", "Fwd: " + SUBJECT)
    missing = [name for name, _ in FILES if name not in found]
    assert found.strip() and not missing, "the draft in Drafts lacks %s" % (missing or "everything")
    # Other tests share the recording server: only this draft's own subject tells.
    assert peers.arrived(before, "Fwd: " + SUBJECT) is None, "a draft went to the SMTP server"


def stalled_at(server):
    """Holds `server` from the click on; the request is under way once it has sent it something."""
    def stall(peers, click, before):
        relay = getattr(peers, server)
        relay.hold()
        click()
        wait_for("the request at the stalled server", lambda: relay.held > 0, timeout=30)
        return relay
    return stall


def sent_copy_under_way(peers, click, before):
    """The reply held at SMTP, then let through while IMAP stays held: the IMAP connection opened
    after that, once the reply is at the SMTP server, carries its Sent copy."""
    peers.imap.hold()
    peers.smtp.hold()
    click()
    wait_for("the reply at the stalled SMTP server", lambda: peers.smtp.held > 0, timeout=30)
    opened = peers.imap.opened()
    peers.smtp.release()
    wait_for("the reply at the SMTP server", lambda: peers.arrived(before, "Re: " + SUBJECT), timeout=30)
    wait_for("the Sent copy at the stalled IMAP server", lambda: peers.imap.held_since(opened), timeout=30)
    return peers.imap


# What the user started, the button, how the request is held up on its way, the window's words
# meanwhile, what is there once the program has ended, and the screenshots' name.
WAITS = [
    ("a forward with 30 attachments, sent", "#a-forward", forward, "#c-send", stalled_at("smtp"),
     "Wird noch gesendet …", forward_sent, "forward"),
    ("a reply with no typed text, its Sent copy under way", "#a-reply", None, "#c-send", sent_copy_under_way,
     "Wird noch gesendet …", reply_sent, "reply"),
    ("the forward with 30 attachments as a draft", "#a-forward", forward, "#c-draft", stalled_at("imap"),
     "Entwurf wird noch gespeichert …", draft_stored, "draft"),
]


def wait_case(j, peers, what, opener, fill, button, stall, words, finished, shot):
    open_compose(j, peers, opener)
    d = j.driver
    if fill:
        fill(j, peers)
    before = set(os.listdir(peers.smtp_dir))
    program = Program(j)
    relay = stall(peers, lambda: d.click(d.wait_element(button)), before)
    program.close()
    wait_for("the window to say it waits", lambda: waiting_text(d) == words + " Das Fenster schließt danach.")
    assert not question_shown(d), "asked while a request carries the text"
    assert running(program.pid) and program.find_window() == program.window
    j.screenshots("-" + shot)
    j.check("the close waits: " + what)
    relay.release()
    program.ended(j, "the program to end once done: " + what)
    finished(peers, before)
    print("ok: done, then closed:", what, flush=True)


def second_close(j, peers):
    open_compose(j, peers, "#a-reply")
    d = j.driver
    program = Program(j)
    peers.smtp.hold()
    d.click(d.find("#c-send"))
    wait_for("the send at the stalled server", lambda: peers.smtp.held > 0, timeout=30)
    program.close()
    wait_for("the window to say it waits", lambda: waiting_text(d))
    program.close()
    program.ended(j, "the program to end at the second close")
    peers.smtp.release()
    print("ok: a second close while waiting ends the program at once", flush=True)


def journey(j):
    peers = Peers()
    try:
        for case in WAITS:
            wait_case(j, peers, *case)
            j.new_device()
        second_close(j, peers)
    finally:
        peers.stop()


if __name__ == "__main__":
    main("window_journey_close_waits", journey)
