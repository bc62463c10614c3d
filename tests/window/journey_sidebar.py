#!/usr/bin/python3
# fixtures: test_ca dovecot
"""In the real window at the default size and at the smallest: long account and folder names
shorten with an ellipsis inside the sidebar and show themselves whole as their tooltip (one
hovered through the X server at the smallest size), the unread count beside a name stays whole
and in view, and the sidebar never scrolls sideways. A screenshot of each size (and of the
tooltip) stays under the build folder."""

import os
import subprocess

from journey import enter_passphrase, main
from journey_layout import pixels
from journey_mail import mail
from journey_unlock import PASSPHRASE, shown
from peers import DovecotUser
from webdriver import wait_for

LONG_LABEL = "Gemeindeverwaltung Unterägeri Schulsekretariat"
FOLDERS = ["Projekte", "Projekte/Zugspitze-Exkursion", "Überweisungen und Belege"]

# Every fault of the sidebar's layout: anything reaching past its width, a name that is cut
# without the ellipsis, a badge cut or covered.
FAULTS = """
const side = document.querySelector('.side');
const faults = [];
if (side.scrollWidth > side.clientWidth) faults.push('the sidebar scrolls sideways: ' + side.scrollWidth + ' > ' + side.clientWidth);
// The content's right edge, inside the padding and left of a vertical scrollbar.
const right = side.getBoundingClientRect().left + side.clientLeft + side.clientWidth
  - parseFloat(getComputedStyle(side).paddingRight);
const shortened = [];
for (const n of side.querySelectorAll('.name')) {
  const s = getComputedStyle(n);
  if (s.textOverflow !== 'ellipsis' || s.overflowX !== 'hidden' || s.whiteSpace !== 'nowrap')
    faults.push(n.textContent + ': shortens without the ellipsis (' + [s.textOverflow, s.overflowX, s.whiteSpace] + ')');
  const r = n.getBoundingClientRect();
  if (r.right > right + 0.5) faults.push(n.textContent + ': reaches past the sidebar');
  if (n.scrollWidth > n.clientWidth) shortened.push(n.textContent);
}
for (const n of side.querySelectorAll('.name, .acct .b')) {
  if (n.scrollWidth > n.clientWidth && n.title !== n.textContent) faults.push(n.textContent + ': shortened, tooltip ' + JSON.stringify(n.title));
}
for (const b of side.querySelectorAll('.ubadge')) {
  const r = b.getBoundingClientRect();
  const name = b.parentElement.querySelector('.name').getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (r.width < 1 || r.right > right + 0.5 || b.scrollWidth > b.clientWidth) faults.push('badge ' + b.textContent + ': cut');
  if (name.right > r.left + 0.5) faults.push('badge ' + b.textContent + ': under its name');
  if (hit !== b && !b.contains(hit)) faults.push('badge ' + b.textContent + ': covered');
}
return {faults, shortened};"""


def tooltip_shown(j, name):
    """Hovers the folder through the X server until its tooltip is drawn beside it (the screen
    changes outside the folder's entry); returns the screenshot of the whole screen."""
    d = j.driver
    win = d.cmd("GET", "/window/rect")
    r = d.execute("const n = [...document.querySelectorAll('#folders .folder')].find(f => f.textContent.includes(arguments[0]));"
                  "n.scrollIntoView({block: 'center'});"
                  "const r = n.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];", name)
    d.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                            "actions": [{"type": "pointerMove", "x": 1, "y": 1, "origin": "viewport"}]}]})
    d.cmd("DELETE", "/actions")
    before = os.path.join(j.shots, j.name + "-tooltip-before.png")
    after = os.path.join(j.shots, j.name + "-tooltip-720x500.png")
    subprocess.run(["import", "-window", "root", before], check=True)
    # Below the entry, where the toolkit puts the tooltip.
    box = (int(win["x"] + r[0]), int(win["y"] + r[1] + r[3] + 2), 200, 40)
    closed = pixels(before, box)
    subprocess.run(["xdotool", "mousemove", str(int(win["x"] + r[0] + r[2] / 2)), str(int(win["y"] + r[1] + r[3] / 2))],
                   check=True)

    def drawn():
        subprocess.run(["import", "-window", "root", after], check=True)
        return sum(1 for p, q in zip(pixels(after, box), closed) if p != q) > 200

    wait_for("the tooltip of " + name, drawn, timeout=30)
    subprocess.run(["xdotool", "mousemove", str(int(win["x"] + 1)), str(int(win["y"] + 1))], check=True)
    return after


def journey(j):
    d = j.start()
    u = DovecotUser("window-side")
    subprocess.run(["doveadm", "-c", u.conf, "mailbox", "create", "-u", u.user, *FOLDERS], check=True)
    for i in range(3):
        u.save("INBOX", mail("Anna <anna@example.org>", u.user, "Nachricht %d" % i,
                             "Mon, 14 Dec 2026 0%d:00:00 +0100" % i, text_body="Hallo"))
    enter_passphrase(d, PASSPHRASE)
    wait_for("the main screen", lambda: shown(d, "app"), timeout=30)
    err = d.execute_async("""const [forms, done] = arguments;
        (async () => {
          for (const form of forms) await api('POST', '/api/accounts', form);
          accounts = (await api('GET', '/api/accounts')).accounts;
          for (const o of document.querySelectorAll('.overlay')) o.remove();
          await pollNewMail();
          await selectAccount(accounts[0].id);
        })().then(() => done(''), (e) => done(String(e)));""",
                          [u.account_form(label=LONG_LABEL), u.account_form(label="Privat")])
    assert err == "", err
    wait_for("the badges and folders", lambda: d.execute(
        "return document.querySelectorAll('#accts .ubadge').length === 2"
        " && document.querySelectorAll('#folders .folder').length >= 4"), timeout=30)
    names = d.execute("return [...document.querySelectorAll('.side .name')].map((n) => n.textContent)")
    for want in [LONG_LABEL] + FOLDERS[1:]:
        assert any(want in n for n in names), (want, names)

    for width, height in ((720, 500), (1100, 720)):
        size = "%dx%d" % (width, height)
        d.cmd("POST", "/window/rect", {"width": width, "height": height})
        wait_for("the window at " + size, lambda: abs(d.execute("return window.innerWidth") - width) <= 40)
        got = d.execute(FAULTS)
        assert not got["faults"], "%s: %s" % (size, got["faults"])
        for want in (LONG_LABEL, "Projekte/Zugspitze-Exkursion", "Überweisungen und Belege"):
            if width == 720:
                assert any(want in n for n in got["shortened"]), "%s: %s not shortened: %s" % (size, want, got["shortened"])
        print("screenshot:", j.screenshot("-" + size), flush=True)
        if width == 720:
            print("screenshot:", tooltip_shown(j, "Projekte/Zugspitze-Exkursion"), flush=True)
        if d.execute("const s = document.querySelector('.side'); s.scrollTop = s.scrollHeight; return s.scrollTop > 0"):
            print("screenshot:", j.screenshot("-" + size + "-folders"), flush=True)  # the folders below
            d.execute("document.querySelector('.side').scrollTop = 0")
        j.check("the sidebar at " + size)

if __name__ == "__main__":
    main("window_journey_sidebar", journey)
