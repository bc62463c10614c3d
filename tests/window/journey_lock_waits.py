#!/usr/bin/python3
# fixtures: test_ca dovecot aiosmtpd
"""In the real window, against Dovecot and the recording SMTP server behind relays that can stall
them: a delete, a move, a star, a send and a draft held on their way; "Sperren" waits for the
change, saying so, and so does the window manager's close that follows; released, the change
happens, the vault locks and the program ends. Nothing is asked and nothing is lost."""

import os
import subprocess

from journey import main
from journey_close import Program, question_shown, running
from journey_close_waits import Peers, SUBJECT, draft_stored, forward, forward_sent, waiting_text
from journey_mail import open_row
from journey_unlock import shown, unlock_with_account
from webdriver import wait_for

PASSPHRASE = "Erst fertig, dann gesperrt 5"
FOLDER = "Projekte"


def in_mailbox(peers, mailbox, *query):
    return peers.user.doveadm("search", "mailbox", mailbox, "subject", SUBJECT, *query).strip() != ""


def click(css):
    def act(d):
        d.click(d.wait_element(css))
    return act


def choose_folder(d):
    d.execute("""const s = document.getElementById('a-move');
        s.value = arguments[0]; s.dispatchEvent(new Event('change', { bubbles: true }));""", FOLDER)


def forwarded(j, peers):
    """The forward in compose, its files read from IMAP before any server is held."""
    j.opened = peers.imap.opened()
    j.driver.click(j.driver.wait_element("#a-forward"))
    j.driver.wait_element("#c-to")
    forward(j, peers)


def gone_from_inbox(mailbox):
    def check(peers, before):
        wait_for("the mail out of INBOX", lambda: not in_mailbox(peers, "INBOX"), timeout=30)
        assert in_mailbox(peers, mailbox), "the mail is not in " + mailbox
    return check


def starred(peers, before):
    assert "\\Flagged" in peers.user.doveadm("fetch", "flags", "mailbox", "INBOX", "subject", SUBJECT), "not starred"


# What the user does (made ready, then started with the server held), the server it needs, the
# window's words meanwhile, what is there once the program has ended; screenshots for the first.
CHANGES = [
    ("🗑️ Löschen", None, click("#a-del"), "imap", "Wird noch gelöscht …", gone_from_inbox("Trash"), "delete"),
    ("📁 Verschieben", None, choose_folder, "imap", "Wird noch verschoben …", gone_from_inbox(FOLDER), None),
    ("⭐ Stern", None, click("#a-star"), "imap", "Stern wird noch gespeichert …", starred, None),
    ("a forward with 30 attachments, Senden", forwarded, click("#c-send"), "smtp", "Wird noch gesendet …",
     forward_sent, None),
    ("the same forward as a draft", forwarded, click("#c-draft"), "imap", "Entwurf wird noch gespeichert …",
     draft_stored, None),
]


def change_case(j, what, ready, act, server, words, finished, shot):
    peers = Peers()
    try:
        subprocess.run(["doveadm", "-c", peers.user.conf, "mailbox", "create", "-u", peers.user.user, FOLDER],
                       check=True)
        d = j.start("--seed-vault", PASSPHRASE)
        unlock_with_account(d, PASSPHRASE, peers.form)
        open_row(d, SUBJECT)
        d.wait_element("#a-del")
        before = set(os.listdir(peers.smtp_dir))
        program = Program(j)
        if ready:
            ready(j, peers)
        relay = getattr(peers, server)
        relay.hold()
        act(d)
        wait_for("the change at the stalled server", lambda: relay.held > 0, timeout=30)
        wait_for("the shell to know of it", lambda: d.execute("return shellWork.underWay") == [words])

        if d.execute("return document.querySelector('.overlay') === null"):
            d.click(d.find("#btn-lock"))
        else:  # compose lies over the button while its send runs: what the button would call
            d.execute("lockVault()")
        said = wait_for("the lock to say it waits", lambda: waiting_text(d) or None)
        assert said == words + " Danach wird gesperrt.", said
        assert shown(d, "app") and not shown(d, "unlock"), "locked while the change is under way"
        if shot:
            j.screenshots("-%s-lock" % shot)
        program.close()
        wait_for("the close to say it waits", lambda: waiting_text(d) == words + " Das Fenster schließt danach.")
        assert not question_shown(d), "asked while a change is under way"
        assert running(program.pid) and program.find_window() == program.window
        if shot:
            j.screenshots("-%s-close" % shot)
        j.check("Sperren and the close wait: " + what)
        relay.release()
        program.ended(j, "the program to end once done: " + what)
        finished(peers, before)
        print("ok: done, then locked and closed:", what, flush=True)
    finally:
        peers.stop()


def journey(j):
    for case in CHANGES:
        change_case(j, *case)
        j.new_device()


if __name__ == "__main__":
    main("window_journey_lock_waits", journey)
