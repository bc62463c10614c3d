#!/usr/bin/python3
# fixtures: test_ca dovecot
"""In the real window at the default size and at the smallest: a real double click through the X
server on every button that opens a dialog leaves that one dialog open (its second click lands
on the new backdrop or in the dialog, and selects nothing there); a later click on the backdrop
closes it. A double click on a dialog's own "Abbrechen" closes it and reaches nothing beneath (the
mail under it neither opens nor is read). A screenshot of each result stays under the build
folder."""

import subprocess

from journey import enter_passphrase, main
from journey_layout import resize
from journey_mail import open_row
from journey_unlock import PASSPHRASE, shown
from peers import DovecotUser
from webdriver import wait_for

SIZES = ((1100, 720), (720, 500))
# Opener, its name in the screenshot, the control that shows its dialog is up.
OPENERS = (
    ("#btn-compose", "compose", "#c-send"),
    ("#btn-contacts", "contacts", "#ct-add"),
    ("#btn-calendar", "calendar", "#cal-close"),
    ("#btn-add", "add", "#f-save"),
    ("#accts [data-edit]", "edit", "#f-save"),
    ("#accts [data-del]", "remove", "#cd-yes"),
)

# The reader's openers, the control that shows the dialog is up, and the dialog's own way out.
READER_OPENERS = (
    ("#a-reply", "reply", "#c-send", "#c-cancel"),
    ("#a-event", "event", "#ev-save", "#ev-cancel"),
    ("#a-task", "task", "#tk-save", "#tk-cancel"),
)
SUMMER = ("From: Verein <verein@example.org>\r\nTo: me@example.org\r\nSubject: Sommerfest im Juli %d\r\n"
          "Date: Wed, 16 Dec 2026 10:0%d:00 +0100\r\nMessage-ID: <sommer-%d@example.org>\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\nGrillfest am See.\r\n")

# Anything selected in the document or inside a field of the dialogs.
SELECTED = """return [String(getSelection()), ...[...document.querySelectorAll('.overlay input, .overlay textarea')]
    .filter((f) => typeof f.selectionStart === 'number' && f.selectionStart !== f.selectionEnd)
    .map((f) => f.id + ': ' + f.value.slice(f.selectionStart, f.selectionEnd))].filter(Boolean)"""

# Counts the clicks the page gets and the click count each press reports, ahead of the page's own
# listeners (which keep a double click's second click from what lies beneath).
WATCH = """
window.__clicks = [];
window.addEventListener('click', (e) => window.__clicks.push(e.detail), true);"""


def xclick(d, x, y, repeat=1):
    """A real click (or double click) at the viewport's point x, y, through the X server."""
    win = d.cmd("GET", "/window/rect")
    subprocess.run(["xdotool", "mousemove", str(int(win["x"] + x)), str(int(win["y"] + y)),
                    "click", "--repeat", str(repeat), "--delay", "60", "1"], check=True)


def overlays(d):
    return d.execute("return document.querySelectorAll('.overlay').length")


def journey(j):
    d = j.start()
    u = DovecotUser("window-openers")
    enter_passphrase(d, PASSPHRASE)
    wait_for("the main screen", lambda: shown(d, "app"), timeout=30)
    err = d.execute_async("""const [form, done] = arguments;
        (async () => {
          await api('POST', '/api/accounts', form);
          accounts = (await api('GET', '/api/accounts')).accounts;
          for (const o of document.querySelectorAll('.overlay')) o.remove();
          renderAccounts();
        })().then(() => done(''), (e) => done(String(e)));""", u.account_form(label="Doppelt"))
    assert err == "", err
    d.execute(WATCH)
    for size in SIZES:
        resize(j, *size)
        for opener, name, control in OPENERS:
            step = "%s at %dx%d" % (name, size[0], size[1])
            r = d.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                          "window.__clicks = []; return [r.left + r.width / 2, r.top + r.height / 2];", opener)
            xclick(d, r[0], r[1], repeat=2)
            wait_for("both clicks of the double click (%s)" % step, lambda: len(d.execute("return window.__clicks")) == 2)
            wait_for("the dialog (%s)" % step, lambda: d.find(".overlay " + control))
            assert d.execute("return window.__clicks") == [1, 2], (step, d.execute("return window.__clicks"))
            assert overlays(d) == 1, "%s: %d dialogs open" % (step, overlays(d))
            assert d.execute("return String(getSelection())") == "", (step, "a word selected by the second press")
            print("screenshot:", j.screenshot("-%s-%dx%d" % (name, size[0], size[1])), flush=True)
            xclick(d, 5, 5)
            wait_for("a later backdrop click to close it (%s)" % step, lambda: overlays(d) == 0)
            j.check("a double click on %s leaves one dialog; a later click closes it" % step)
    assert d.execute("return accounts.length") == 1, "the question of 🗑 removed nothing"

    for i in range(1, 17):  # the list fills its column, under any dialog's buttons
        u.save("INBOX", SUMMER % (i, i % 10, i))
    d.execute("selectAccount(accounts[0].id)")
    open_row(d, "Sommerfest im Juli 1")
    d.wait_element("#a-event")
    d.execute("""window.__listPresses = 0;
        for (const t of ['mousedown', 'click']) document.getElementById('rows').addEventListener(t, () => window.__listPresses++);""")
    for size in SIZES:
        resize(j, *size)
        for opener, name, control, out in READER_OPENERS:
            step = "%s at %dx%d" % (name, size[0], size[1])
            r = d.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                          "window.__clicks = []; return [r.left + r.width / 2, r.top + r.height / 2];", opener)
            xclick(d, r[0], r[1], repeat=2)
            wait_for("the dialog (%s)" % step, lambda: d.find(".overlay " + control))
            clicks = wait_for("both clicks of the double click (%s)" % step,
                              lambda: d.execute("return window.__clicks.length >= 2 && window.__clicks"))
            assert clicks == [1, 2], (step, clicks)
            assert overlays(d) == 1, "%s: %d dialogs open" % (step, overlays(d))
            assert d.execute(SELECTED) == [], (step, d.execute(SELECTED))
            print("screenshot:", j.screenshot("-%s-%dx%d" % (name, size[0], size[1])), flush=True)
            # Its own button, double clicked: a row lies beneath it, which the second click must not reach.
            r = d.execute("""const b = document.querySelector(arguments[0]).getBoundingClientRect();
                const x = b.left + b.width / 2, y = b.top + b.height / 2, o = document.querySelector('.overlay');
                o.style.visibility = 'hidden';
                const row = document.elementFromPoint(x, y) && document.elementFromPoint(x, y).closest('.row');
                o.style.visibility = '';
                window.__listPresses = 0; window.__clicks = [];
                return [x, y, Boolean(row)];""", out)
            assert r[2], "%s: no row beneath %s" % (step, out)
            xclick(d, r[0], r[1], repeat=2)
            wait_for("both clicks on %s (%s)" % (out, step), lambda: len(d.execute("return window.__clicks")) == 2)
            wait_for("the dialog to close (%s)" % step, lambda: overlays(d) == 0)
            assert d.execute("return window.__listPresses") == 0, "%s: the second click reached the list" % step
            assert d.execute(SELECTED) == [], (step, d.execute(SELECTED))
            j.check("a double click on %s selects nothing; one on %s reaches nothing beneath" % (step, out))


if __name__ == "__main__":
    main("window_journey_openers", journey)
