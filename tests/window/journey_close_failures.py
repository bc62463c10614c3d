#!/usr/bin/python3
# fixtures: test_ca dovecot aiosmtpd
"""In the real window: a send or a draft that fails while the window manager's close waits for it
(the SMTP server refuses with 550, or a held server runs into the engine's time-out, set short for
this journey) stops the close: the window stays, compose keeps the text, and the failure is in view
in compose with "Das Fenster bleibt offen."; only a further close asks. A reload of the view while
a delete is held, before or after the close: the new page shows that the close waits, the delete
happens, and then the program ends."""

import os

from journey import main
from journey_close import Program, close_and_discard, question_shown, running
from journey_close_waits import FILES, Peers, SUBJECT, files_read, waiting_text
from journey_layout import resize
from journey_mail import open_row
from journey_unlock import unlock_with_account
from webdriver import limit, wait_for

PASSPHRASE = "Bleibt offen 8"
TIMEOUT_MS = int(limit(6) * 1000)  # the engine's mail time-out in this journey


def failure_in_view(d):
    """The error line's text when it is what the window shows at its start and its end (nothing
    lies over it, such as the dialog's buttons, and it is not scrolled away)."""
    return d.execute("""const e = document.getElementById('c-err');
        if (!e || !e.textContent) return null;
        const r = e.getClientRects()[0], last = [...e.getClientRects()].pop();
        const at = (x, y) => { const hit = document.elementFromPoint(x, y); return hit === e || e.contains(hit); };
        return at(r.left + 2, r.top + r.height / 2) && at(last.right - 2, last.top + last.height / 2)
          ? e.innerText : null""")


def start(j, peers):
    d = j.start("--seed-vault", PASSPHRASE, "--mail-timeout-ms", str(TIMEOUT_MS))
    unlock_with_account(d, PASSPHRASE, peers.form)
    open_row(d, SUBJECT)
    return d


def forward_to(j, peers, to):
    d = j.driver
    opened = peers.imap.opened()
    d.click(d.wait_element("#a-forward"))
    names = ", ".join(name for name, _ in FILES)
    wait_for("the forwarded files", lambda: d.execute(
        "return document.getElementById('c-attlist').textContent") == "📎 " + names, timeout=30)
    d.type(d.find("#c-to"), to)
    files_read(peers, opened)


# What fails, the recipient, the button, the server held from the click on, whether it is let go
# once the close waits (the recorder then refuses the recipient with 550) or stays held into the
# time-out, the words while the close waits, how the failure begins, the window's size and the
# screenshot's name.
FAILURES = [
    ("a send refused with 550", "refused-%d@example.org" % os.getpid(), "#c-send", "smtp", True,
     "Wird noch gesendet …", "Senden fehlgeschlagen: ", (720, 500), "send-550"),
    ("a send that runs into the time-out", "bau-%d@example.org" % os.getpid(), "#c-send", "smtp", False,
     "Wird noch gesendet …", "Senden fehlgeschlagen: ", (1100, 720), "send-timeout"),
    ("a draft that runs into the time-out", "bau-%d@example.org" % os.getpid(), "#c-draft", "imap", False,
     "Entwurf wird noch gespeichert …", "Entwurf fehlgeschlagen: ", (720, 500), "draft-timeout"),
]


def failure_case(j, what, to, button, server, let_go, words, prefix, size, shot):
    peers = Peers()
    try:
        d = start(j, peers)
        resize(j, *size)
        forward_to(j, peers, to)
        program = Program(j)
        relay = getattr(peers, server)
        relay.hold()
        d.click(d.find(button))
        wait_for("the request at the server", lambda: relay.held > 0, timeout=30)
        program.close()
        wait_for("the close to say it waits", lambda: waiting_text(d) == words + " Das Fenster schließt danach.")
        if let_go:
            relay.release()
        text = wait_for("the failure in view", lambda: failure_in_view(d), timeout=6 * 3 + 30)
        assert text.startswith(prefix) and text.endswith("\nDas Fenster bleibt offen."), text
        wait_for("the close's note to go", lambda: waiting_text(d) is None)
        assert not question_shown(d), "asked over the failure"
        assert running(program.pid) and program.find_window() == program.window, "the window went"
        assert d.prop(d.find("#c-to"), "value") == to, "compose lost the recipient"
        print("screenshot:", j.screenshot("-%s-%dx%d" % (shot, size[0], size[1])), flush=True)
        j.check("the close stops at the failure: " + what)
        relay.release()

        close_and_discard(j, program, ": " + what)  # only a further close asks
        print("ok: the failure in view, the window stays:", what, flush=True)
    finally:
        peers.stop()


def reload_view(d):
    d.execute("window.__oldPage = true; setTimeout(() => location.reload(), 0)")
    wait_for("the new page", lambda: d.execute(
        "return window.__oldPage === undefined && document.readyState === 'complete'"), timeout=20)


def reload_case(j, reload_first):
    what = "reloaded, then closed" if reload_first else "closed, then reloaded"
    peers = Peers()
    try:
        d = start(j, peers)
        d.wait_element("#a-del")
        program = Program(j)
        peers.imap.hold()
        d.click(d.find("#a-del"))
        wait_for("the delete at the stalled server", lambda: peers.imap.held > 0, timeout=30)
        if reload_first:
            reload_view(d)
            program.close()
        else:
            program.close()
            wait_for("the close to say it waits", lambda: waiting_text(d))
            reload_view(d)
        wait_for("the new page to say the close waits",
                 lambda: waiting_text(d) == "Wird noch gelöscht … Das Fenster schließt danach.")
        assert running(program.pid)
        if not reload_first:
            for path in j.screenshots("-reloaded"):
                print("screenshot:", path, flush=True)
        j.check("a reload forgets no change and no close: " + what)
        peers.imap.release()
        program.ended(j, "the program to end once the delete is done: " + what)
        found = peers.user.doveadm("search", "mailbox", "INBOX", "subject", SUBJECT).strip()
        assert not found, "the mail is still in INBOX"
        print("ok: the delete happened, then the window closed:", what, flush=True)
    finally:
        peers.stop()


def journey(j):
    for case in FAILURES:
        failure_case(j, *case)
        j.new_device()
    for reload_first in (False, True):
        reload_case(j, reload_first)
        j.new_device()


if __name__ == "__main__":
    main("window_journey_close_failures", journey)
