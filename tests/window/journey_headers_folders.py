#!/usr/bin/python3
# fixtures: test_ca dovecot
"""In the real window, against Dovecot: a subject and a sender name folded into Base64 words the
way common mail programs fold them read whole in the list and in the opened message; folders that
only look like role folders are listed as plain folders, next to the one trash. Screenshots at the
default size and at the window's minimum."""

import subprocess

from journey import main
from journey_unlock import unlock_with_account
from peers import DovecotUser
from webdriver import wait_for

PASSPHRASE = "Koeln und Papierkorb 3"

FOLDED = ("From: =?UTF-8?B?SsO8cmdlbg==?=\r\n =?UTF-8?B?IEdyb8Of?= <juergen@example.org>\r\nTo: me@example.org\r\n"
          "Subject: =?UTF-8?B?R3LDvMOfZSBhdXM=?=\r\n =?UTF-8?B?IEvDtmxu?=\r\n"
          "Date: Mon, 14 Dec 2026 08:00:00 +0100\r\nMessage-ID: <folded-window@example.org>\r\n\r\nHallo\r\n")
PRICE = ("From: =?UTF-8?B?4oI=?= =?UTF-8?B?rCBQcmVpcw==?= <preis@example.org>\r\nTo: me@example.org\r\n"
         "Subject: =?UTF-8?B?w6Q?=\r\nDate: Mon, 14 Dec 2026 07:00:00 +0100\r\n"
         "Message-ID: <price-window@example.org>\r\n\r\nHallo\r\n")
LOOK_ALIKES = ["Papierkorb", "Projekte", "Projekte/Trash", "Projekte/Drafts", "Kunden", "Kunden/Gesendet"]


def texts(d, css):
    return d.execute("return [...document.querySelectorAll(arguments[0])].map(r => r.textContent)", css)


def journey(j):
    d = j.start("--seed-vault", PASSPHRASE)
    u = DovecotUser("window-headers")
    for name in LOOK_ALIKES:
        subprocess.run(["doveadm", "-c", u.conf, "mailbox", "create", "-u", u.user, name], check=True)
    u.save("INBOX", PRICE)
    u.save("INBOX", FOLDED)

    unlock_with_account(d, PASSPHRASE, u.account_form(label="Post"))
    wait_for("two rows", lambda: len(texts(d, "#rows .row")) == 2, timeout=60)
    listed = texts(d, "#rows .row")
    assert "Jürgen Groß" in listed[0] and "Grüße aus Köln" in listed[0], listed
    assert "€ Preis" in listed[1] and "ä" in listed[1], listed
    assert not any("=?" in r for r in listed), listed
    j.check("folded Base64 subjects and names read whole in the list")

    wait_for("the folder list", lambda: len(texts(d, "#folders .folder")) == 12, timeout=30)
    folders = texts(d, "#folders .folder")
    assert folders.count("🗑️Papierkorb") == 1, folders
    for name in LOOK_ALIKES:
        assert "📁" + name in folders, folders
    assert sum(f.startswith("📝") for f in folders) == 1 and sum(f.startswith("📤") for f in folders) == 1, folders
    j.check("look-alike folders are plain folders; one trash, one drafts, one sent")

    d.click_css("#rows .row")
    wait_for("the opened message", lambda: d.execute("return !!document.querySelector('#read h3')"), timeout=30)
    subject = d.execute("return document.querySelector('#read h3').textContent")
    sender = d.execute("return document.querySelector('#read p.rh b').textContent")
    assert subject == "Grüße aus Köln", subject
    assert sender == "Jürgen Groß <juergen@example.org>", sender
    j.check("the opened message shows the whole subject and name")
    j.screenshots("-opened")


if __name__ == "__main__":
    main("window_journey_headers_folders", journey)
