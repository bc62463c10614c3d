#!/usr/bin/python3
# fixtures: test_ca dovecot
"""In the real window: a first run adds an IMAP account in the editor, tests it against Dovecot,
finds it listed after a lock and unlock, edits it with the password field left empty (the test
still logs in: the stored password stays), turns it into a POP3 account and removes it."""

from journey import enter_passphrase, last_toast, main, toast_shown, watch_toasts
from peers import DovecotUser
from webdriver import wait_for

PASSPHRASE = "Konten im Fenster"
ENTER = "\ue007"


def value(d, id_):
    return d.execute("return document.getElementById(arguments[0]).value", id_)


def text(d, id_):
    return d.execute("return document.getElementById(arguments[0]).textContent", id_)


def fill(d, id_, s):
    field = d.find("#" + id_)
    d.clear(field)
    if s:
        d.type(field, s)


def unlock(j):
    d = j.driver
    enter_passphrase(d, PASSPHRASE)
    wait_for("the main screen", lambda: d.execute(
        "return !document.getElementById('app').classList.contains('hidden')"), timeout=30)


def lock(j):
    d = j.driver
    d.execute("window.__beforeLock = true")
    d.click(d.find("#btn-lock"))
    wait_for("the reload", lambda: d.execute(
        "return window.__beforeLock === undefined && document.readyState === 'complete'"), timeout=20)


def wait_test(d, prefix):
    wait_for("the test's answer", lambda: text(d, "f-err").startswith(prefix), timeout=40)
    return text(d, "f-err")


def journey(j):
    u = DovecotUser("window-accounts")
    u.save("INBOX", "From: a@example.org\r\nSubject: eins\r\n\r\neins\r\n")
    d = j.start()
    unlock(j)
    d.wait_element(".overlay #f-save")
    assert text(d, "l-in") == "IMAP-Server (Posteingang)"
    assert [value(d, "f-iport"), value(d, "f-sport")] == ["993", "587"]
    j.check("first run: the editor opens for a new account")

    fill(d, "f-label", "Fenster <i>Konto</i>")
    fill(d, "f-addr", u.user)
    fill(d, "f-ihost", "localhost")
    fill(d, "f-iport", str(u.imaps_port))
    fill(d, "f-shost", "localhost")
    fill(d, "f-pass", u.password)
    d.click(d.find("#f-test"))
    ok = wait_test(d, "Verbindung OK (")
    assert ok.endswith("Server-Fähigkeiten). Gespeichert."), ok
    assert text(d, "f-save") == "Fertig"
    j.screenshot("-editor")
    j.check("the test saves and logs in")
    d.click(d.find("#f-save"))
    wait_for("the editor closed", lambda: d.find(".overlay") is None)
    wait_for("the toast", lambda: last_toast(d) == "Konto hinzugefügt")
    shown = d.execute("const m = document.querySelector('#accts .acct .main');"
                      "return [m.querySelector('.a').textContent, m.querySelector('.b').textContent,"
                      " m.querySelectorAll('i').length];")
    assert shown == ["Fenster <i>Konto</i>", u.user, 0], shown
    j.screenshot("-listed")
    j.check("listed, the label as text")

    lock(j)
    unlock(j)
    wait_for("the account again", lambda: d.find("#accts [data-edit]") is not None)
    d.click_css("#accts [data-edit]")
    d.wait_element(".overlay #f-save")
    assert text(d, "f-pass") == "" and value(d, "f-pass") == ""
    assert d.prop(d.find("#f-pass"), "placeholder") == "leer lassen = unverändert"
    assert value(d, "f-iport") == str(u.imaps_port)
    d.click(d.find("#f-test"))
    wait_test(d, "Verbindung OK (")
    j.check("unlocked again: the editor shows no password, and the stored one still logs in")

    # The protocol switch by the selection itself: the port field keeps its own port.
    d.execute("const s = document.getElementById('f-proto'); s.value = 'pop3';"
              "s.dispatchEvent(new Event('change'));")
    assert text(d, "l-in") == "POP3-Server (Posteingang)"
    assert value(d, "f-iport") == str(u.imaps_port)
    fill(d, "f-iport", str(u.pop3s_port))
    d.click(d.find("#f-test"))
    assert wait_test(d, "Verbindung OK") == "Verbindung OK (1 Nachricht auf dem Server). Gespeichert."
    watch_toasts(d)  # the POP3 fetch that follows the save may replace this toast at once
    d.click(d.find("#f-save"))
    wait_for("the toast", lambda: toast_shown(d, "Konto aktualisiert"))
    j.check("now a POP3 account")

    d.click_css("#accts [data-del]")
    d.wait_element("#cd-yes")
    d.click(d.find("#cd-yes"))
    wait_for("the removal", lambda: text(d, "accts") == "Noch kein Konto.", timeout=20)
    j.screenshot()
    j.check("removed")


main("journey_accounts", journey)
