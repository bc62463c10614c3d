#!/usr/bin/python3
# fixtures: test_ca dovecot
"""In the real window: new mail delivered into Dovecot between two polls raises the badge and one
desktop notification through libnotify, titled "Tavimo" with the count as its body."""

import json
import os

from journey import enter_passphrase, main
from peers import DovecotUser
from webdriver import wait_for

PASSPHRASE = "Neue Post 2026"


def message(n):
    return ("From: Bea <bea@example.org>\r\nTo: x@example.org\r\nSubject: Nachricht %d\r\n"
            "Message-ID: <w%d-%d@example.org>\r\n\r\nText %d\r\n" % (n, n, os.getpid(), n))


def api(d, method, path, body=None):
    return d.execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.tavimo.invoke('api_call', {method: arguments[0], path: arguments[1], body: arguments[2]})"
        ".then((v) => done({ok: v}), (e) => done({err: String(e)}));", method, path, body)


def notifications():
    with open(os.environ["FAKE_NOTIFYD_LOG"], encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def journey(j):
    u = DovecotUser("window-poll")
    for n in range(3):
        u.save("INBOX", message(n))
    d = j.start()
    assert "ok" in api(d, "POST", "/api/unlock", {"passphrase": PASSPHRASE})
    saved = api(d, "POST", "/api/accounts", u.account_form())
    assert "ok" in saved, saved
    account = saved["ok"]["account"]["id"]
    d.execute("location.reload()")
    wait_for("the page again", lambda: d.execute("return document.readyState === 'complete' && !!document.getElementById('ul-pass')"))
    enter_passphrase(d, PASSPHRASE)
    wait_for("the first poll", lambda: d.execute("return unreadByAccount[arguments[0]] === 3", account), timeout=30)
    j.check("unlocked, baseline of 3")
    assert notifications() == [], notifications()

    u.save("INBOX", message(3))
    u.save("INBOX", message(4))
    d.execute("pollNewMail()")
    wait_for("the badge of 5", lambda: d.execute("return unreadByAccount[arguments[0]] === 5", account), timeout=30)
    wait_for("one notification", lambda: len(notifications()) == 1, timeout=15)
    shown = notifications()[0]
    assert shown["summary"] == "Tavimo" and shown["body"] == "2 neue Nachrichten", shown
    assert "5" in d.text(d.find("#accts")), d.text(d.find("#accts"))
    j.check("new mail announced")


main("journey_new_mail", journey)
